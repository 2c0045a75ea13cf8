// The pair kernel: the sum of the squared differences of every pixel pair (the temporal activity)
// and, per whole 8 x 8 block, whether any of its pixels differs (the flickering moves), in one
// pass over both frames, 8-row band by 8-row band.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/pair.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>


#include "kernels/groups.h"

#include "kernels/vectorRows-inl.h"

HWY_BEFORE_NAMESPACE();
namespace nrvqa {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

void PairPass(const LumaView& current, const LumaView& previous, PairValues& out) {
    const uint32_t w = current.w;
    const uint32_t h = current.h;
    const size_t gridW = w / 8;
    const size_t gridH = h / 8;
    uint64_t total = 0;
    for (size_t band = 0; band < gridH; ++band) {
        const uint8_t* a[8];
        const uint8_t* b[8];
        for (size_t r = 0; r < 8; ++r) {
            a[r] = current.row(static_cast<uint32_t>(8 * band + r));
            b[r] = previous.row(static_cast<uint32_t>(8 * band + r));
        }
        uint8_t* changed = out.changedBlocks.data() + band * gridW;
        size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
        const D8 d8;
        const D32 d32;
        const D64 d64;
        const size_t lanes = hn::Lanes(d8);
        alignas(64) uint64_t any[8];
        auto even = hn::Zero(d32);
        auto odd = hn::Zero(d32);
        size_t stretches = 0;
        for (; x + lanes <= 8 * gridW; x += lanes) {
            auto differs = hn::Zero(d8);
            for (size_t r = 0; r < 8; ++r) {
                const auto d = absDiffVector(hn::LoadU(d8, a[r] + x), hn::LoadU(d8, b[r] + x));
                addSquares(d, even, odd);
                differs = hn::Or(differs, d);
            }
            // One 64-bit lane per block.
            hn::Store(hn::BitCast(d64, differs), d64, any);
            for (size_t i = 0; i < lanes / 8; ++i) {
                changed[x / 8 + i] = any[i] != 0 ? 1 : 0;
            }
            if (++stretches == squareRounds / 8) {
                total += sumOfLanes(hn::RearrangeToOddPlusEven(even, odd));
                even = hn::Zero(d32);
                odd = hn::Zero(d32);
                stretches = 0;
            }
        }
        total += sumOfLanes(hn::RearrangeToOddPlusEven(even, odd));
#endif
        for (size_t k = x / 8; k < gridW; ++k) {
            uint32_t differs = 0;
            for (size_t r = 0; r < 8; ++r) {
                for (size_t c = 8 * k; c < 8 * k + 8; ++c) {
                    const uint32_t d = absDiff(a[r][c], b[r][c]);
                    differs |= d;
                    total += d * d;
                }
            }
            changed[k] = differs != 0 ? 1 : 0;
        }
        // The columns right of the whole blocks count for the activity only.
        for (size_t r = 0; r < 8 && 8 * gridW < w; ++r) {
            total += sumOfSquaredDiff(a[r] + 8 * gridW, b[r] + 8 * gridW, w - 8 * gridW);
        }
    }
    for (size_t y = 8 * gridH; y < h; ++y) {
        total += sumOfSquaredDiff(current.row(static_cast<uint32_t>(y)), previous.row(static_cast<uint32_t>(y)), w);
    }
    out.squaredDifferences = total;
}

}  // namespace HWY_NAMESPACE
}  // namespace nrvqa
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace nrvqa {

HWY_EXPORT(PairPass);

void vectorPairKernel(const LumaView& current, const LumaView& previous, PairValues& out) {
    HWY_DYNAMIC_DISPATCH(PairPass)(current, previous, out);
}

}  // namespace nrvqa
#endif
