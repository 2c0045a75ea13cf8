// The reference engine: the driver's frame loop over any source. Each frame is read into
// `current`, measured by the twelve worker threads of analyseFrame while this thread computes the
// temporal operations, and handed on as a row; then `current` and `previous` swap buffers.
//
// The metrics keep their cross-frame state in the reference units themselves (the freezing and
// flickering counters, the Results record), so this engine runs once per process.
#include "engine/engineParts.h"

namespace nrvqa {

RunOutcome analyseReference(FrameSource& source, const EngineOptions& options, RowConsumer& consumer) {
    const SourceInfo& info = source.info();
    RunOutcome outcome;
    if (!reachStart(source, options, &outcome)) {
        return outcome;
    }

    Image current = allocImage(info.width, info.height);
    Image previous = allocImage(info.width, info.height);
    TemporalState temporal{};
    temporal.flickerCounts = callocImage(current.w / 8, current.h / 8);
    temporal.flickerFlags = callocImage(current.w / 8, current.h / 8);
    temporal.fps = options.fps;

    const int64_t end = options.frames ? options.start + *options.frames : INT64_MAX;
    Row row{};
    for (int64_t f = options.start; f < end; ++f) {
        if (stopRequested()) {
            outcome.status = RunOutcome::Status::stopped;
            break;
        }
        const ReadResult read = source.read(current.data);
        if (read.status != ReadResult::Status::frame) {
            outcome.status = endingOf(read.status, options);
            outcome.failedFrame = f;
            outcome.read = read;
            break;
        }
        if (!analyseFrame(&current, f == options.start ? nullptr : &previous, &temporal, &row)) {
            outcome.status = RunOutcome::Status::failed;
            outcome.failedFrame = f;
            outcome.message = "Cannot start the worker threads for frame " + std::to_string(f);
            break;
        }
        row.frame = f;
        ++outcome.analysed;
        if (!consumer.row(row, LumaView{current.data, current.w, static_cast<uint32_t>(current.w),
                                        static_cast<uint32_t>(current.h)})) {
            outcome.status = RunOutcome::Status::stopped;
            break;
        }
        uint8_t* analysed = current.data;
        current.data = previous.data;
        previous.data = analysed;
    }

    freeImage(&current);
    freeImage(&previous);
    freeImage(&temporal.flickerCounts);
    freeImage(&temporal.flickerFlags);
    return outcome;
}

}  // namespace nrvqa
