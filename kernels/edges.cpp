// The first pass of the edge metrics (the whole-frame sums of blur and block loss, in one sweep
// over the frame), and their kernel groups: blur alone, block loss alone, and both, which shares
// the first pass and scans band by band so that each band of rows comes from memory once for
// the two of them.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/edges.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

#include "kernels/edges.h"
#include "kernels/groups.h"

HWY_BEFORE_NAMESPACE();
namespace nrvqa {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// The sums of one row y >= 1 (`above` is row y - 1) over the columns 1 ... w - 1. The bytes are
// widened to 16 bits, their differences (-255 ... 255) multiplied pairwise into 32-bit lanes
// (a lane gains at most 4 * 130050 per step); the lanes are emptied into 64 bits at the end of
// the row and at least every `stepsPerFlush` steps.
template <bool kHorizontal, bool kRoberts>
void rowSums(const uint8_t* above, const uint8_t* row, uint32_t w, EdgeSums& sums) {
    uint32_t x = 1;
#if HWY_TARGET != HWY_BASELINE_SCALAR  // the portable fallback runs the plain loop below
    const hn::ScalableTag<uint8_t> d8;
    const hn::RepartitionToWide<decltype(d8)> d16;
    const hn::Repartition<int16_t, decltype(d8)> di16;
    const hn::Repartition<int32_t, decltype(d8)> di32;
    const size_t lanes = hn::Lanes(d8);
    constexpr size_t stepsPerFlush = 1024;
    const auto zero = hn::Zero(d8);

    // The bytes at p as two vectors of 16-bit lanes (in an order that only sums may rely on).
    struct Wide {
        hn::Vec<decltype(di16)> low, high;
    };
    auto load = [&](const uint8_t* p) {
        const auto v = hn::LoadU(d8, p);
        return Wide{hn::BitCast(di16, hn::ZipLower(d16, v, zero)), hn::BitCast(di16, hn::ZipUpper(d16, v, zero))};
    };
    // Adds the squares of a - b to the two accumulators.
    auto addSquares = [&](const Wide& a, const Wide& b, auto& sum0, auto& sum1) {
        const auto low = hn::Sub(a.low, b.low);
        const auto high = hn::Sub(a.high, b.high);
        sum0 = hn::ReorderWidenMulAccumulate(di32, low, low, sum0, sum1);
        sum0 = hn::ReorderWidenMulAccumulate(di32, high, high, sum0, sum1);
    };
    auto flush = [&](auto& sum0, auto& sum1, uint64_t& total) {
        alignas(64) int32_t values[HWY_MAX_BYTES / sizeof(int32_t) * 2];
        hn::Store(sum0, di32, values);
        hn::Store(sum1, di32, values + hn::Lanes(di32));
        for (size_t i = 0; i < 2 * hn::Lanes(di32); ++i) {
            total += static_cast<uint32_t>(values[i]);
        }
        sum0 = hn::Zero(di32);
        sum1 = hn::Zero(di32);
    };

    while (x + lanes <= w) {
        auto h0 = hn::Zero(di32);
        auto h1 = hn::Zero(di32);
        auto r0 = hn::Zero(di32);
        auto r1 = hn::Zero(di32);
        for (size_t step = 0; step < stepsPerFlush && x + lanes <= w; ++step, x += static_cast<uint32_t>(lanes)) {
            const Wide here = load(row + x);
            const Wide left = load(row + x - 1);
            if constexpr (kHorizontal) {
                addSquares(here, left, h0, h1);
            }
            if constexpr (kRoberts) {
                addSquares(load(above + x - 1), here, r0, r1);
                addSquares(load(above + x), left, r0, r1);
            }
        }
        if constexpr (kHorizontal) {
            flush(h0, h1, sums.horizontalSquares);
        }
        if constexpr (kRoberts) {
            flush(r0, r1, sums.robertsEnergy);
        }
    }
#endif
    for (; x < w; ++x) {
        const int32_t here = row[x];
        const int32_t left = row[x - 1];
        if constexpr (kHorizontal) {
            sums.horizontalSquares += static_cast<uint64_t>((here - left) * (here - left));
        }
        if constexpr (kRoberts) {
            const int32_t gx = static_cast<int32_t>(above[x - 1]) - here;
            const int32_t gy = static_cast<int32_t>(above[x]) - left;
            sums.robertsEnergy += static_cast<uint64_t>(gx * gx + gy * gy);
        }
    }
}

template <bool kHorizontal, bool kRoberts>
void frameSums(const LumaView& frame, EdgeSums& sums) {
    for (uint32_t y = 1; y < frame.h; ++y) {
        rowSums<kHorizontal, kRoberts>(frame.row(y - 1), frame.row(y), frame.w, sums);
    }
}

EdgeSums EdgeSumsOf(const LumaView& frame, bool horizontalSquares, bool robertsEnergy) {
    EdgeSums sums;
    if (horizontalSquares && robertsEnergy) {
        frameSums<true, true>(frame, sums);
    } else if (horizontalSquares) {
        frameSums<true, false>(frame, sums);
    } else if (robertsEnergy) {
        frameSums<false, true>(frame, sums);
    }
    return sums;
}

}  // namespace HWY_NAMESPACE
}  // namespace nrvqa
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace nrvqa {

HWY_EXPORT(EdgeSumsOf);

EdgeSums edgeSums(const LumaView& frame, bool horizontalSquares, bool robertsEnergy) {
    return HWY_DYNAMIC_DISPATCH(EdgeSumsOf)(frame, horizontalSquares, robertsEnergy);
}

namespace {

// Rows per band of the scans: a few rows of a 4K frame stay in the first-level cache between
// the blur scan and the block-loss scan of the band.
constexpr uint32_t bandRows = 8;

// The metrics asked for, from one first pass and one sweep of bands.
void runEdgeMetrics(const LumaView& frame, std::span<std::byte> scratch, SpatialValues& out, bool blur,
                    bool blockLoss) {
    const bool blockLossMeasured = blockLoss && frame.w >= 256 && frame.h >= 256;
    const EdgeSums sums = edgeSums(frame, blur, blockLossMeasured);
    BlurScan blurScan = startBlur(frame, sums.horizontalSquares);
    BlockLossScan blockLossScan;
    if (blockLoss) {
        blockLossScan = startBlockLoss(frame, sums.robertsEnergy, scratch);
    }
    for (uint32_t y = 0, end = 0; y < frame.h; y = end) {
        end = y + std::min(bandRows, frame.h - y);
        if (blur) {
            scanBlurRows(frame, blurScan, y, end);
        }
        if (blockLossMeasured) {
            scanBlockLossRows(frame, blockLossScan, y, end);
        }
    }
    if (blur) {
        out.blur = blurScore(blurScan);
    }
    if (blockLoss) {
        out.blockLoss = blockLossScore(blockLossScan);
    }
}

size_t noScratch(uint32_t, uint32_t) { return 0; }

}  // namespace

const KernelGroup fastBlurGroup = {"blur", noScratch,
                                   [](const LumaView& frame, std::span<std::byte> scratch, SpatialValues& out) {
                                       runEdgeMetrics(frame, scratch, out, true, false);
                                   }};
const KernelGroup fastBlockLossGroup = {"block loss", blockLossScratchBytes,
                                        [](const LumaView& frame, std::span<std::byte> scratch, SpatialValues& out) {
                                            runEdgeMetrics(frame, scratch, out, false, true);
                                        }};
const KernelGroup fastEdgesGroup = {"blur and block loss", blockLossScratchBytes,
                                    [](const LumaView& frame, std::span<std::byte> scratch, SpatialValues& out) {
                                        runEdgeMetrics(frame, scratch, out, true, true);
                                    }};

}  // namespace nrvqa
#endif  // HWY_ONCE
