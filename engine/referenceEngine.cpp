// The reference engine: the driver's frame loop over any source. Each frame is read into
// `current`, measured by the twelve worker threads of analyseFrame while this thread computes the
// temporal operations, given the measures after the fixed tables from their reference functions,
// and handed on as a row; then the buffers move on: `current` becomes `previous`, `previous`
// becomes `beforePrevious`.
//
// The metrics keep their cross-frame state in the reference units themselves (the freezing and
// flickering counters, the Results record), so this engine runs once per process.
#include <pthread.h>

#include "engine/engineParts.h"
#include "engine/registry.h"

namespace nrvqa {

namespace {

// analyseFrame starts its workers with the default thread attributes, whose stack size the C
// library takes from the process's stack limit: a large `ulimit -s` then makes twelve stacks too
// much to map and the run ends at its first frame. For the length of a run the defaults carry the
// engines' own stack size instead; the previous defaults come back afterwards.
class DefaultThreadStack {
public:
    explicit DefaultThreadStack(size_t bytes) {
        if (pthread_getattr_default_np(&saved_) != 0) {
            return;
        }
        restore_ = true;
        pthread_attr_t ours;
        if (pthread_getattr_default_np(&ours) == 0) {
            if (pthread_attr_setstacksize(&ours, bytes) == 0) {
                pthread_setattr_default_np(&ours);
            }
            pthread_attr_destroy(&ours);
        }
    }
    ~DefaultThreadStack() {
        if (restore_) {
            pthread_setattr_default_np(&saved_);
            pthread_attr_destroy(&saved_);
        }
    }
    DefaultThreadStack(const DefaultThreadStack&) = delete;
    DefaultThreadStack& operator=(const DefaultThreadStack&) = delete;

private:
    pthread_attr_t saved_;
    bool restore_ = false;
};

// The measures after the fixed tables' metrics, from their reference functions: spatial ones from
// the frame, temporal ones from the frame and the ones before it (nullptr where it has none).
void measuresBeyondTheTables(const Image& frame, const Image* previous, const Image* beforePrevious, Row& row) {
    for (const MetricDescriptor& metric : metricRegistry()) {
        if (metric.inTables) {
            continue;
        }
        if (metric.reference != nullptr) {
            row[metric.metric] = metric.reference(&frame);
        }
        if (metric.referenceTemporal != nullptr) {
            row[metric.metric] = metric.referenceTemporal(&frame, previous, beforePrevious);
        }
    }
}

}  // namespace

RunOutcome analyseReference(FrameSource& source, const EngineOptions& options, RowConsumer& consumer) {
    const SourceInfo& info = source.info();
    RunOutcome outcome;
    if (!reachStart(source, options, &outcome)) {
        return outcome;
    }

    const DefaultThreadStack stacks(workerStackBytes);
    Image current = allocImage(info.width, info.height);
    Image previous = allocImage(info.width, info.height);
    Image beforePrevious = allocImage(info.width, info.height);
    TemporalState temporal{};
    temporal.flickerCounts = callocImage(current.w / 8, current.h / 8);
    temporal.flickerFlags = callocImage(current.w / 8, current.h / 8);
    temporal.fps = options.fps;

    const int64_t end = options.frames ? options.start + *options.frames : INT64_MAX;
    TableRow table{};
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
        if (!analyseFrame(&current, f == options.start ? nullptr : &previous, &temporal, &table)) {
            outcome.status = RunOutcome::Status::failed;
            outcome.failedFrame = f;
            outcome.message = "Cannot start the worker threads for frame " + std::to_string(f);
            break;
        }
        table.frame = f;
        Row row = rowOfTable(table);
        stampRow(row, read, options);
        measuresBeyondTheTables(current, f == options.start ? nullptr : &previous,
                                f - 2 < options.start ? nullptr : &beforePrevious, row);
        ++outcome.analysed;
        if (!consumer.row(row, LumaView{current.data, current.w, static_cast<uint32_t>(current.w),
                                        static_cast<uint32_t>(current.h)})) {
            outcome.status = RunOutcome::Status::stopped;
            break;
        }
        uint8_t* free = beforePrevious.data;
        beforePrevious.data = previous.data;
        previous.data = current.data;
        current.data = free;
    }

    freeImage(&current);
    freeImage(&previous);
    freeImage(&beforePrevious);
    freeImage(&temporal.flickerCounts);
    freeImage(&temporal.flickerFlags);
    return outcome;
}

}  // namespace nrvqa
