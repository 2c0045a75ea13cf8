#pragma once

#include <memory>

#include "sinks/output.h"
#include "sinks/sink.h"
#include "sinks/runStatistics.h"

namespace nrvqa {

// JSON Lines: one object per line.
//   {"type":"frame","frame":0,"time_s":0,"blockiness":0.684..., ...}  one per analysed frame, with
//       the column names of the registry; a value that does not exist (sinks/values.h) is null,
//       an infinity the string "inf" or "-inf";
//   {"type":"event","kind":"freeze","start_frame":16,"end_frame":23,"start_s":0.64,"end_s":0.96,
//       "severity":"warning","peak":0}  each event as it is received, after the row of its last
//       frame;
//   {"type":"summary",...}  last, from `statistics` (which must be fed the same rows and events).
// Closes `out` at the end.
std::unique_ptr<RowSink> makeJsonLinesSink(std::shared_ptr<Output> out, std::shared_ptr<const RunStatistics> statistics);

// The summary object of a run, as one line without its line end: the frames, the status, the
// input's properties ("input") and what reading found about it ("integrity"), the statistics of
// every indicator, the freezing and blackout ranges and the events per kind.
// `source`, when given, stands for the statistics' own input.
std::string summaryJson(const RunStatistics& statistics, const RunOutcome& outcome, const SourceInfo* source = nullptr);

// The names of the problems reading finds: "decoder_error", "damaged_frame", ...
const char* problemName(InputProblem::Kind kind);

// What ended a run, in one word: complete, ended, truncated, damaged, failed, stopped.
const char* outcomeName(RunOutcome::Status status);

}  // namespace nrvqa
