// The active picture area and the levels of the frame (measures/activeArea.cpp, levels.cpp) in one
// group. The bars come first: the sums of the rows from the top and the bottom and of the columns
// from the left and the right, each side stopping at its first line that is no bar, so that a
// frame without bars costs a row at each end and a vector's width of columns at each side. Then
// one pass over the frame, 8-row band by 8-row band, adds up its pixels, counts its dark and
// clipped-white pixels and forms the sum of every whole 8 x 8 block, whose levels inside the
// active area give the percentiles.
//
// Every quantity is an integer sum or count, exact in 64 bits, so the vector code may split and
// order it freely; the mean and the shares are one division each, as in the reference.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/picture.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <limits>

#include "kernels/groups.h"
#include "measures/measures.h"

#include "kernels/vectorRows-inl.h"

HWY_BEFORE_NAMESPACE();
namespace nrvqa {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

namespace {

// ---- Bars --------------------------------------------------------------------------------------

bool rowIsBar(const LumaView& frame, uint32_t y) {
    return sumOfPixels(frame.row(y), frame.w) <= uint64_t{barLimit} * frame.w;
}

// The sums over the rows top .. bottom - 1 of the columns x .. x + n - 1, into sums[0 .. n - 1]:
// a whole vector of columns at once where n is the vector's width, else one by one.
void columnSums(const LumaView& frame, uint32_t top, uint32_t bottom, uint32_t x, size_t n, uint64_t* sums) {
    std::fill_n(sums, n, 0);
#if HWY_TARGET != HWY_SCALAR
    const D8 d8;
    const D16 d16;
    const size_t lanes = hn::Lanes(d8);
    if (n == lanes) {
        const size_t half = lanes / 2;
        int16_t parts[HWY_MAX_BYTES];
        // A 16-bit lane takes 128 rows of 255: 32640.
        for (uint32_t first = top; first < bottom; first += 128) {
            auto low = hn::Zero(d16);
            auto high = hn::Zero(d16);
            for (uint32_t y = first; y < std::min(bottom, first + 128); ++y) {
                const uint8_t* p = frame.row(y) + x;
                low = hn::Add(low, widened(p));
                high = hn::Add(high, widened(p + half));
            }
            hn::StoreU(low, d16, parts);
            hn::StoreU(high, d16, parts + half);
            for (size_t i = 0; i < lanes; ++i) {
                sums[i] += static_cast<uint64_t>(parts[i]);
            }
        }
        return;
    }
#endif
    for (uint32_t y = top; y < bottom; ++y) {
        const uint8_t* p = frame.row(y) + x;
        for (size_t i = 0; i < n; ++i) {
            sums[i] += p[i];
        }
    }
}

// The columns at the left (fromLeft) or right edge that are bars over the rows top .. bottom - 1.
uint32_t barColumns(const LumaView& frame, uint32_t top, uint32_t bottom, bool fromLeft) {
    const uint32_t w = frame.w;
    const uint64_t limit = uint64_t{barLimit} * (bottom - top);
#if HWY_TARGET != HWY_SCALAR
    const size_t lanes = hn::Lanes(D8());
#else
    const size_t lanes = 1;
#endif
    uint64_t sums[HWY_MAX_BYTES];
    uint32_t bars = 0;
    while (bars < w) {
        const uint32_t remaining = w - bars;  // columns not yet examined
        const size_t n = remaining >= lanes ? lanes : 1;
        const uint32_t x = fromLeft ? bars : remaining - static_cast<uint32_t>(n);
        columnSums(frame, top, bottom, x, n, sums);
        for (size_t i = 0; i < n; ++i) {
            if (sums[fromLeft ? i : n - 1 - i] > limit) {
                return bars;
            }
            ++bars;
        }
    }
    return bars;
}

PictureArea activeAreaOf(const LumaView& frame) {
    const uint32_t w = frame.w;
    const uint32_t h = frame.h;
    uint32_t top = 0;
    while (top < h && rowIsBar(frame, top)) {
        ++top;
    }
    if (top == h) {
        return PictureArea{};
    }
    uint32_t bottom = h;
    while (rowIsBar(frame, bottom - 1)) {
        --bottom;
    }
    const uint32_t left = barColumns(frame, top, bottom, true);
    if (left == w) {
        return PictureArea{};
    }
    const uint32_t right = w - barColumns(frame, top, bottom, false);
    return PictureArea{left, top, right - left, bottom - top};
}

// ---- Levels ------------------------------------------------------------------------------------

struct LevelCounts {
    uint64_t sum = 0;
    uint64_t dark = 0;
    uint64_t bright = 0;

