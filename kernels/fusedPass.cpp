// The fused statistics pass: one walk down the frame, 8-row band by 8-row band, computing every
// per-pixel sum that blockiness, spatial activity, contrast, blackout, exposure, interlace, noise
// and slice need, followed by the short finishing of each metric in the reference's order.
//
// Almost every per-pixel quantity is an integer (absolute differences, Sobel energies, pixel and
// square sums, comb and repeat counts), and every total stays below 2^53, so the sums may be
// formed in any order, width or split and still give the reference's doubles bit for bit. The
// only order-bound fractional work, the residual statistics of noise, is in noise.cpp.
//
// The block statistics group runs the pass with blocksOnly: only the block and boundary sums and
// the noise stage, for blockiness and noise; its other values are then meaningless.
//
// Per band the pass reads the band's rows, the row below (Sobel), the two rows above a block
// boundary (blockiness) and the rows 16 further down (slice); its scratch holds one band's block
// sums, one code per 8 x 8 block for noise and one counter per boundary or 16-row band.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/fusedPass.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>

#include "kernels/groups.h"
#include "kernels/fusedPassParts.h"

#include "kernels/vectorRows-inl.h"

HWY_BEFORE_NAMESPACE();
namespace nrvqa {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

namespace {

// ---- Row operations ----------------------------------------------------------------------------

// The Sobel energy row by row from each row's horizontal parts, formed once per row: with
// H = p[x+1] - p[x-1] and S = p[x-1] + 2 p[x] + p[x+1] (pixels x = 1 .. w - 2, at index x - 1),
// and T_y = H_y + H_(y+1), the responses of row y are gx = T_(y-1) + T_y and gy = S_(y+1) - S_(y-1).
struct SobelRows {
    int16_t* lastAcross;  // H of the newest row
    int16_t* pairs[2];    // T_y in pairs[y % 2]
    int16_t* smooth[3];   // S_y in smooth[y % 3]
    size_t n;             // w - 2
};

// H and S of row p.
void sobelParts(const uint8_t* p, size_t n, int16_t* across, int16_t* smooth) {
    size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    const D16 d16;
    const size_t lanes = hn::Lanes(d16);
    for (; i + lanes <= n; i += lanes) {
        const auto left = widened(p + i);
        const auto right = widened(p + i + 2);
        const auto centre = widened(p + i + 1);
        hn::StoreU(hn::Sub(right, left), d16, across + i);
        hn::StoreU(hn::Add(hn::Add(left, right), hn::Add(centre, centre)), d16, smooth + i);
    }
#endif
    for (; i < n; ++i) {
        across[i] = static_cast<int16_t>(p[i + 2] - p[i]);
        smooth[i] = static_cast<int16_t>(p[i] + 2 * p[i + 1] + p[i + 2]);
    }
}

// The parts of rows 0 and 1.
void sobelStart(const uint8_t* row0, const uint8_t* row1, SobelRows& rows) {
    sobelParts(row0, rows.n, rows.pairs[0], rows.smooth[0]);
    sobelParts(row1, rows.n, rows.lastAcross, rows.smooth[1]);
    for (size_t i = 0; i < rows.n; ++i) {
        rows.pairs[0][i] = static_cast<int16_t>(rows.pairs[0][i] + rows.lastAcross[i]);
    }
}

// The energy gx^2 + gy^2 of row y (1 <= y <= h - 2) between the rows `above` and `below`, forming
// the parts of row y + 1. Pixels past the last whole vector take their responses from the rows
// directly and leave no parts.
uint64_t sobelEnergy(const uint8_t* above, const uint8_t* row, const uint8_t* below, size_t y, SobelRows& rows) {
    uint64_t total = 0;
    size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    int16_t* last = rows.lastAcross;
    const int16_t* pairAbove = rows.pairs[(y - 1) % 2];
    int16_t* pair = rows.pairs[y % 2];
    const int16_t* smoothAbove = rows.smooth[(y - 1) % 3];
    int16_t* smoothBelow = rows.smooth[(y + 1) % 3];
    const D16 d16;
    const D32 d32;
    auto xEven = hn::Zero(d32);
    auto xOdd = hn::Zero(d32);
    auto yEven = hn::Zero(d32);
    auto yOdd = hn::Zero(d32);
    // A 32-bit lane of each gains at most 2 * 1020^2 per step.
    i = inRounds(
        0, rows.n, hn::Lanes(d16), 512,
        [&](size_t at) HWY_ATTR {
            const auto left = widened(below + at);
            const auto right = widened(below + at + 2);
            const auto centre = widened(below + at + 1);
            const auto across = hn::Sub(right, left);
            const auto smooth = hn::Add(hn::Add(left, right), hn::Add(centre, centre));
            const auto t = hn::Add(hn::LoadU(d16, last + at), across);
            hn::StoreU(across, d16, last + at);
            hn::StoreU(t, d16, pair + at);
            hn::StoreU(smooth, d16, smoothBelow + at);
            const auto gx = hn::Add(hn::LoadU(d16, pairAbove + at), t);
            const auto gy = hn::Sub(smooth, hn::LoadU(d16, smoothAbove + at));
            xEven = hn::ReorderWidenMulAccumulate(d32, gx, gx, xEven, xOdd);
            yEven = hn::ReorderWidenMulAccumulate(d32, gy, gy, yEven, yOdd);
        },
        [&]() HWY_ATTR {
            total += sumOfLanes(hn::RearrangeToOddPlusEven(xEven, xOdd)) + sumOfLanes(hn::RearrangeToOddPlusEven(yEven, yOdd));
            xEven = hn::Zero(d32);
            xOdd = hn::Zero(d32);
            yEven = hn::Zero(d32);
            yOdd = hn::Zero(d32);
        });
#else
    (void)y;
#endif
    for (size_t x = i + 1; x <= rows.n; ++x) {
        const int32_t gx = (above[x + 1] + 2 * row[x + 1] + below[x + 1]) - (above[x - 1] + 2 * row[x - 1] + below[x - 1]);
        const int32_t gy = (below[x - 1] + 2 * below[x] + below[x + 1]) - (above[x - 1] + 2 * above[x] + above[x + 1]);
        total += static_cast<uint64_t>(gx * gx + gy * gy);
    }
    return total;
}

// Slice's repeats of one row: into `vertical` the pixels equal to the pixel of `below` (16 rows
// down), into `horizontal` those of the first w - 16 equal to the pixel 16 columns right.
void addRepeats(const uint8_t* row, const uint8_t* below, size_t w, uint32_t& vertical, uint32_t& horizontal) {
    const size_t pairs = w - SLICE_BLOCKSIZE;
    size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    const D8 d8;
    ByteSum<255, EqualBytes> down{};
    ByteSum<255, EqualBytes> across{};
    x = inRounds(
        0, pairs, hn::Lanes(d8), 255,
        [&](size_t at) HWY_ATTR {
            const auto p = hn::LoadU(d8, row + at);
            down.add(p, hn::LoadU(d8, below + at));
            across.add(p, hn::LoadU(d8, row + at + SLICE_BLOCKSIZE));
        },
        [&]() HWY_ATTR {
            down.flush();
            across.flush();
        });
    vertical += static_cast<uint32_t>(down.total());
    horizontal += static_cast<uint32_t>(across.total());
#endif
    for (size_t c = x; c < pairs; ++c) {
        horizontal += row[c] == row[c + SLICE_BLOCKSIZE] ? 1 : 0;
    }
    vertical += static_cast<uint32_t>(countEqual(row + x, below + x, w - x));
}

// Down, up, down or up, down, up.
inline bool zigZags(uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3) {
    return (s0 > s1 && s1 < s2 && s2 > s3) || (s0 < s1 && s1 > s2 && s2 < s3);
}

// The combed 4 x 4 blocks of the four rows r[0..3]: blocks 0 .. blocks - 1.
uint64_t combedBlocks(const uint8_t* const* r, size_t blocks) {
    uint64_t total = 0;
    size_t x = 0;
    const size_t end = 4 * blocks;
#if HWY_TARGET != HWY_SCALAR
    const D8 d8;
    const hn::Repartition<uint32_t, D8> d32;  // one lane per 4 x 4 block
    const size_t lanes = hn::Lanes(d8);
    const auto zero = hn::Zero(d8);
    auto counts = hn::Zero(d32);
    for (; x + lanes <= end; x += lanes) {
        const auto s0 = hn::LoadU(d8, r[0] + x);
        const auto s1 = hn::LoadU(d8, r[1] + x);
        const auto s2 = hn::LoadU(d8, r[2] + x);
        const auto s3 = hn::LoadU(d8, r[3] + x);
        // Non-zero exactly where each comparison of the pattern holds.
        const auto down = hn::Min(hn::Min(hn::SaturatedSub(s0, s1), hn::SaturatedSub(s2, s1)), hn::SaturatedSub(s2, s3));
        const auto up = hn::Min(hn::Min(hn::SaturatedSub(s1, s0), hn::SaturatedSub(s1, s2)), hn::SaturatedSub(s3, s2));
        const auto straight = hn::BitCast(d32, hn::VecFromMask(d8, hn::Eq(hn::Or(down, up), zero)));
        counts = hn::Sub(counts, hn::VecFromMask(d32, hn::Eq(straight, hn::Zero(d32))));
    }
    total = hn::GetLane(hn::SumOfLanes(D64(), pairsToWide(hn::BitCast(D32(), counts))));
#endif
    for (; x < end; x += 4) {
        bool all = true;
        for (size_t c = x; c < x + 4 && all; ++c) {
            all = zigZags(r[0][c], r[1][c], r[2][c], r[3][c]);
        }
        total += all ? 1 : 0;
    }
    return total;
}

// The part of `count` rows of the vertical blockiness boundaries k = 8, 16, ..., 8 * boundaries:
// into pairs[j] (boundary k = 8 (j + 1)) adds the sum of |p[k-1] - p[k-2]| in the low and of
// |p[k-1] - p[k]| in the high 32 bits.
void addBoundaryColumns(const uint8_t* const* rows, size_t count, size_t boundaries, uint64_t* pairs) {
    size_t j = 0;
#if HWY_TARGET != HWY_SCALAR
    const D8 d8;
    const D64 d64;
    const size_t lanes = hn::Lanes(d64);
    // Lane i starts at column k - 1 of its boundary: of the absolute steps there, byte 0 is
    // |p[k-1] - p[k-2]| and byte 1 |p[k] - p[k-1]|; they move to bytes 0 and 4.
    alignas(16) static constexpr uint8_t spread[16] = {0, 0x80, 0x80, 0x80, 1, 0x80, 0x80, 0x80,
                                                        8, 0x80, 0x80, 0x80, 9, 0x80, 0x80, 0x80};
    const auto toHalves = hn::LoadDup128(d8, spread);
    for (; j + lanes <= boundaries; j += lanes) {
        auto sums = hn::Zero(d64);
        for (size_t r = 0; r < count; ++r) {
            const uint8_t* at = rows[r] + 8 * (j + 1) - 1;
            const auto steps = absDiffVector(hn::LoadU(d8, at), hn::LoadU(d8, at - 1));
            sums = hn::Add(sums, hn::BitCast(d64, hn::TableLookupBytesOr0(steps, toHalves)));
        }
        hn::StoreU(hn::Add(hn::LoadU(d64, pairs + j), sums), d64, pairs + j);
    }
#endif
    for (; j < boundaries; ++j) {
        const size_t k = 8 * (j + 1);
        for (size_t r = 0; r < count; ++r) {
            const uint8_t* p = rows[r];
            pairs[j] += absDiff(p[k - 1], p[k - 2]) | static_cast<uint64_t>(absDiff(p[k - 1], p[k])) << 32;
        }
    }
}

// What a band's blocks add up to: their pixel and square sums, and the smallest and largest
// block sum.
struct BandTotals {
    uint64_t sum = 0;
    uint64_t squares = 0;
    uint64_t lowest = UINT64_MAX;
    uint64_t highest = 0;
};

// The pixel sums and square sums of the `blocks` 8 x 8 blocks of the band of the 8 rows.
BandTotals bandBlockSums(const uint8_t* const* rows, size_t blocks, uint64_t* sums, uint64_t* squares) {
    BandTotals totals;
    size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    const D8 d8;
    const D32 d32;
    const D64 d64;
    const hn::RebindToSigned<D64> di64;  // block sums are far below 2^63: signed comparisons
    const size_t lanes = hn::Lanes(d8);
    const size_t half = lanes / 2;
    auto sumTotal = hn::Zero(d64);
    auto squareTotal = hn::Zero(d64);
    auto lowest = hn::Set(di64, INT64_MAX);
    auto highest = hn::Zero(di64);
    for (; x + lanes <= 8 * blocks; x += lanes) {
        auto s = hn::Zero(d64);
        auto lowEven = hn::Zero(d32);
        auto lowOdd = hn::Zero(d32);
        auto highEven = hn::Zero(d32);
        auto highOdd = hn::Zero(d32);
        for (size_t r = 0; r < 8; ++r) {
            const uint8_t* p = rows[r] + x;
            s = hn::Add(s, hn::SumsOf8(hn::LoadU(d8, p)));
            const auto low = widened(p);
            const auto high = widened(p + half);
            lowEven = hn::ReorderWidenMulAccumulate(d32, low, low, lowEven, lowOdd);
            highEven = hn::ReorderWidenMulAccumulate(d32, high, high, highEven, highOdd);
        }
        // Lanes of four pixels each, then the two halves of every block added.
        const auto low = pairsToWide(hn::RearrangeToOddPlusEven(lowEven, lowOdd));
        const auto high = pairsToWide(hn::RearrangeToOddPlusEven(highEven, highOdd));
        const auto q = hn::Add(hn::ConcatEven(d64, high, low), hn::ConcatOdd(d64, high, low));
        hn::StoreU(s, d64, sums + x / 8);
        hn::StoreU(q, d64, squares + x / 8);
        sumTotal = hn::Add(sumTotal, s);
        squareTotal = hn::Add(squareTotal, q);
        lowest = hn::Min(lowest, hn::BitCast(di64, s));
        highest = hn::Max(highest, hn::BitCast(di64, s));
    }
    totals.sum = hn::GetLane(hn::SumOfLanes(d64, sumTotal));
    totals.squares = hn::GetLane(hn::SumOfLanes(d64, squareTotal));
    totals.lowest = static_cast<uint64_t>(hn::GetLane(hn::MinOfLanes(di64, lowest)));
    totals.highest = static_cast<uint64_t>(hn::GetLane(hn::MaxOfLanes(di64, highest)));
#endif
    for (size_t k = x / 8; k < blocks; ++k) {
        uint64_t s = 0;
        uint64_t q = 0;
        for (size_t r = 0; r < 8; ++r) {
            const uint8_t* p = rows[r] + 8 * k;
            for (size_t c = 0; c < 8; ++c) {
                s += p[c];
                q += static_cast<uint64_t>(p[c]) * p[c];
            }
        }
        sums[k] = s;
        squares[k] = q;
        totals.sum += s;
        totals.squares += q;
        totals.lowest = std::min(totals.lowest, s);
        totals.highest = std::max(totals.highest, s);
    }
    return totals;
}

// The rounded deviation a code stands for, as the histogram counts it.
inline uint32_t histogramBin(uint16_t code) {
    return std::min<uint32_t>((code >> 1) + (code & 1u), HISTOGRAM_ENTRIES - 1);
}

// Counters of the noise histogram in four sets, so that equal neighbours do not wait for each
// other; their sums are the histogram.
using HistogramParts = uint32_t[4][HISTOGRAM_ENTRIES];

// The noise codes of `blocks` blocks from their sums and square sums: floor(2 d) of the
// deviation d as calculateStdDevs forms it (doubling is exact). Each is counted in `counts`.
void deviationCodes(const uint64_t* sums, const uint64_t* squares, size_t blocks, uint16_t* codes,
                    HistogramParts& counts) {
    size_t k = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<double> df;
    const hn::RebindToUnsigned<decltype(df)> du;
    const hn::Repartition<uint32_t, decltype(du)> du32;
    const size_t lanes = hn::Lanes(df);
    // Integers below 2^52 to doubles and back, exactly, through the bits of 2^52 + v.
    const auto magicBits = hn::Set(du, 0x4330000000000000ull);
    const auto magic = hn::Set(df, 4503599627370496.0);
    auto toDouble = [&](hn::Vec<decltype(du)> v) HWY_ATTR { return hn::Sub(hn::BitCast(df, hn::Or(v, magicBits)), magic); };
    // Dividing by 64 only scales: the same as multiplying by 1 / 64.
    const auto inverseN = hn::Set(df, 1.0 / 64.0);
    const auto nMinusOne = hn::Set(df, 63.0);
    alignas(64) uint64_t out[8];
    for (; k + lanes <= blocks; k += lanes) {
        const auto s = hn::LoadU(du, sums + k);
        const auto sumSquared = hn::MulEven(hn::BitCast(du32, s), hn::BitCast(du32, s));
        const auto variance =
            hn::Div(hn::Sub(toDouble(hn::LoadU(du, squares + k)), hn::Mul(toDouble(sumSquared), inverseN)), nMinusOne);
        const auto deviation = hn::Sqrt(variance);
        const auto code = hn::Floor(hn::Add(deviation, deviation));
        hn::Store(hn::Sub(hn::BitCast(du, hn::Add(code, magic)), magicBits), du, out);
        for (size_t i = 0; i < lanes; ++i) {
            codes[k + i] = static_cast<uint16_t>(out[i]);
            counts[i % 4][histogramBin(codes[k + i])] += 1;
        }
    }
#endif
    for (; k < blocks; ++k) {
        const int64_t s = static_cast<int64_t>(sums[k]);
        const double deviation =
            std::sqrt((static_cast<double>(squares[k]) - static_cast<double>(s * s) / 64.0) / 63.0);
        codes[k] = static_cast<uint16_t>(std::floor(deviation + deviation));
        counts[k % 4][histogramBin(codes[k])] += 1;
    }
}

// The four smallest and four largest block sums seen, as exposure's lists hold them: its
// sentinels until four blocks have come, and for equal sums the same values whichever is kept.
struct ExposureLists {
    uint32_t darkest[nBlSum] = {16320, 16320, 16320, 16320};  // ascending
    uint32_t brightest[nBlSum] = {0, 0, 0, 0};                // descending

