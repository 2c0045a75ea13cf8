// The analysis engines: frames from a source, rows in frame order to a consumer.
//
// The fast engine reads frames into a bounded ring, analyses them on a pool of workers (each
// worker one whole frame: its spatial values and its temporal parts against the frame before it
// and the one before that) and hands them to one in-order stage, which alone keeps the state that
// crosses frames (the repeated-frame count, the flickering blocks and period, the last noise and
// slice values, the last pair's block differences, the first row's temporal zeros) and passes each
// finished row to the consumer.
//
// The reference engine is the plain driver of analyzer/: twelve worker threads per frame and the
// temporal operations on the calling thread. It gives the same rows and judges the fast one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/row.h"
#include "kernels/frameKernels.h"
#include "sources/source.h"

namespace nrvqa {

enum class EngineKind { fast, reference };

struct EngineOptions {
    EngineKind kind = EngineKind::fast;
    unsigned threads = 0;            // workers of the fast engine; 0: one per core
    double fps = 25.0;               // for the freezing test, and the times of untimed frames
    // Rows take their times from the frames' timestamps where the source gives them (a container
    // whose rate was not overridden); otherwise a row's time is frame / fps.
    bool sourceTimes = false;
    int64_t start = 0;               // the first frame analysed
    std::optional<int64_t> frames;   // how many; none: until the input ends
    // The first frame of the whole analysis when this run is a later range of it, which starts
    // before its first row to warm up (the flickering periods count from there); none: start.
    std::optional<int64_t> periodOrigin;
};

// Receives the rows in frame order, one call at a time.
class RowConsumer {
public:
    virtual ~RowConsumer() = default;
    // One row, with the frame's luma plane (valid during the call only). False stops the run
    // after this row.
    virtual bool row(const Row& row, const LumaView& luma) = 0;
};

// What a run found about the input itself over the frames it delivered, against what the input
// states (filled by the run layer, core/run.h, from the source's problems and the rows).
struct InputIntegrity {
    int64_t frames = 0;         // frames delivered
    double firstTime = 0.0;     // the first one's time, and the end of the last one
    double endTime = 0.0;
    int64_t decoderErrors = 0;  // packets the decoder rejected and complaints it logged about the data
    int64_t damagedFrames = 0;  // frames the decoder marked as decoded with errors
    int64_t corruptPackets = 0; // packets the container marks as corrupt
    int64_t timestampGaps = 0;  // holes in the timestamps: lost frames
    double gapSeconds = 0.0;    // the time they leave without frames
    int64_t timestampJumps = 0; // timestamps going back or standing still
    int64_t irregularFrames = 0;  // frames shown for other than one frame at the rate, gaps aside
    std::optional<int64_t> missingFrames;  // stated frames not decoded, once the whole input was read
    bool truncated = false;     // the input ends inside a frame or before the end it states
    std::string truncation;     // why, the input named
    std::vector<InputProblem> problems;  // the first ones met, in order
    int64_t problemCount = 0;   // all of them

    // Whether the decoder or the timestamps found the input damaged.
    bool damaged() const {
        return decoderErrors + damagedFrames + corruptPackets + timestampGaps + timestampJumps > 0 ||
               missingFrames.value_or(0) > 0;
    }
};

struct RunOutcome {
    enum class Status {
        complete,  // every requested frame was analysed, or the input ended where it was expected to
        ended,     // the input ended before the requested frames (a warning, not a failure)
        truncated, // the input ended inside a frame, or before the end it states
        damaged,   // the input was read to its end, but the decoder found damage on the way (set
                   // by the run layer from the source's problems, not by the engines)
        failed,    // a read failed
        stopped,   // the consumer or an interruption stopped the run
    };
    Status status = Status::complete;
    int64_t analysed = 0;     // rows handed to the consumer
    int64_t failedFrame = 0;  // for ended, truncated and failed: the frame that could not be read
    ReadResult read;          // for truncated and failed: what the read met
    std::string message;      // for failed without a read: what went wrong
    // Fast engine: per carried metric (noise, slice), the first analysed frame that had its own
    // value. The rows before it carry the value from before the run, which a run over one range
    // of a longer input cannot know; none when no analysed frame had one.
    std::array<std::optional<int64_t>, metricCount> firstMeasured{};
    InputIntegrity integrity;  // set by the run layer
};

// Analyses frames start .. start + frames - 1 (or to the end) of `source`.
RunOutcome analyse(FrameSource& source, const EngineOptions& options, RowConsumer& consumer);

// Asks a running analysis to stop after the rows in progress, and ends a read that waits on a
// pipe (async-signal-safe).
void requestStop();

}  // namespace nrvqa
