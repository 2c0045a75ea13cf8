#include <sched.h>

#include <atomic>
#include <thread>

#include "engine/engineParts.h"
#include "sources/input.h"

namespace nrvqa {

namespace {

// Set by a signal handler on one thread, read by the engines' threads: a lock-free atomic is safe
// in the handler and, unlike a volatile sig_atomic_t, between threads.
std::atomic<bool> stopFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void requestStop() {
    stopFlag.store(true, std::memory_order_relaxed);
    wakeStreamReads();  // a reader waiting on a pipe that brings nothing
}

bool stopRequested() { return stopFlag.load(std::memory_order_relaxed); }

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
    RunOutcome outcome = options.kind == EngineKind::reference ? analyseReference(source, options, consumer)
                                                               : analyseFast(source, options, consumer);
    // A read that a stop woke ends the run as stopped, not as a cut or failed input.
    if (stopRequested() && outcome.status != RunOutcome::Status::stopped &&
        outcome.read.status != ReadResult::Status::frame) {
        outcome.status = RunOutcome::Status::stopped;
        outcome.read = ReadResult{};
    }
    return outcome;
}

}  // namespace nrvqa
