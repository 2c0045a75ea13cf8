// The pair kernel: in one pass over the frame and the one before it, 8-row band by 8-row band, the
// sums of the squared differences (the temporal activity) and of the absolute differences (mafd),
// per whole 8 x 8 block whether any pixel differs (the flickering moves), and per whole 16 x 16
// block the sum of the absolute differences; when the frame before the previous one is given, the
// same pass adds each 16 x 16 block's difference from it (the hits). Then the seam kernel
// (gridSeam.cpp) goes over the rows beside the horizontal 16-pixel grid lines of the change picture.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/pair.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

#include "kernels/groups.h"
#include "measures/measures.h"

#include "kernels/vectorRows-inl.h"

HWY_BEFORE_NAMESPACE();
namespace nrvqa {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Adds an 8 x 8 block's difference to its 16 x 16 block, when it lies in a whole one.
HWY_INLINE void addToBlock(std::span<uint32_t> blocks, size_t band, size_t column8, size_t across16, size_t down16,
                           uint64_t sum) {
    if (band / 2 < down16 && column8 / 2 < across16) {
        blocks[(band / 2) * across16 + column8 / 2] += static_cast<uint32_t>(sum);
    }
}

template <bool kTwoBack>
void PairBands(const LumaView& current, const LumaView& previous, const LumaView* beforePrevious, PairValues& out) {
    const uint32_t w = current.w;
    const uint32_t h = current.h;
    const size_t gridW = w / 8;
    const size_t gridH = h / 8;
    const size_t across16 = w / changeBlockSide;
    const size_t down16 = h / changeBlockSide;
    std::fill(out.blockDifferences.begin(), out.blockDifferences.end(), 0u);
    if (kTwoBack) {
        std::fill(out.twoBackDifferences.begin(), out.twoBackDifferences.end(), 0u);
    }
    uint64_t total = 0;
    uint64_t absolute = 0;
    for (size_t band = 0; band < gridH; ++band) {
        const uint8_t* a[8];
        const uint8_t* b[8];
        const uint8_t* c[8] = {};
        for (size_t r = 0; r < 8; ++r) {
            const uint32_t y = static_cast<uint32_t>(8 * band + r);
            a[r] = current.row(y);
            b[r] = previous.row(y);
            if (kTwoBack) {
                c[r] = beforePrevious->row(y);
            }
        }
        uint8_t* changed = out.changedBlocks.data() + band * gridW;
        size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
        const D8 d8;
        const D32 d32;
        const D64 d64;
        const size_t lanes = hn::Lanes(d8);
        alignas(64) uint64_t any[8];
        alignas(64) uint64_t sums[8];
        alignas(64) uint64_t twoBack[8];
        auto even = hn::Zero(d32);
        auto odd = hn::Zero(d32);
        size_t stretches = 0;
        for (; x + lanes <= 8 * gridW; x += lanes) {
            auto differs = hn::Zero(d8);
            auto blockSums = hn::Zero(d64);  // one lane per 8 x 8 block
            auto twoBackSums = hn::Zero(d64);
            for (size_t r = 0; r < 8; ++r) {
                const auto now = hn::LoadU(d8, a[r] + x);
                const auto d = absDiffVector(now, hn::LoadU(d8, b[r] + x));
                addSquares(d, even, odd);
                differs = hn::Or(differs, d);
                blockSums = hn::Add(blockSums, hn::SumsOf8(d));
                if (kTwoBack) {
                    twoBackSums = hn::Add(twoBackSums, hn::SumsOf8(absDiffVector(now, hn::LoadU(d8, c[r] + x))));
                }
            }
            hn::Store(hn::BitCast(d64, differs), d64, any);
            hn::Store(blockSums, d64, sums);
            if (kTwoBack) {
                hn::Store(twoBackSums, d64, twoBack);
            }
            for (size_t i = 0; i < lanes / 8; ++i) {
                const size_t column8 = x / 8 + i;
                changed[column8] = any[i] != 0 ? 1 : 0;
                absolute += sums[i];
                addToBlock(out.blockDifferences, band, column8, across16, down16, sums[i]);
                if (kTwoBack) {
                    addToBlock(out.twoBackDifferences, band, column8, across16, down16, twoBack[i]);
                }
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
            uint64_t sum = 0;
            uint64_t twoBackSum = 0;
            for (size_t r = 0; r < 8; ++r) {
                for (size_t col = 8 * k; col < 8 * k + 8; ++col) {
                    const uint32_t d = absDiff(a[r][col], b[r][col]);
                    differs |= d;
                    total += d * d;
                    sum += d;
                    if (kTwoBack) {
                        twoBackSum += absDiff(a[r][col], c[r][col]);
                    }
                }
            }
            changed[k] = differs != 0 ? 1 : 0;
            absolute += sum;
            addToBlock(out.blockDifferences, band, k, across16, down16, sum);
            if (kTwoBack) {
                addToBlock(out.twoBackDifferences, band, k, across16, down16, twoBackSum);
            }
        }
        // The columns right of the whole blocks count for the sums over the frame only.
        for (size_t r = 0; r < 8 && 8 * gridW < w; ++r) {
            total += sumOfSquaredDiff(a[r] + 8 * gridW, b[r] + 8 * gridW, w - 8 * gridW);
            for (size_t col = 8 * gridW; col < w; ++col) {
                absolute += absDiff(a[r][col], b[r][col]);
            }
        }
    }
    for (size_t y = 8 * gridH; y < h; ++y) {
        const uint8_t* a = current.row(static_cast<uint32_t>(y));
        const uint8_t* b = previous.row(static_cast<uint32_t>(y));
        total += sumOfSquaredDiff(a, b, w);
        for (size_t col = 0; col < w; ++col) {
            absolute += absDiff(a[col], b[col]);
        }
    }
    out.squaredDifferences = total;
    out.absoluteDifferences = absolute;
}

void PairPass(const LumaView& current, const LumaView& previous, const LumaView* beforePrevious, PairValues& out) {
    if (beforePrevious != nullptr) {
        PairBands<true>(current, previous, beforePrevious, out);
    } else {
        PairBands<false>(current, previous, nullptr, out);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace nrvqa
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace nrvqa {

HWY_EXPORT(PairPass);

void vectorPairKernel(const LumaView& current, const LumaView& previous, const LumaView* beforePrevious,
                      PairValues& out) {
    HWY_DYNAMIC_DISPATCH(PairPass)(current, previous, beforePrevious, out);
    out.hasTwoBack = beforePrevious != nullptr;
    out.seamRun = vectorSeamRun(current, &previous);
}

}  // namespace nrvqa
#endif
