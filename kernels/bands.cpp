// Letterbox and pillarbox: how far flat rows reach in from the top and bottom edges together,
// and identical neighbouring columns from the left edge. Both tests are exact byte equality and
// stop at the first difference, so ordinary pictures cost a few vectors of their first rows.
//
// A row is flat when every byte equals its first; column k equals column k + 1 over the frame
// when no row has a step there. The pillarbox count is thus the first column, over all rows, at
// which some row steps: each row only needs searching left of the smallest step found so far.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/bands.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "kernels/groups.h"

HWY_BEFORE_NAMESPACE();
namespace nrvqa {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

namespace {

// Every byte of the row equals the first.
bool rowFlat(const uint8_t* row, size_t w) {
    if (w < 2) {
        return true;
    }
    size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<uint8_t> d8;
    const size_t lanes = hn::Lanes(d8);
    const auto first = hn::Set(d8, row[0]);
    for (; x + lanes <= w; x += lanes) {
        if (!hn::AllTrue(d8, hn::Eq(hn::LoadU(d8, row + x), first))) {
            return false;
        }
    }
#endif
    for (; x < w; ++x) {
        if (row[x] != row[0]) {
            return false;
        }
    }
    return true;
}

// The first x < limit with row[x] != row[x + 1], else limit; row[limit] is readable.
size_t firstStep(const uint8_t* row, size_t limit) {
    size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<uint8_t> d8;
    const size_t lanes = hn::Lanes(d8);
    for (; x + lanes <= limit; x += lanes) {
        const intptr_t step = hn::FindFirstTrue(d8, hn::Ne(hn::LoadU(d8, row + x), hn::LoadU(d8, row + x + 1)));
        if (step >= 0) {
            return x + static_cast<size_t>(step);
        }
    }
#endif
    for (; x < limit; ++x) {
        if (row[x] != row[x + 1]) {
            return x;
        }
    }
    return limit;
}

}  // namespace

void BandsPass(const LumaView& frame, SpatialValues& out) {
    const uint32_t w = frame.w;
    const uint32_t h = frame.h;

    const uint32_t rowPairs = h / 2;
    uint32_t flatPairs = 0;
    while (flatPairs < rowPairs && rowFlat(frame.row(flatPairs), w) && rowFlat(frame.row(h - 1 - flatPairs), w)) {
        ++flatPairs;
    }
    // Under two rows there is no pair: 0 / 0 gives NaN.
    out.letterbox = static_cast<double>(flatPairs) / static_cast<double>(rowPairs);

    const uint32_t columnPairs = w / 2;
    size_t sameColumns = columnPairs;
    // A one-row frame compares no rows: every column counts as identical.
    for (uint32_t y = 0; h > 1 && y < h && sameColumns > 0; ++y) {
        sameColumns = firstStep(frame.row(y), sameColumns);
    }
    out.pillarbox = static_cast<double>(sameColumns) / static_cast<double>(columnPairs);
}

}  // namespace HWY_NAMESPACE
}  // namespace nrvqa
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace nrvqa {

HWY_EXPORT(BandsPass);

const KernelGroup bandsGroup = {
    "bands",
    [](uint32_t, uint32_t) -> size_t { return 0; },
    [](const LumaView& frame, std::span<std::byte>, SpatialValues& out) { HWY_DYNAMIC_DISPATCH(BandsPass)(frame, out); },
};

}  // namespace nrvqa
#endif
