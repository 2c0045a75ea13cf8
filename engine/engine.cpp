#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <string>
#include <thread>

#include "engine/engineParts.h"
#include "sources/bytes.h"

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

std::optional<unsigned> cpuQuotaCores(const std::filesystem::path& cgroupRoot) {
    uint64_t quota = 0;
    uint64_t period = 0;
    if (std::ifstream v2(cgroupRoot / "cpu.max"); v2) {
        std::string limit;
        if (!(v2 >> limit >> period) || limit == "max") {
            return std::nullopt;
        }
        if (std::from_chars(limit.data(), limit.data() + limit.size(), quota).ec != std::errc{}) {
            return std::nullopt;
        }
    } else {
        std::ifstream v1Quota(cgroupRoot / "cpu" / "cpu.cfs_quota_us");
        std::ifstream v1Period(cgroupRoot / "cpu" / "cpu.cfs_period_us");
        int64_t signedQuota = -1;
        if (!(v1Quota >> signedQuota) || !(v1Period >> period) || signedQuota <= 0) {
            return std::nullopt;  // -1: no quota
        }
        quota = static_cast<uint64_t>(signedQuota);
    }
    if (period == 0 || quota == 0) {
        return std::nullopt;
    }
    return static_cast<unsigned>(std::min<uint64_t>((quota + period - 1) / period, 1u << 20));
}

unsigned defaultThreadCount() {
    unsigned cores = 0;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        cores = static_cast<unsigned>(std::max(CPU_COUNT(&allowed), 0));
    }
    if (cores == 0) {
        cores = std::max(std::thread::hardware_concurrency(), 1u);
    }
    // A container given two cores' time on a large machine runs best with two workers.
    if (const std::optional<unsigned> quota = cpuQuotaCores("/sys/fs/cgroup"); quota && *quota < cores) {
        cores = std::max(*quota, 1u);
    }
    return cores;
}

RunOutcome::Status endingOf(ReadResult::Status status, const EngineOptions& options) {
    switch (status) {
        case ReadResult::Status::frame:
            return RunOutcome::Status::complete;
        case ReadResult::Status::end:
            return options.frames ? RunOutcome::Status::ended : RunOutcome::Status::complete;
        case ReadResult::Status::cut:
            return RunOutcome::Status::truncated;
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
