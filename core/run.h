// The run layer: one run of the analysis, the same for the command line and the library. It
// settles what the run needs from the request and what the source tells (the frame rate, the
// frames to analyse, the engine), runs the engine over the source, through the event stage when
// the events are wanted, into the sinks, and says how the run ended.
//
//   source -> engine (kernels, in-order stage) -> event stage -> sinks
//
// The doors over it (cli/, core/nrvqa.cpp for the library and Python) keep only what is their own:
// messages and exit statuses, or the public types.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "engine/split.h"
#include "events/profile.h"
#include "events/stage.h"
#include "sinks/sink.h"
#include "sources/open.h"

namespace nrvqa {

// A place in the input, as --ss and --to name it: a frame, a time in seconds from the start, or a
// timecode of the input's own labels.
struct Position {
    enum class Kind { frame, seconds, timecode };
    Kind kind = Kind::frame;
    int64_t frame = 0;
    double seconds = 0.0;
    std::string text;  // as given: the timecode, or for messages
};

// What a run is asked for, before its input is known.
struct RunRequest {
    std::optional<double> fps;      // over the rate the input states; none: that rate, else 25
    int64_t start = 0;              // the first frame whose row is delivered
    std::optional<int64_t> frames;  // how many rows; none: until the input ends
    // Or by place: the first frame shown at `from` or later, up to the frame before `to`.
    std::optional<Position> from;
    std::optional<Position> to;
    EngineKind engine = EngineKind::fast;
    unsigned threads = 0;           // workers of the fast engine; 0: one per core
    // One range of a split analysis that begins at an earlier frame, this one (engine/split.h): the
    // two frames before `start` (as far as the analysis reaches) are analysed too, for the
    // temporal values of the first rows, and give no row.
    std::optional<int64_t> continuesFrom;
    const Profile* events = nullptr;  // the rules to judge the rows by; none: no events
};

// What the run settled on.
struct RunPlan {
    EngineOptions engine;  // the frames the engine analyses, a continuation's frame before included
    int64_t firstDelivered = 0;
    double fps = 25.0;
    // The rows the run will deliver, when the input tells its length (or the request a count).
    std::optional<int64_t> expectedRows;
    // For a source with timestamps: the times the frames are chosen by, found while reading.
    std::optional<double> fromSeconds;
    std::optional<double> toSeconds;
    std::string problem;  // why the request cannot be met by this input; empty when it can
};

// The frame rate of a run: the one asked for, else the input's own when it states a usable one,
// else 25.
double runRate(const std::optional<double>& asked, const SourceInfo& info);

RunPlan planRun(const RunRequest& request, const SourceInfo& info);

// Reads up to the first frame of a plan that starts at a time (fromSeconds) and makes it the
// plan's start; nothing for other plans. What the reading met, when it did not reach a frame.
ReadResult reachPlannedStart(FrameSource& source, RunPlan* plan);

// How a run ended, with what the event stage found.
struct RunResult {
    RunOutcome outcome;
    int64_t delivered = 0;            // rows handed to the sinks
    std::optional<Severity> worstEvent;
    std::vector<std::string> eventKinds;  // the kinds of the events found, each once
    RangeCarry carry{};               // for a split analysis' join: per metric, the first frame with its own value
};

// Runs the plan over the source into the sinks: rows in frame order, events once complete. The
// sinks' begin and end are the caller's, who may have more to say around them.
// The outcome says what was found about the input (RunOutcome::integrity), and turns a run that
// met damage into damaged; a truncated input gives the event stage a truncated event.
RunResult runAnalysis(FrameSource& source, const RunPlan& plan, const Profile* events, RowSink& sinks);

// The lines to show the user about what reading found (the first twenty problems with their
// frames and times, then the counts), each naming the input.
std::vector<std::string> integrityWarnings(const InputIntegrity& integrity, const SourceInfo& info);

// The SIMD target of every fast kernel in this process ("auto": the best the CPU offers). False
// for a name the build does not know.
bool chooseKernelTarget(const std::string& name);

}  // namespace nrvqa
