// The pair kernel: in one pass over the frame and the one before it, 8-row band by 8-row band, the
// sums of the squared differences (the temporal activity) and of the absolute differences (mafd),
// per whole 8 x 8 block whether any pixel differs (the flickering moves), and per whole 16 x 16
// block the sum of the absolute differences; when the frame before the previous one is given, the
// 16 x 16 blocks that changed enough to be hits are compared with it too, while their rows are in
// the cache. Then the seam kernel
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

HWY_INLINE uint32_t blockDifference(const LumaView& a, const LumaView& b, size_t x, uint32_t y);

// The sums of the absolute differences of a and b over the row of 16 x 16 blocks from row y, every
// block of it (across16), into `blocks`: full vectors, for a row where most blocks are wanted.
HWY_INLINE void rowOfBlockDifferences(const LumaView& a, const LumaView& b, uint32_t y, size_t across16,
                                      uint32_t* blocks) {
    size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    const D8 d8;
    const D64 d64;
    const size_t lanes = hn::Lanes(d8);
    alignas(64) uint64_t sums[8];
    for (; x + lanes <= changeBlockSide * across16; x += lanes) {
        auto blockSums = hn::Zero(d64);  // one lane per 8 columns
        for (uint32_t r = y; r < y + changeBlockSide; ++r) {
            blockSums = hn::Add(blockSums, hn::SumsOf8(absDiffVector(hn::LoadU(d8, a.row(r) + x), hn::LoadU(d8, b.row(r) + x))));
        }
        hn::Store(blockSums, d64, sums);
        for (size_t i = 0; i < lanes / 8; i += 2) {
            blocks[x / 16 + i / 2] = static_cast<uint32_t>(sums[i] + sums[i + 1]);
        }
    }
#endif
    for (size_t i = x / 16; i < across16; ++i) {
        blocks[i] = blockDifference(a, b, changeBlockSide * i, y);
    }
}

// The sum of the absolute differences of the 16 x 16 block at (x, y) of a and b.
HWY_INLINE uint32_t blockDifference(const LumaView& a, const LumaView& b, size_t x, uint32_t y) {
#if HWY_TARGET != HWY_SCALAR
    const hn::CappedTag<uint8_t, changeBlockSide> d8;
    const hn::Repartition<uint64_t, decltype(d8)> d64;
    auto sums = hn::Zero(d64);
    for (uint32_t r = y; r < y + changeBlockSide; ++r) {
        for (size_t c = x; c < x + changeBlockSide; c += hn::Lanes(d8)) {
            sums = hn::Add(sums, hn::SumsOf8(absDiffVector(hn::LoadU(d8, a.row(r) + c), hn::LoadU(d8, b.row(r) + c))));
        }
    }
    return static_cast<uint32_t>(hn::GetLane(hn::SumOfLanes(d64, sums)));
#else
    uint32_t sum = 0;
    for (uint32_t r = y; r < y + changeBlockSide; ++r) {
        for (size_t c = x; c < x + changeBlockSide; ++c) {
            sum += absDiff(a.row(r)[c], b.row(r)[c]);
        }
    }
    return sum;
#endif
}

