// What the two engines share inside the engine layer.
#pragma once

#include <filesystem>
#include <optional>

#include "engine/engine.h"

namespace nrvqa {

RunOutcome analyseFast(FrameSource& source, const EngineOptions& options, RowConsumer& consumer);
RunOutcome analyseReference(FrameSource& source, const EngineOptions& options, RowConsumer& consumer);

// Workers when none are asked for: one per core this process may run on, and no more than a
// control group's CPU quota allows.
unsigned defaultThreadCount();

// The cores' worth of time a CPU quota under `cgroupRoot` allows, rounded up (cgroup v2's
// cpu.max, else v1's cpu/cpu.cfs_quota_us and cpu.cfs_period_us); none without a quota.
std::optional<unsigned> cpuQuotaCores(const std::filesystem::path& cgroupRoot);

// The stack of every thread the engines start.
inline constexpr size_t workerStackBytes = size_t{8} << 20;

// Whether requestStop has been called.
bool stopRequested();

// Positions the source at the first frame to analyse. False, with the outcome filled, when
// the input ends or fails before it.
bool reachStart(FrameSource& source, const EngineOptions& options, RunOutcome* outcome);

// When the row's frame is shown, and what its read told: the source's times when the run takes
// them, else frame / fps.
inline void stampRow(Row& row, const ReadResult& read, const EngineOptions& options) {
    if (options.sourceTimes && read.timed) {
        row.time = read.time;
        row.end = read.end;
    } else {
        row.time = static_cast<double>(row.frame) / options.fps;
        row.end = static_cast<double>(row.frame + 1) / options.fps;
    }
    row.marks = read.marks;
}

// The outcome of a run that a read ended with `status`: the end of the input completes a run
// that asked for no frame count.
RunOutcome::Status endingOf(ReadResult::Status status, const EngineOptions& options);

}  // namespace nrvqa
