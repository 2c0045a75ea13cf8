// Seams on the 16-pixel grid: per horizontal grid line y = 16k, per 16-pixel segment, the score
// 2 |p(y) - p(y-1)| - |p(y-1) - p(y-2)| - |p(y+1) - p(y)| summed over the segment, less the
// allowance, and the best run of consecutive segments, as measures/gridSeam.cpp adds them; p is
// the picture itself (grid_seam) or its change from the frame before (grid_seam_change). Only the
// four rows around each grid line are read.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/gridSeam.cpp"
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

// The picture's own seams, from byte differences: per 8 pixels SumsOf8 adds each of the three
// steps, so a vector step scores lanes / 16 segments at once.
int64_t PictureSeamRun(const LumaView& frame) {
    const uint32_t lines = seamLines(frame.h);
    const size_t segments = frame.w / changeBlockSide;
    int64_t best = 0;
    for (uint32_t k = 1; k <= lines; ++k) {
        const uint8_t* r0 = frame.row(16 * k - 2);
        const uint8_t* r1 = frame.row(16 * k - 1);
        const uint8_t* r2 = frame.row(16 * k);
        const uint8_t* r3 = frame.row(16 * k + 1);
        int64_t run = 0;
        auto addSegment = [&](int64_t segment) {
            run = std::max<int64_t>(0, run + segment - 32 * seamAllowance);
            best = std::max(best, run);
        };
        size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
        const hn::ScalableTag<uint8_t> d8;
        const hn::Repartition<int64_t, decltype(d8)> d64;
        const size_t lanes = hn::Lanes(d8);
        alignas(64) int64_t scores[HWY_MAX_BYTES / 8];
        for (; x + lanes <= changeBlockSide * segments; x += lanes) {
            const auto p0 = hn::LoadU(d8, r0 + x);
            const auto p1 = hn::LoadU(d8, r1 + x);
            const auto p2 = hn::LoadU(d8, r2 + x);
            const auto p3 = hn::LoadU(d8, r3 + x);
            const auto across = hn::BitCast(d64, hn::SumsOf8(absDiffVector(p2, p1)));
            const auto beside = hn::Add(hn::BitCast(d64, hn::SumsOf8(absDiffVector(p1, p0))),
                                        hn::BitCast(d64, hn::SumsOf8(absDiffVector(p3, p2))));
            hn::Store(hn::Sub(hn::Add(across, across), beside), d64, scores);
            for (size_t i = 0; i < lanes / 8; i += 2) {
                addSegment(scores[i] + scores[i + 1]);
            }
        }
#endif
        for (; x < changeBlockSide * segments; x += changeBlockSide) {
            int64_t segment = 0;
            for (size_t c = x; c < x + changeBlockSide; ++c) {
                const int across = r2[c] > r1[c] ? r2[c] - r1[c] : r1[c] - r2[c];
                const int above = r1[c] > r0[c] ? r1[c] - r0[c] : r0[c] - r1[c];
                const int below = r3[c] > r2[c] ? r3[c] - r2[c] : r2[c] - r3[c];
                segment += 2 * across - above - below;
            }
            addSegment(segment);
        }
    }
    return best;
}

template <bool kChange>
int64_t SeamRunOf(const LumaView& current, const LumaView* previous) {
    // Up to 16 lanes: a segment is one vector or a whole number of them, summed within it.
    const hn::CappedTag<int16_t, changeBlockSide> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const size_t lanes = hn::Lanes(d16);
    const uint32_t lines = seamLines(current.h);
    const size_t segments = current.w / changeBlockSide;
    int64_t best = 0;
    for (uint32_t k = 1; k <= lines; ++k) {
        const uint32_t y = 16 * k;
        const uint8_t* a[4];
        const uint8_t* b[4] = {};
        for (uint32_t r = 0; r < 4; ++r) {
            a[r] = current.row(y - 2 + r);
            if (kChange) {
                b[r] = previous->row(y - 2 + r);
            }
        }
        auto at = [&](uint32_t r, size_t x) {
            const auto p = hn::PromoteTo(d16, hn::LoadU(d8, a[r] + x));
            return kChange ? hn::Sub(p, hn::PromoteTo(d16, hn::LoadU(d8, b[r] + x))) : p;
        };
        int64_t run = 0;
        for (size_t s = 0; s < segments; ++s) {
            // Each lane's score lies within +-1020, a segment's sum within +-16320.
            auto sum = hn::Zero(d16);
            for (size_t x = changeBlockSide * s; x < changeBlockSide * (s + 1); x += lanes) {
                const auto p0 = at(0, x);
                const auto p1 = at(1, x);
                const auto p2 = at(2, x);
                const auto p3 = at(3, x);
                const auto across = hn::Abs(hn::Sub(p2, p1));
                sum = hn::Add(sum, hn::Sub(hn::Add(across, across),
                                           hn::Add(hn::Abs(hn::Sub(p1, p0)), hn::Abs(hn::Sub(p3, p2)))));
            }
            const int64_t segment = hn::GetLane(hn::SumOfLanes(d16, sum));
            run = std::max<int64_t>(0, run + segment - 32 * seamAllowance);
            best = std::max(best, run);
        }
    }
    return best;
}

int64_t SeamRun(const LumaView& current, const LumaView* previous) {
    return previous != nullptr ? SeamRunOf<true>(current, previous) : PictureSeamRun(current);
}

}  // namespace HWY_NAMESPACE
}  // namespace nrvqa
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace nrvqa {

HWY_EXPORT(SeamRun);

int64_t vectorSeamRun(const LumaView& frame, const LumaView* previous) {
    return HWY_DYNAMIC_DISPATCH(SeamRun)(frame, previous);
}

const KernelGroup gridSeamGroup = {
    "gridSeam",
    [](uint32_t, uint32_t) -> size_t { return 0; },
    [](const LumaView& frame, std::span<std::byte>, SpatialValues& out) {
        out.gridSeam = seamOf(vectorSeamRun(frame, nullptr), frame.w / changeBlockSide, seamLines(frame.h));
    },
};

}  // namespace nrvqa
#endif
