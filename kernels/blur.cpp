// Blur without work images: the reference (analyzer/blur.cpp) builds the block deviations, the
// difference images Gx, Gy and the energy Q = Gx^2 at full size, then scans the interior. Here
// the scan reads three rows of the frame and nothing else, after these equivalences:
//
// - Strength. T = (S / (w h)) * 16 is finite and non-negative, and Q is an integer, so
//   double(Q) > T holds exactly when Q > floor(T); Q = |Gx|^2, so exactly when
//   |Gx| > isqrt(floor(T)) =: stepLimit, a byte compare (nothing is strong when stepLimit >= 255).
// - Peaks. The comparisons of Q with its neighbours are comparisons of squares of non-negative
//   integers, which order as the integers themselves: the peak test compares |Gx| of the pixel
//   and its four neighbours (0 in row 0 and column 0, as the reference's images hold), and
//   |Gx| with |Gy| as the reference does.
// - Walks. A walk goes on while s * Gx > v, v = deviation * 2^-10. A 16 x 16 block's sample
//   deviation of bytes is at most sqrt(256 * 127.5^2 / 255) < 128, and never NaN (the sum of
//   squares minus sum^2 / 256 is exact in double and not negative), so v lies in [0, 0.125] and,
//   s * Gx being an integer, the test is s * Gx >= 1: the deviations cannot change the score and
//   are not computed. A walk is the part of the maximal run of steps of the edge's direction,
//   within the columns 2 ... w - 2, that lies on its side of the pixel.
// - Runs are remembered per direction, so every step of a row is followed at most twice however
//   many edge pixels share a run (the reference walks every run anew for each of them).
// - Counters. The edge count and the width total are unsigned 32-bit sums that wrap, read as
//   signed at the end, as the reference's are.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/blur.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "kernels/edges.h"
#include "kernels/groups.h"

HWY_BEFORE_NAMESPACE();
namespace nrvqa {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// |a - b| of bytes.
template <class V>
V absoluteDifference(V a, V b) {
    return hn::Or(hn::SaturatedSub(a, b), hn::SaturatedSub(b, a));
}

inline uint32_t absoluteDifference(uint8_t a, uint8_t b) { return a > b ? a - b : b - a; }

// The walks of the edge pixels of one row, from left to right.
class RowWalker {
public:
    RowWalker(const uint8_t* row, uint32_t w) : row_(row), lastColumn_(w - 2) {}

    // R + L of the edge pixel in column x (1 <= x <= w - 2).
    uint32_t width(uint32_t x) {
        const bool rising = !(row_[x] < row_[x - 1] || row_[x + 1] < row_[x]);
        Run& run = runs_[rising ? 1 : 0];
        uint32_t total = 0;
        if (follows(x, rising)) {
            find(run, x, rising);
            total += x - run.first + 1;
        }
        if (follows(x + 1, rising)) {
            find(run, x + 1, rising);
            total += run.last - x;
        }
        return total;
    }

private:
    struct Run {
        uint32_t first = 1;  // empty
        uint32_t last = 0;
    };

    // Whether a walk may count the step into column j: 2 <= j <= w - 2, in the edge's direction.
    bool follows(uint32_t j, bool rising) const {
        if (j < 2 || j > lastColumn_) {
            return false;
        }
        return rising ? row_[j] > row_[j - 1] : row_[j] < row_[j - 1];
    }

    // Makes `run` the maximal run of followed steps that holds column j (followed).
    void find(Run& run, uint32_t j, bool rising) {
        if (run.first <= j && j <= run.last) {
            return;
        }
        run.first = j;
        while (follows(run.first - 1, rising)) {
            --run.first;
        }
        run.last = j;
        while (follows(run.last + 1, rising)) {
            ++run.last;
        }
    }

