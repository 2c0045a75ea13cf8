// Blockiness, blur and noise inside the active picture area: the fused statistics pass (for
// blockiness and noise alone) and the blur group on a view of the area on the block grid, which
// starts on the frame's 8-pixel grid so that the coding blocks stay where they are. A frame whose
// area is the whole frame (no bars) takes the values its own groups gave: no second pass.
#include <limits>

#include "kernels/groups.h"
#include "measures/measures.h"

namespace nrvqa {

namespace {

constexpr double none = std::numeric_limits<double>::quiet_NaN();

size_t alignUp(size_t bytes) { return (bytes + 63) / 64 * 64; }

// The scratch of the statistics pass, then that of blur, each sized for the whole frame: every
// area inside it needs less.
size_t insideScratchBytes(uint32_t w, uint32_t h) {
    return alignUp(blockStatisticsGroup.scratchBytes(w, h)) + fastBlurGroup.scratchBytes(w, h);
}

void measureInside(const LumaView& frame, std::span<std::byte> scratch, SpatialValues& out) {
    const PictureArea area{static_cast<uint32_t>(out.activeX), static_cast<uint32_t>(out.activeY),
                           static_cast<uint32_t>(out.activeWidth), static_cast<uint32_t>(out.activeHeight)};
    const PictureArea grid = onBlockGrid(area, frame.w, frame.h);
    if (grid.empty()) {
        out.blockinessActive = none;
        out.blurActive = none;
        out.noiseActive = none;
        return;
    }
    if (grid == PictureArea{0, 0, frame.w, frame.h}) {
        out.blockinessActive = out.blockiness;
        out.blurActive = out.blur;
        out.noiseActive = out.hasNoise ? out.noise : none;
        return;
    }
    const LumaView inside{frame.row(grid.y) + grid.x, frame.stride, grid.w, grid.h};
    const size_t fusedBytes = alignUp(blockStatisticsGroup.scratchBytes(frame.w, frame.h));
    SpatialValues values;
    blockStatisticsGroup.run(inside, scratch.first(fusedBytes), values);
    fastBlurGroup.run(inside, scratch.subspan(fusedBytes), values);
    out.blockinessActive = values.blockiness;
    out.blurActive = values.blur;
    out.noiseActive = values.hasNoise ? values.noise : none;
}

}  // namespace

const KernelGroup insideActiveGroup = {"inside the active area", insideScratchBytes, measureInside};

}  // namespace nrvqa