    void add(uint8_t p) {
        sum += p;
        dark += p <= blackLevel ? 1 : 0;
        bright += p >= whiteLevel ? 1 : 0;
    }
};

#if HWY_TARGET != HWY_SCALAR
// Vector accumulators of the level counts: the pixel sums in 64-bit lanes, the dark and bright
// counts in bytes that `flush` empties into 64-bit lanes before they wrap.
struct LevelVectors {
    hn::Vec<D64> sum = hn::Zero(D64());
    hn::Vec<D8> dark = hn::Zero(D8());
    hn::Vec<D8> bright = hn::Zero(D8());
    hn::Vec<D64> darkTotal = hn::Zero(D64());
    hn::Vec<D64> brightTotal = hn::Zero(D64());

    // Counts v and returns its sums of 8.
    HWY_INLINE hn::Vec<D64> count(hn::Vec<D8> v) {
        const D8 d8;
        const auto zero = hn::Zero(d8);
        // A byte mask (0xFF for 1) is taken away.
        dark = hn::Sub(dark, hn::VecFromMask(d8, hn::Eq(hn::SaturatedSub(v, hn::Set(d8, static_cast<uint8_t>(blackLevel))), zero)));
        bright = hn::Sub(bright, hn::VecFromMask(d8, hn::Eq(hn::SaturatedSub(hn::Set(d8, static_cast<uint8_t>(whiteLevel)), v), zero)));
        return hn::SumsOf8(v);
    }
    HWY_INLINE void flush() {
        darkTotal = hn::Add(darkTotal, hn::SumsOf8(dark));
        brightTotal = hn::Add(brightTotal, hn::SumsOf8(bright));
        dark = hn::Zero(D8());
        bright = hn::Zero(D8());
    }
    // Adds the totals into `counts` (after a flush).
    void into(LevelCounts& counts) const {
        const D64 d64;
        counts.sum += hn::GetLane(hn::SumOfLanes(d64, sum));
        counts.dark += hn::GetLane(hn::SumOfLanes(d64, darkTotal));
        counts.bright += hn::GetLane(hn::SumOfLanes(d64, brightTotal));
    }
};
#endif

// The n pixels at p into `counts`.
void addRow(const uint8_t* p, size_t n, LevelCounts& counts) {
    size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    const D8 d8;
    LevelVectors vectors{};
    x = inRounds(
        0, n, hn::Lanes(d8), 255,
        [&](size_t at) HWY_ATTR { vectors.sum = hn::Add(vectors.sum, vectors.count(hn::LoadU(d8, p + at))); },
        [&]() HWY_ATTR { vectors.flush(); });
    vectors.into(counts);
#endif
    for (; x < n; ++x) {
        counts.add(p[x]);
    }
}

// The 8 rows of a band with `blocks` whole blocks into `counts`, and each block's pixel sum into
// sums[0 .. blocks - 1].
void addBand(const uint8_t* const* rows, size_t blocks, size_t w, uint64_t* sums, LevelCounts& counts) {
    size_t x = 0;
    const size_t end = 8 * blocks;
#if HWY_TARGET != HWY_SCALAR
    const D8 d8;
    const D64 d64;
    const size_t lanes = hn::Lanes(d8);
    LevelVectors vectors{};
    for (; x + lanes <= end; x += lanes) {
        auto s = hn::Zero(d64);
        for (size_t r = 0; r < 8; ++r) {
            s = hn::Add(s, vectors.count(hn::LoadU(d8, rows[r] + x)));
        }
        // Eight counts a byte: emptied every column of vectors.
        vectors.flush();
        hn::StoreU(s, d64, sums + x / 8);
        vectors.sum = hn::Add(vectors.sum, s);
    }
    vectors.into(counts);
#endif
    for (size_t k = x / 8; k < blocks; ++k) {
        LevelCounts block;
        for (size_t r = 0; r < 8; ++r) {
            for (size_t c = 8 * k; c < 8 * k + 8; ++c) {
                block.add(rows[r][c]);
            }
        }
        sums[k] = block.sum;
        counts.sum += block.sum;
        counts.dark += block.dark;
        counts.bright += block.bright;
    }
    for (size_t r = 0; r < 8; ++r) {
        addRow(rows[r] + end, w - end, counts);
    }
}

}  // namespace

void PicturePass(const LumaView& frame, uint64_t* blockSums, SpatialValues& out) {
    const uint32_t w = frame.w;
    const uint32_t h = frame.h;
    const PictureArea area = activeAreaOf(frame);
    out.activeX = area.x;
    out.activeY = area.y;
    out.activeWidth = area.w;
    out.activeHeight = area.h;
    out.letterboxBars = barShare(area.y, area.h, h, area.empty());
    out.pillarboxBars = barShare(area.x, area.w, w, area.empty());

    // The blocks of the active area on the grid: columns firstBlock .. firstBlock + blocksAcross
    // - 1 of the bands firstBand .. firstBand + bandsDown - 1.
    const PictureArea grid = onBlockGrid(area, w, h);
    const size_t firstBlock = grid.x / 8;
    const size_t blocksAcross = grid.w / 8;
    const size_t firstBand = grid.y / 8;
    const size_t bandsDown = grid.h / 8;
    uint64_t histogram[256] = {};

    const size_t gridW = w / 8;
    LevelCounts counts;
    uint32_t y = 0;
    for (; y + 8 <= h; y += 8) {
        const uint8_t* rows[8];
        for (uint32_t r = 0; r < 8; ++r) {
            rows[r] = frame.row(y + r);
        }
        addBand(rows, gridW, w, blockSums, counts);
        const size_t band = y / 8;
        if (band >= firstBand && band < firstBand + bandsDown) {
            for (size_t k = firstBlock; k < firstBlock + blocksAcross; ++k) {
                ++histogram[blockSums[k] / 64];
            }
        }
    }
    for (; y < h; ++y) {
        addRow(frame.row(y), w, counts);
    }

    const double pixels = static_cast<double>(static_cast<uint64_t>(w) * h);
    out.lumaMean = static_cast<double>(counts.sum) / pixels;
    out.darkShare = static_cast<double>(counts.dark) / pixels;
    out.brightShare = static_cast<double>(counts.bright) / pixels;
    const uint64_t blocks = static_cast<uint64_t>(blocksAcross) * bandsDown;
    if (blocks == 0) {
        out.lumaLow = std::numeric_limits<double>::quiet_NaN();
        out.lumaHigh = std::numeric_limits<double>::quiet_NaN();
    } else {
        out.lumaLow = blockLevelPercentile(histogram, blocks, lowPercentile);
        out.lumaHigh = blockLevelPercentile(histogram, blocks, highPercentile);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace nrvqa
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace nrvqa {

HWY_EXPORT(PicturePass);

const KernelGroup pictureGroup = {
    "active area and levels",
    [](uint32_t w, uint32_t) { return static_cast<size_t>(w / 8) * sizeof(uint64_t); },
    [](const LumaView& frame, std::span<std::byte> scratch, SpatialValues& out) {
        HWY_DYNAMIC_DISPATCH(PicturePass)(frame, reinterpret_cast<uint64_t*>(scratch.data()), out);
    },
};

}  // namespace nrvqa
#endif