    // Whether blocks with sums between low and high can change the lists.
    bool changedBy(uint64_t low, uint64_t high) const { return low < darkest[nBlSum - 1] || high > brightest[nBlSum - 1]; }

    void add(uint32_t s) {
        if (s < darkest[nBlSum - 1]) {
            int i = nBlSum - 1;
            for (; i > 0 && darkest[i - 1] > s; --i) {
                darkest[i] = darkest[i - 1];
            }
            darkest[i] = s;
        }
        if (s > brightest[nBlSum - 1]) {
            int i = nBlSum - 1;
            for (; i > 0 && brightest[i - 1] < s; --i) {
                brightest[i] = brightest[i - 1];
            }
            brightest[i] = s;
        }
    }

    double value() const {
        double dark[nBlSum];
        double bright[nBlSum];
        for (int i = 0; i < nBlSum; ++i) {
            dark[i] = darkest[i];
            bright[i] = brightest[i];
        }
        return exposureOfLists(dark, bright);
    }
};

// The running sums of blockiness over the boundaries of one direction, in boundary order: each
// boundary adds its sums to the 32-bit running sums, and the running sums to the totals.
struct BoundaryTotals {
    uint32_t inside = 0;
    uint32_t across = 0;
    int64_t insideTotal = 0;
    int64_t acrossTotal = 0;

