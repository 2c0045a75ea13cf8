#include "kernels/groups.h"

namespace nrvqa {

// One pass over the pair: every pixel's squared difference into the sum (the temporal activity
// sums all pixels, the border included), and per whole 8 x 8 block whether any pixel differs
// (a block's mean absolute difference is a whole number over 64, so it reaches the flickering
// threshold 0.0111 exactly when it is not 0).
void scalarPairKernel(const LumaView& current, const LumaView& previous, PairValues& out) {
    const uint32_t gridW = current.w / 8;
    const uint32_t gridH = current.h / 8;
    uint64_t sum = 0;
    for (uint8_t& changed : out.changedBlocks) {
        changed = 0;
    }
    for (uint32_t y = 0; y < current.h; ++y) {
        const uint8_t* a = current.row(y);
        const uint8_t* b = previous.row(y);
        uint8_t* blocks = (y / 8 < gridH) ? out.changedBlocks.data() + static_cast<size_t>(y / 8) * gridW : nullptr;
        for (uint32_t x = 0; x < current.w; ++x) {
            const int32_t d = static_cast<int32_t>(a[x]) - static_cast<int32_t>(b[x]);
            sum += static_cast<uint64_t>(d * d);
            if (d != 0 && blocks != nullptr && x / 8 < gridW) {
                blocks[x / 8] = 1;
            }
        }
    }
    out.squaredDifferences = sum;
}

}  // namespace nrvqa