    const uint8_t* row_;
    uint32_t lastColumn_;
    Run runs_[2];  // falling, rising
};

// The strength and peak tests of the pixel in column x (1 <= x <= w - 2) of `row`.
inline bool isEdgePixel(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint32_t x, uint32_t stepLimit,
                 bool aboveIsRowZero) {
    const uint32_t step = absoluteDifference(row[x], row[x - 1]);
    if (step <= stepLimit) {
        return false;
    }
    const uint32_t left = x >= 2 ? absoluteDifference(row[x - 1], row[x - 2]) : 0;
    const uint32_t right = absoluteDifference(row[x + 1], row[x]);
    const uint32_t up = aboveIsRowZero ? 0 : absoluteDifference(above[x], above[x - 1]);
    const uint32_t down = absoluteDifference(below[x], below[x - 1]);
    const uint32_t vertical = absoluteDifference(row[x], above[x]);
    return (left <= step && step > right && step >= vertical) || (up <= step && step > down);
}

#if HWY_TARGET != HWY_BASELINE_SCALAR
// The edge pixels among the columns x ... x + lanes - 1 (2 <= x, x + lanes <= w - 1) that `kept`
// selects.
template <class D>
HWY_INLINE hn::Mask<D> edgePixels(D d8, const uint8_t* above, const uint8_t* row, const uint8_t* below, uint32_t x,
                                  hn::Vec<D> limit, bool aboveIsRowZero, hn::Mask<D> kept) {
    const auto here = hn::LoadU(d8, row + x);
    const auto previous = hn::LoadU(d8, row + x - 1);
    const auto step = absoluteDifference(here, previous);
    const auto strong = hn::And(kept, hn::Gt(step, limit));
    if (hn::AllFalse(d8, strong)) {
        return strong;
    }
    const auto left = absoluteDifference(previous, hn::LoadU(d8, row + x - 2));
    const auto right = absoluteDifference(hn::LoadU(d8, row + x + 1), here);
    const auto aboveHere = hn::LoadU(d8, above + x);
    const auto up = aboveIsRowZero ? hn::Zero(d8) : absoluteDifference(aboveHere, hn::LoadU(d8, above + x - 1));
    const auto down = absoluteDifference(hn::LoadU(d8, below + x), hn::LoadU(d8, below + x - 1));
    const auto vertical = absoluteDifference(here, aboveHere);
    // not (left > step) and not (vertical > step) and step > right
    const auto horizontalPeak = hn::AndNot(hn::Gt(left, step), hn::AndNot(hn::Gt(vertical, step), hn::Gt(step, right)));
    const auto verticalPeak = hn::AndNot(hn::Gt(up, step), hn::Gt(step, down));
    return hn::And(strong, hn::Or(horizontalPeak, verticalPeak));
}
#endif

void scanRow(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint32_t w, uint32_t stepLimit,
             bool aboveIsRowZero, BlurScan& scan) {
    RowWalker walker(row, w);
    auto count = [&](uint32_t x) {
        scan.edges += 1;
        scan.widths += walker.width(x);
    };

    if (isEdgePixel(above, row, below, 1, stepLimit, aboveIsRowZero)) {
        count(1);
    }
    uint32_t x = 2;
#if HWY_TARGET != HWY_BASELINE_SCALAR  // the portable fallback runs the plain loop below
    // Columns x ... x + lanes - 1 at once, from x = 2 (the left neighbour's step reads x - 2)
    // while the right neighbours x + 1 ... x + lanes lie inside the row; the last columns
    // through one more vector that ends at w - 2, its columns before x left out.
    const hn::ScalableTag<uint8_t> d8;
    const size_t lanes = hn::Lanes(d8);
    const auto limit = hn::Set(d8, static_cast<uint8_t>(stepLimit));
    auto countAll = [&](hn::Mask<decltype(d8)> edges, uint32_t from) {
        uint8_t bits[HWY_MAX_BYTES / 8];
        const size_t bytes = hn::StoreMaskBits(d8, edges, bits);
        for (size_t i = 0; i < bytes; ++i) {
            for (uint32_t byte = bits[i]; byte != 0; byte &= byte - 1) {
                count(from + static_cast<uint32_t>(8 * i) + static_cast<uint32_t>(std::countr_zero(byte)));
            }
        }
    };
    if (w >= lanes + 3) {
        const auto all = hn::FirstN(d8, lanes);
        for (; x + lanes <= w - 1; x += static_cast<uint32_t>(lanes)) {
            const auto edges = edgePixels(d8, above, row, below, x, limit, aboveIsRowZero, all);
            if (!hn::AllFalse(d8, edges)) {
                countAll(edges, x);
            }
        }
        if (x <= w - 2) {
            const uint32_t last = w - 1 - static_cast<uint32_t>(lanes);
            countAll(edgePixels(d8, above, row, below, last, limit, aboveIsRowZero, hn::Not(hn::FirstN(d8, x - last))),
                     last);
            x = w - 1;
        }
    }
#endif
    for (; x <= w - 2; ++x) {
        if (isEdgePixel(above, row, below, x, stepLimit, aboveIsRowZero)) {
            count(x);
        }
    }
}

void ScanBlurRows(const LumaView& frame, BlurScan& scan, uint32_t yBegin, uint32_t yEnd) {
    if (frame.w < 3 || frame.h < 3 || scan.stepLimit >= 255) {
        return;
    }
    for (uint32_t y = std::max(yBegin, 1u); y < std::min(yEnd, frame.h - 1); ++y) {
        scanRow(frame.row(y - 1), frame.row(y), frame.row(y + 1), frame.w, scan.stepLimit, y == 1, scan);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace nrvqa
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace nrvqa {

HWY_EXPORT(ScanBlurRows);

void scanBlurRows(const LumaView& frame, BlurScan& scan, uint32_t yBegin, uint32_t yEnd) {
    HWY_DYNAMIC_DISPATCH(ScanBlurRows)(frame, scan, yBegin, yEnd);
}

BlurScan startBlur(const LumaView& frame, uint64_t horizontalSquares) {
    BlurScan scan;
    const uint64_t pixelCount = static_cast<uint64_t>(frame.w) * frame.h;
    if (pixelCount == 0) {
        return scan;
    }
    const double threshold = (static_cast<double>(horizontalSquares) / static_cast<double>(pixelCount)) * 16;
    // floor(T) is below 2^21, exact as a double, and so is its integer square root r: with
    // r^2 <= n < (r + 1)^2, (r + 1) - sqrt(n) >= 1 / (2 (r + 1)), far more than half a unit in
    // the last place of r + 1, so the correctly rounded sqrt stays below r + 1 and truncates to r.
    const double floorThreshold = std::floor(threshold);
    const double root = std::floor(std::sqrt(floorThreshold));
    scan.stepLimit = static_cast<uint32_t>(std::min(root, 255.0));
    return scan;
}

double blurScore(const BlurScan& scan) {
    const int32_t edges = static_cast<int32_t>(scan.edges);
    const int32_t widths = static_cast<int32_t>(scan.widths);
    if (widths == 0) {
        return 0.0;
    }
    return static_cast<double>(widths) / static_cast<double>(edges);
}

}  // namespace nrvqa
#endif  // HWY_ONCE
