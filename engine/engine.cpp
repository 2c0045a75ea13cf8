#include <sched.h>

#include <csignal>
#include <thread>

#include "engine/engineParts.h"

namespace nrvqa {

namespace {

volatile std::sig_atomic_t stopFlag = 0;

}  // namespace

void requestStop() { stopFlag = 1; }

bool stopRequested() { return stopFlag != 0; }

unsigned defaultThreadCount() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores != 0 ? cores : 1;
}

RunOutcome::Status endingOf(ReadResult::Status status, const EngineOptions& options) {
    switch (status) {
        case ReadResult::Status::frame:
            return RunOutcome::Status::complete;
        case ReadResult::Status::end:
            return options.frames ? RunOutcome::Status::ended : RunOutcome::Status::complete;
        case ReadResult::Status::cut:
            return RunOutcome::Status::cut;
        case ReadResult::Status::error:
            break;
    }
    return RunOutcome::Status::failed;
}

bool reachStart(FrameSource& source, const EngineOptions& options, RunOutcome* outcome) {
    const ReadResult skipped = source.seek(options.start);
    if (skipped.status == ReadResult::Status::frame) {
        return true;
    }
    outcome->status = endingOf(skipped.status, options);
    outcome->failedFrame = options.start;
    outcome->read = skipped;
    return false;
}

RunOutcome analyse(FrameSource& source, const EngineOptions& options, RowConsumer& consumer) {
    if (options.kind == EngineKind::reference) {
        return analyseReference(source, options, consumer);
    }
    return analyseFast(source, options, consumer);
}

}  // namespace nrvqa
