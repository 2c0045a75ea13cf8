// The in-order stage of the fast engine: everything that depends on earlier frames, applied to
// the frames one at a time in frame order. It is the only owner of the state that crosses frames.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "analyzer/driver.h"
#include "kernels/frameKernels.h"

namespace nrvqa {

class InOrderStage {
public:
    InOrderStage(uint32_t w, uint32_t h, double fps);

    // The row of the next frame in order, from its spatial values and, for every frame but the
    // first analysed one, its temporal parts against the frame before it.
    Row finish(int64_t frame, const SpatialValues& spatial, const PairValues* pair);

    // The first frame of the run that had its own noise (slice) value; the rows before it carry
    // the value from before the run (0 at the start of a file). None while no frame had one.
    std::optional<int64_t> firstNoiseFrame() const { return firstNoiseFrame_; }
    std::optional<int64_t> firstSliceFrame() const { return firstSliceFrame_; }

private:
    bool repeats(double activity, uint8_t blackoutFlag);
    double flicker(std::span<const uint8_t> changedBlocks);

    uint32_t w_;
    uint32_t h_;
    double fps_;
    FrameResults results_{};     // as the workers left it: noise and slice keep their last value
    int32_t repeatedFrames_ = 0;  // consecutive exact repeats of a frame that is not black
    int32_t flickerCalls_ = 0;    // frame pairs since the last flickering report
    std::vector<uint8_t> flickerCounts_;
    std::vector<uint8_t> flickerFlags_;
    std::optional<int64_t> firstNoiseFrame_;
    std::optional<int64_t> firstSliceFrame_;
};

}  // namespace nrvqa