void PairBands(const LumaView& current, const LumaView& previous, const LumaView* beforePrevious, PairValues& out) {
    const uint32_t w = current.w;
    const uint32_t h = current.h;
    const size_t gridW = w / 8;
    const size_t gridH = h / 8;
    const size_t across16 = w / changeBlockSide;
    const size_t down16 = h / changeBlockSide;
    std::fill(out.blockDifferences.begin(), out.blockDifferences.end(), 0u);
    uint64_t total = 0;
    uint64_t absolute = 0;
    for (size_t band = 0; band < gridH; ++band) {
        const uint8_t* a[8];
        const uint8_t* b[8];
        for (size_t r = 0; r < 8; ++r) {
            const uint32_t y = static_cast<uint32_t>(8 * band + r);
            a[r] = current.row(y);
            b[r] = previous.row(y);
        }
        uint8_t* changed = out.changedBlocks.data() + band * gridW;
        // The band's 8 x 8 sums of absolute differences, for its 16 x 16 blocks (if it lies in
        // one: the last band of an odd count does not).
        uint32_t* blocks = band / 2 < down16 ? out.blockDifferences.data() + (band / 2) * across16 : nullptr;
        size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
        const D8 d8;
        const D32 d32;
        const D64 d64;
        const size_t lanes = hn::Lanes(d8);
        alignas(64) uint64_t any[8];
        alignas(64) uint64_t sums[8];
        auto even = hn::Zero(d32);
        auto odd = hn::Zero(d32);
        auto absolutes = hn::Zero(d64);
        size_t stretches = 0;
        for (; x + lanes <= 8 * gridW; x += lanes) {
            auto differs = hn::Zero(d8);
            auto blockSums = hn::Zero(d64);  // one lane per 8 x 8 block
            for (size_t r = 0; r < 8; ++r) {
                const auto d = absDiffVector(hn::LoadU(d8, a[r] + x), hn::LoadU(d8, b[r] + x));
                addSquares(d, even, odd);
                differs = hn::Or(differs, d);
                blockSums = hn::Add(blockSums, hn::SumsOf8(d));
            }
            absolutes = hn::Add(absolutes, blockSums);
            hn::Store(hn::BitCast(d64, differs), d64, any);
            for (size_t i = 0; i < lanes / 8; ++i) {
                changed[x / 8 + i] = any[i] != 0 ? 1 : 0;
            }
            if (blocks != nullptr && x / 16 < across16) {
                hn::Store(blockSums, d64, sums);
                for (size_t i = 0; i < lanes / 8 && x / 16 + i / 2 < across16; i += 2) {
                    blocks[x / 16 + i / 2] += static_cast<uint32_t>(sums[i] + sums[i + 1]);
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
        absolute += hn::GetLane(hn::SumOfLanes(d64, absolutes));
#endif
        for (size_t k = x / 8; k < gridW; ++k) {
            uint32_t differs = 0;
            uint32_t sum = 0;
            for (size_t r = 0; r < 8; ++r) {
                for (size_t col = 8 * k; col < 8 * k + 8; ++col) {
                    const uint32_t d = absDiff(a[r][col], b[r][col]);
                    differs |= d;
                    total += d * d;
                    sum += d;
                }
            }
            changed[k] = differs != 0 ? 1 : 0;
            absolute += sum;
            if (blocks != nullptr && k / 2 < across16) {
                blocks[k / 2] += sum;
            }
        }
        // The columns right of the whole blocks count for the sums over the frame only.
        for (size_t r = 0; r < 8 && 8 * gridW < w; ++r) {
            total += sumOfSquaredDiff(a[r] + 8 * gridW, b[r] + 8 * gridW, w - 8 * gridW);
            for (size_t col = 8 * gridW; col < w; ++col) {
                absolute += absDiff(a[r][col], b[r][col]);
            }
        }
        // Against the frame before the previous one, once a row of 16 x 16 blocks is whole: the
        // blocks that changed enough to be hits, while their rows are in the cache; the whole row
        // in full vectors when more than a quarter of its blocks did.
        if (beforePrevious != nullptr && blocks != nullptr && band % 2 == 1) {
            const uint32_t y = static_cast<uint32_t>(8 * band - 8);
            uint32_t* twoBack = out.twoBackDifferences.data() + (band / 2) * across16;
            const size_t wanted = static_cast<size_t>(std::count_if(
                blocks, blocks + across16, [](uint32_t difference) { return difference >= hitLeast; }));
            if (4 * wanted > across16) {
                rowOfBlockDifferences(current, *beforePrevious, y, across16, twoBack);
            } else {
                for (size_t i = 0; i < across16; ++i) {
                    if (blocks[i] >= hitLeast) {
                        twoBack[i] = blockDifference(current, *beforePrevious, changeBlockSide * i, y);
                    }
                }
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
    PairBands(current, previous, beforePrevious, out);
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
    out.largestBlockDifference =
        out.blockDifferences.empty() ? 0 : *std::max_element(out.blockDifferences.begin(), out.blockDifferences.end());
    out.seamRun = vectorSeamRun(current, &previous);
}

}  // namespace nrvqa
#endif
