// The fast per-frame kernels: what one worker computes for one frame (its spatial values) and for
// the pair it forms with the frame before it (the temporal parts). They keep no state between
// frames and allocate nothing per frame: each worker owns one FrameAnalyser, sized once for the
// clip, whose scratch every kernel group reuses.
//
// Every value is bit-identical to the reference workers in analyzer/ on the same pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace nrvqa {

// A luma plane: w x h bytes, row y starting at data + y * stride.
struct LumaView {
    const uint8_t* data = nullptr;
    size_t stride = 0;
    uint32_t w = 0;
    uint32_t h = 0;
    const uint8_t* row(uint32_t y) const { return data + static_cast<size_t>(y) * stride; }
};

// The spatial values of one frame, as the reference workers would store them (blackout as 0 or 1).
// Noise and slice have no value on some frames (their workers then store nothing and the row keeps
// the value of an earlier frame): hasNoise and hasSlice tell. The registry names the field of each
// metric.
struct SpatialValues {
    double blockiness = 0.0;
    double spatialActivity = 0.0;
    double letterbox = 0.0;
    double pillarbox = 0.0;
    double blockLoss = 0.0;
    double blur = 0.0;
    double exposure = 0.0;
    double interlace = 0.0;
    double noise = 0.0;
    double slice = 0.0;
    double contrast = 0.0;
    double blackout = 0.0;
    bool hasNoise = false;
    bool hasSlice = false;
    // The measures after the fixed tables' metrics (measures/measures.h), the active area in pixels.
    double lumaMean = 0.0;
    double lumaLow = 0.0;
    double lumaHigh = 0.0;
    double darkShare = 0.0;
    double brightShare = 0.0;
    double activeX = 0.0;
    double activeY = 0.0;
    double activeWidth = 0.0;
    double activeHeight = 0.0;
    double letterboxBars = 0.0;
    double pillarboxBars = 0.0;
    double blockinessActive = 0.0;
    double blurActive = 0.0;
    double noiseActive = 0.0;
    double gridSeam = 0.0;
};

// The temporal parts of a frame against its predecessor: the sums of the squared and of the
// absolute pixel differences; per whole 8 x 8 block (the (w / 8) x (h / 8) grid, row-major) 1 when
// any pixel of the block differs, else 0; per whole 16 x 16 block (the (w / 16) x (h / 16) grid)
// the sum of its absolute differences, and the largest of them; and the best seam run of the change
// picture (see gridSeamChangeValue). When the worker also had the frame before the previous one, the sum of
// each 16 x 16 block's absolute differences from it. The in-order stage turns them into the
// temporal activity, the flickering state and the measures after the fixed tables.
struct PairValues {
    uint64_t squaredDifferences = 0;
    uint64_t absoluteDifferences = 0;
    int64_t seamRun = 0;
    uint32_t largestBlockDifference = 0;  // of blockDifferences
    bool hasTwoBack = false;
    std::span<uint8_t> changedBlocks;        // (w / 8) * (h / 8) bytes, owned by the caller
    std::span<uint32_t> blockDifferences;    // (w / 16) * (h / 16), owned by the caller
    std::span<uint32_t> twoBackDifferences;  // as many, against the frame before the previous one
};

// A fast kernel: computes one or more fields of SpatialValues from the frame. Its scratch is
// scratchBytes(w, h) bytes (64-byte aligned, contents left from the previous frame), sized once.
// The groups of a frame run in the registry's order over the same SpatialValues: a group may read
// what an earlier one wrote.
struct KernelGroup {
    const char* name;
    size_t (*scratchBytes)(uint32_t w, uint32_t h);
    void (*run)(const LumaView& frame, std::span<std::byte> scratch, SpatialValues& out);
};

// The temporal kernel of the pair (current, previous), both w x h, and of the frame before the
// previous one when it is given (else nullptr).
using PairKernel = void (*)(const LumaView& current, const LumaView& previous, const LumaView* beforePrevious,
                            PairValues& out);

// One worker's kernels and scratch for frames of one size. Not shared between threads.
class FrameAnalyser {
public:
    // Runs each distinct group of `groups` once per frame (a group named by several metrics
    // computes all of them), and `pair` for the temporal parts.
    FrameAnalyser(uint32_t w, uint32_t h, std::span<const KernelGroup* const> groups, PairKernel pair);
    FrameAnalyser(const FrameAnalyser&) = delete;
    FrameAnalyser& operator=(const FrameAnalyser&) = delete;

    // Every spatial value of the frame.
    void spatial(const LumaView& frame, SpatialValues& out);
    // The temporal parts of the frame against its predecessor (and the one before, if given).
    void pair(const LumaView& current, const LumaView& previous, const LumaView* beforePrevious, PairValues& out);

private:
    struct Slot {
        const KernelGroup* group;
        std::span<std::byte> scratch;
    };
    PairKernel pair_;
    std::unique_ptr<std::byte[], void (*)(std::byte*)> arena_;
    std::vector<Slot> slots_;
};

// The number of whole 8 x 8 blocks of a w x h frame: the size of PairValues::changedBlocks.
inline size_t changedBlockCount(uint32_t w, uint32_t h) {
    return static_cast<size_t>(w / 8) * static_cast<size_t>(h / 8);
}

// The number of whole 16 x 16 blocks of a w x h frame: the size of PairValues::blockDifferences.
inline size_t changeBlockCount(uint32_t w, uint32_t h) {
    return static_cast<size_t>(w / 16) * static_cast<size_t>(h / 16);
}

}  // namespace nrvqa
