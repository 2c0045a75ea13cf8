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

template <bool kChange>
int64_t SeamRunOf(const LumaView& current, const LumaView* previous) {
    const uint32_t lines = seamLines(current.h);
    const size_t width = changeBlockSide * (current.w / changeBlockSide);
    int64_t best = 0;
#if HWY_TARGET != HWY_SCALAR
    const D16 d16;
    const size_t lanes = hn::Lanes(d16);
    alignas(64) int16_t scores[HWY_MAX_BYTES / 2];
#endif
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
        int64_t run = 0;
        int64_t segment = 0;
        auto addPixel = [&](size_t x, int64_t score) {
            segment += score;
            if (x % changeBlockSide == changeBlockSide - 1) {
                run = std::max<int64_t>(0, run + segment - 32 * seamAllowance);
                best = std::max(best, run);
                segment = 0;
            }
        };
        size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
        auto at = [&](uint32_t r, size_t col) {
            return kChange ? hn::Sub(widened(a[r] + col), widened(b[r] + col)) : widened(a[r] + col);
        };
        for (; x + lanes <= width; x += lanes) {
            const auto p0 = at(0, x);
            const auto p1 = at(1, x);
            const auto p2 = at(2, x);
            const auto p3 = at(3, x);
            const auto across = hn::Abs(hn::Sub(p2, p1));
            const auto score =
                hn::Sub(hn::Add(across, across), hn::Add(hn::Abs(hn::Sub(p1, p0)), hn::Abs(hn::Sub(p3, p2))));
            hn::Store(score, d16, scores);
            for (size_t i = 0; i < lanes; ++i) {
                addPixel(x + i, scores[i]);
            }
        }
#endif
        auto pixel = [&](uint32_t r, size_t col) { return kChange ? a[r][col] - b[r][col] : int{a[r][col]}; };
        for (; x < width; ++x) {
            const int p0 = pixel(0, x);
            const int p1 = pixel(1, x);
            const int p2 = pixel(2, x);
            const int p3 = pixel(3, x);
            const int across = p2 > p1 ? p2 - p1 : p1 - p2;
            const int above = p1 > p0 ? p1 - p0 : p0 - p1;
            const int below = p3 > p2 ? p3 - p2 : p2 - p3;
            addPixel(x, 2 * across - above - below);
        }
    }
    return best;
}

int64_t SeamRun(const LumaView& current, const LumaView* previous) {
    return previous != nullptr ? SeamRunOf<true>(current, previous) : SeamRunOf<false>(current, nullptr);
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