    void add(uint64_t insideSum, uint64_t acrossSum) {
        inside += static_cast<uint32_t>(insideSum);
        across += static_cast<uint32_t>(acrossSum);
        insideTotal += static_cast<int32_t>(inside);
        acrossTotal += static_cast<int32_t>(across);
    }
};

// Moves the packed boundary sums into their 32-bit sums before the low halves can carry.
void unpackBoundaries(uint64_t* pairs, uint32_t* inside, uint32_t* across, size_t boundaries) {
    for (size_t j = 0; j < boundaries; ++j) {
        inside[j] += static_cast<uint32_t>(pairs[j]);
        across[j] += static_cast<uint32_t>(pairs[j] >> 32);
        pairs[j] = 0;
    }
}

// noiseHistogram on the codes of n blocks in row-major order, from their counts: the counters,
// and the mode. Its running mode always holds the highest count so far and moves only to a count
// that exceeds it, so it ends at the value that first reached the final highest count.
uint32_t codeHistogram(const uint16_t* codes, size_t n, const HistogramParts& counts, uint32_t* histogram) {
    uint32_t highest = 0;
    uint32_t mode = 0;
    uint32_t ties = 0;
    for (uint32_t v = 0; v < HISTOGRAM_ENTRIES; ++v) {
        histogram[v] = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
        if (histogram[v] > highest) {
            highest = histogram[v];
            mode = v;
            ties = 1;
        } else if (histogram[v] == highest) {
            ++ties;
        }
    }
    if (ties <= 1 || highest == 0) {
        return highest == 0 ? 0 : mode;
    }
    uint32_t running[HISTOGRAM_ENTRIES] = {};
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = histogramBin(codes[i]);
        if (++running[v] == highest) {
            return v;
        }
    }
    return mode;
}

}  // namespace

