#pragma once

#include <memory>

#include "sinks/output.h"
#include "sinks/sink.h"
#include "sinks/runStatistics.h"

namespace nrvqa {

// --summary: after the run, the input, what reading found about it, a table of every indicator's
// statistics, the frame ranges where Freezing and Blackout were 1, and the events received (with
// their timecodes when the input states one), written to `out`, which it leaves open.
std::unique_ptr<RowSink> makeSummarySink(std::shared_ptr<Output> out, std::shared_ptr<const RunStatistics> statistics);

// The text it writes.
std::string summaryText(const RunStatistics& statistics, const RunOutcome& outcome);

}  // namespace nrvqa