void StatisticsPass(const LumaView& frame, std::byte* scratchData, size_t scratchSize, bool blocksOnly, SpatialValues& out) {
    const std::span<std::byte> scratch(scratchData, scratchSize);
    const uint32_t w = frame.w;
    const uint32_t h = frame.h;
    const size_t gridW = w / 8;
    const size_t gridH = h / 8;
    const StatisticsLayout layout = statisticsLayout(w, h);
    uint64_t* sums = scratchAt<uint64_t>(scratch, layout.blockSums);
    uint64_t* squares = scratchAt<uint64_t>(scratch, layout.blockSquares);
    uint16_t* codes = scratchAt<uint16_t>(scratch, layout.codes);

    const size_t boundaries = gridW > 0 ? gridW - 1 : 0;
    uint64_t* boundaryPairs = scratchAt<uint64_t>(scratch, layout.boundaryPairs);
    uint32_t* boundaryInside = scratchAt<uint32_t>(scratch, layout.boundaryInside);
    uint32_t* boundaryAcross = scratchAt<uint32_t>(scratch, layout.boundaryAcross);
    std::fill_n(boundaryPairs, boundaries, 0);
    std::fill_n(boundaryInside, boundaries, 0);
    std::fill_n(boundaryAcross, boundaries, 0);
    // The packed low halves take 255 per row: emptied every 2^24 rows.
    constexpr size_t packedRows = size_t{1} << 24;
    size_t rowsPacked = 0;

    const bool sobelMeasured = !blocksOnly && w >= 3 && h >= 3;
    SobelRows sobel;
    {
        int16_t* at = scratchAt<int16_t>(scratch, layout.sobelRows);
        const size_t stride = sobelStride(w);
        sobel = SobelRows{at, {at + stride, at + 2 * stride}, {at + 3 * stride, at + 4 * stride, at + 5 * stride},
                          w >= 2 ? w - 2u : 0u};
    }

    const bool sliceMeasured = !blocksOnly && h >= 3 * SLICE_BLOCKSIZE && w > SLICE_BLOCKSIZE;
    const size_t sliceBands = h >= 3 * SLICE_BLOCKSIZE ? (h - SLICE_BLOCKSIZE) / SLICE_BLOCKSIZE : 0;
    uint32_t* sliceVertical = scratchAt<uint32_t>(scratch, layout.sliceVertical);
    uint32_t* sliceHorizontal = scratchAt<uint32_t>(scratch, layout.sliceHorizontal);
    std::fill_n(sliceVertical, sliceBands, 0);
    std::fill_n(sliceHorizontal, sliceBands, 0);

    // Exposure visits the blocks at x < w - 8 and y < h - 8.
    const size_t exposureColumns = w > 0 ? (w - 1) / 8 : 0;
    const size_t exposureRows = h > 0 ? (h - 1) / 8 : 0;
    ExposureLists exposureLists;

    HistogramParts histogramParts = {};
    uint64_t pixelSum = 0;
    uint64_t squareSum = 0;
    uint64_t lowestBlock = UINT64_MAX;
    uint64_t highestBlock = 0;
    uint64_t energy = 0;
    uint64_t combed = 0;
    BoundaryTotals horizontal;

    for (size_t y0 = 0; y0 < h; y0 += 8) {
        const size_t y1 = std::min<size_t>(y0 + 8, h);
        const size_t band = y0 / 8;
        const uint8_t* rows[8];
        for (size_t y = y0; y < y1; ++y) {
            rows[y - y0] = frame.row(static_cast<uint32_t>(y));
        }

        size_t outsideBlocks = 0;  // the first column of the band outside its whole blocks
        if (band < gridH && gridW > 0) {
            const BandTotals totals = bandBlockSums(rows, gridW, sums, squares);
            pixelSum += totals.sum;
            squareSum += totals.squares;
            lowestBlock = std::min(lowestBlock, totals.lowest);
            highestBlock = std::max(highestBlock, totals.highest);
            // The band's extremes include the block exposure leaves out when w is a multiple of 8:
            // at worst the lists are walked for nothing.
            if (!blocksOnly && band < exposureRows && exposureLists.changedBy(totals.lowest, totals.highest)) {
                for (size_t k = 0; k < exposureColumns; ++k) {
                    exposureLists.add(static_cast<uint32_t>(sums[k]));
                }
            }
            deviationCodes(sums, squares, gridW, codes + band * gridW, histogramParts);
            outsideBlocks = 8 * gridW;
        }

        for (size_t y = y0; y < y1; ++y) {
            const uint8_t* row = rows[y - y0];
            if (outsideBlocks < w) {
                pixelSum += sumOfPixels(row + outsideBlocks, w - outsideBlocks);
                squareSum += sumOfSquares(row + outsideBlocks, w - outsideBlocks);
            }
            if (sobelMeasured && y >= 1 && y + 1 < h) {
                if (y == 1) {
                    sobelStart(frame.row(0), row, sobel);
                }
                energy += sobelEnergy(frame.row(static_cast<uint32_t>(y - 1)), row, frame.row(static_cast<uint32_t>(y + 1)),
                                      y, sobel);
            }
            if (sliceMeasured && y < SLICE_BLOCKSIZE * sliceBands) {
                addRepeats(row, frame.row(static_cast<uint32_t>(y + SLICE_BLOCKSIZE)), w,
                           sliceVertical[y / SLICE_BLOCKSIZE], sliceHorizontal[y / SLICE_BLOCKSIZE]);
            }
        }

        if (boundaries > 0) {
            addBoundaryColumns(rows, y1 - y0, boundaries, boundaryPairs);
            rowsPacked += y1 - y0;
            if (rowsPacked + 8 > packedRows) {
                unpackBoundaries(boundaryPairs, boundaryInside, boundaryAcross, boundaries);
                rowsPacked = 0;
            }
        }

        // The whole 4-row bands of interlace that start in this band.
        for (size_t s = y0; !blocksOnly && s + 4 <= y1; s += 4) {
            combed += combedBlocks(rows + (s - y0), w / 4);
        }

        // The horizontal blockiness boundary at row y0, when a whole block row follows it.
        if (y0 >= 8 && y0 + 8 <= h) {
            const uint8_t* last = frame.row(static_cast<uint32_t>(y0 - 1));
            horizontal.add(sumOfAbsDiff(last, frame.row(static_cast<uint32_t>(y0 - 2)), w),
                           sumOfAbsDiff(last, rows[0], w));
        }
    }

    // Blockiness: the vertical boundaries in column order after the horizontal ones.
    unpackBoundaries(boundaryPairs, boundaryInside, boundaryAcross, boundaries);
    BoundaryTotals vertical;
    for (size_t j = 0; j < boundaries; ++j) {
        vertical.add(boundaryInside[j], boundaryAcross[j]);
    }
    const double score = static_cast<double>(horizontal.insideTotal + vertical.insideTotal) /
                         static_cast<double>(horizontal.acrossTotal + vertical.acrossTotal);
    out.blockiness = std::isnan(score) ? 1.0 : score;

    // Spatial activity: the divisor counts every pixel.
    const double activity = (w < 3 || h < 3) ? 0.0 : std::sqrt(static_cast<double>(energy));
    out.spatialActivity = activity / std::sqrt(static_cast<double>(static_cast<uint64_t>(h) * w));

    // Contrast, in contrastRMSValue's order, with its 32-bit pixel count.
    {
        const int32_t n = static_cast<int32_t>(w * h);
        const double sum = static_cast<double>(static_cast<int64_t>(pixelSum));
        const double r = 1.0 / static_cast<double>(n);
        const double m = (r * sum) * sum;
        const double d = static_cast<double>(static_cast<int64_t>(squareSum)) - m;
        const int32_t nMinusOne = static_cast<int32_t>(static_cast<uint32_t>(n) - 1u);
        double v = (1.0 / static_cast<double>(nMinusOne)) * d;
        if (v < 0.0) {
            v = 0.0;
        }
        out.contrast = std::sqrt(v);
    }

    // Blackout: the spread of the whole blocks' sums.
    out.blackout = 0;
    if (gridW * gridH > 0) {
        const int32_t range = static_cast<int32_t>(static_cast<uint32_t>(highestBlock) - static_cast<uint32_t>(lowestBlock));
        const double spread = static_cast<double>(range) / (BLOCKSIZE * BLOCKSIZE);
        out.blackout = spread < THRESHOLD_BLACKOUT ? 1 : 0;
    }

    out.exposure = exposureLists.value();

    const uint32_t eightByEight = static_cast<uint32_t>(h / BLOCKSIZE) * static_cast<uint32_t>(w / BLOCKSIZE);
    out.interlace = static_cast<double>(combed) / static_cast<double>(eightByEight);

    NoiseStage noise;
    noise.codes = std::span<const uint16_t>(codes, gridW * gridH);
    noise.gridW = static_cast<uint32_t>(gridW);
    uint32_t histogram[HISTOGRAM_ENTRIES];
    noise.mode = codeHistogram(codes, gridW * gridH, histogramParts, histogram);
    noise.histogram = histogram;
    out.hasNoise = noiseFromCodes(frame, noise,
                                  std::span<uint32_t>(scratchAt<uint32_t>(scratch, layout.noiseSelected), noiseBlockLimit),
                                  std::span<double>(scratchAt<double>(scratch, layout.noiseWork), noiseWorkDoubles),
                                  &out.noise);

    out.hasSlice = h >= 3 * SLICE_BLOCKSIZE;
    if (out.hasSlice) {
        out.slice = sliceMeasured ? sliceFromCounts(std::span<const uint32_t>(sliceVertical, sliceBands),
                                                    std::span<const uint32_t>(sliceHorizontal, sliceBands), w)
                                  // No pixel has a partner 16 columns to its right.
                                  : runTimeNan(0);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace nrvqa
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace nrvqa {

HWY_EXPORT(StatisticsPass);

const KernelGroup fusedPassGroup = {
    "statistics",
    [](uint32_t w, uint32_t h) { return statisticsLayout(w, h).total; },
    [](const LumaView& frame, std::span<std::byte> scratch, SpatialValues& out) {
        HWY_DYNAMIC_DISPATCH(StatisticsPass)(frame, scratch.data(), scratch.size(), false, out);
    },
};

const KernelGroup blockStatisticsGroup = {
    "block statistics",
    [](uint32_t w, uint32_t h) { return statisticsLayout(w, h).total; },
    [](const LumaView& frame, std::span<std::byte> scratch, SpatialValues& out) {
        HWY_DYNAMIC_DISPATCH(StatisticsPass)(frame, scratch.data(), scratch.size(), true, out);
    },
};

}  // namespace nrvqa
#endif
