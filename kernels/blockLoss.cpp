// Block loss without work images: the reference (analyzer/blockLoss.cpp) builds thirteen images,
// three of them frame-sized, to count long runs of strong Roberts energy on the 16-pixel grid.
// Here the rows stream by once, after these equivalences:
//
// - Strength. T = (S / double(uint32 w * h)) * 6.0; an energy e is an integer in [0, 130050],
//   so double(e) > T holds exactly when e > floor(T) for a finite T, and never for T >= 130050
//   or NaN (a pixel count that wraps to 0): energyLimit is floor(T) clipped to 130050.
// - Horizontal boundaries (rows 16 i, i >= 1): the strong bits of a row, 256 per processing
//   block, and per block the number of runs that reach 12, found by and-ing the bits with their
//   shifted copies. The shifts bring in zeros at the block's first column, which cuts the runs
//   there as the reference's counter does.
// - Vertical boundaries (columns 16 j, j >= 1): one run counter per boundary column, fed row by
//   row; a run is counted when its counter reaches 12, and every counter is cleared after the
//   last row of a row of processing blocks, as the reference's are.
// - Each row of processing blocks is finished as soon as its last row is scanned: the product of
//   its blocks' two counts (a 32-bit product that wraps) is added to the 64-bit total.
// - The reference's element-wise operations (the energies, the products) handle the first
//   int32(uint32 count) elements of their images only; the elements past that stay 0 and are
//   never strong. The same limits apply here, though only frames of 2^31 pixels or more reach
//   them.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/blockLoss.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <bit>
#include <bitset>
#include <cassert>
#include <cmath>
#include <cstring>

#include "analyzer/analyzer.h"
#include "kernels/edges.h"
#include "kernels/groups.h"

// Compiled once, before the per-target code (this file is read again for every target).
#ifndef NRVQA_KERNELS_BLOCK_LOSS_SHARED
#define NRVQA_KERNELS_BLOCK_LOSS_SHARED
namespace nrvqa {
namespace {

constexpr uint32_t gridSide = BLOCKLOSS_BLOCKSIZE;                 // 16
constexpr uint32_t blockSide = BLOCKPROC_BLOCKSIZE;                // 256
constexpr uint32_t boundariesPerBlock = blockSide / gridSide;      // 16
constexpr uint32_t longRun = EDGE_LENGTH;                          // 12
constexpr uint32_t largestEnergy = 2 * 255 * 255;

// The Roberts energy at (x, y), x >= 1 and y >= 1, of rows `above` (y - 1) and `row` (y).
inline uint32_t robertsEnergyAt(const uint8_t* above, const uint8_t* row, uint32_t x) {
    const int32_t gx = static_cast<int32_t>(above[x - 1]) - static_cast<int32_t>(row[x]);
    const int32_t gy = static_cast<int32_t>(above[x]) - static_cast<int32_t>(row[x - 1]);
    return static_cast<uint32_t>(gx * gx + gy * gy);
}

}  // namespace
}  // namespace nrvqa
#endif  // NRVQA_KERNELS_BLOCK_LOSS_SHARED

HWY_BEFORE_NAMESPACE();
namespace nrvqa {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// How many leading columns of a grid row (its first element at flat index rowStart, `columns`
// of it looked at) the reference's element-wise operation fills when it handles `handled`
// leading elements of the grid.
inline uint32_t filledColumns(int64_t handled, int64_t rowStart, uint32_t columns) {
    return static_cast<uint32_t>(std::clamp<int64_t>(handled - rowStart, 0, columns));
}

// The vertical boundaries of a row take one lane per boundary column j: the four bytes from
// column 16 j - 1 on, of which the first two are the pixels left and right of the boundary. The
// portable fallback (Highway's baseline scalar target, one lane or an emulation of vectors
// depending on the compiler) takes one boundary at a time.
using PairTag = hn::CappedTag<int32_t, HWY_TARGET == HWY_BASELINE_SCALAR ? 1 : boundariesPerBlock>;

// The boundary pairs of the columns j ... j + lanes - 1 of a row, and which column each lane
// holds. Vector targets load every 16-byte block of the row at 16 j - 1 and gather the first
// lanes of four loads into one vector, whose lane (block b, position k) then holds column
// j + k * blocks + b: the lanes keep that order in the scratch, from row to row.
struct BoundaryPairs {
    hn::Vec<PairTag> pairs;
    hn::Vec<PairTag> columns;
};

BoundaryPairs boundaryPairs(const uint8_t* row, uint32_t j) {
    const PairTag d;
#if HWY_TARGET == HWY_BASELINE_SCALAR
    // Column 0 has no boundary; its lane reads from 0 and is never strong.
    const uint32_t offset = j == 0 ? 0 : gridSide * j - 1;
    return {hn::GatherOffset(d, reinterpret_cast<const int32_t*>(row), hn::Set(d, static_cast<int32_t>(offset))),
            hn::Set(d, static_cast<int32_t>(j))};
#else
    const hn::Repartition<uint8_t, decltype(d)> d8;
    const hn::Repartition<int64_t, decltype(d)> d64;
    const uint32_t blocks = static_cast<uint32_t>(hn::Lanes(d) / 4);
    auto load = [&](uint32_t column) { return hn::BitCast(d, hn::LoadU(d8, row + gridSide * column - 1)); };
    hn::Vec<PairTag> first;
    if (j == 0) {
        // Column 0 has no boundary and nothing to its left: its lane starts with a 0 and is
        // never strong.
        uint8_t head[HWY_MAX_BYTES] = {};
        std::memcpy(head + 1, row, hn::Lanes(d8) - 1);
        first = hn::BitCast(d, hn::LoadU(d8, head));
    } else {
        first = load(j);
    }
    const auto low = hn::InterleaveLower(d, first, load(j + blocks));
    const auto high = hn::InterleaveLower(d, load(j + 2 * blocks), load(j + 3 * blocks));
    const auto pairs = hn::BitCast(d, hn::InterleaveLower(d64, hn::BitCast(d64, low), hn::BitCast(d64, high)));
    alignas(64) int32_t order[boundariesPerBlock];
    for (uint32_t lane = 0; lane < hn::Lanes(d); ++lane) {
        order[lane] = static_cast<int32_t>(j + (lane % 4) * blocks + lane / 4);
    }
    return {pairs, hn::Load(d, order)};
#endif
}

// Row 0: only the pixels the next row's boundaries need.
void keepBoundaryPairs(const LumaView& frame, BlockLossScan& scan) {
    const PairTag d;
    const uint32_t columns = scan.blocksX * boundariesPerBlock;
    for (uint32_t j = 0; j < columns; j += static_cast<uint32_t>(hn::Lanes(d))) {
        hn::Store(boundaryPairs(frame.row(0), j).pairs, d, scan.previousPairs + j);
    }
}

// The vertical boundaries of row y >= 1: the energy from the pairs of this row and the row
// before, then each boundary's run counter.
void verticalBoundaries(const LumaView& frame, BlockLossScan& scan, uint32_t y) {
    const PairTag d;
    const size_t lanes = hn::Lanes(d);
    const uint32_t columns = scan.blocksX * boundariesPerBlock;
    const uint32_t gridW = frame.w / gridSide;
    const uint32_t filled =
        filledColumns(scan.verticalBoundaryElements, static_cast<int64_t>(y) * gridW, std::min(columns, gridW));
    constexpr int leftShift = std::endian::native == std::endian::little ? 0 : 24;
    constexpr int rightShift = std::endian::native == std::endian::little ? 8 : 16;
    const auto byteMask = hn::Set(d, 0xFF);
    const auto limit = hn::Set(d, static_cast<int32_t>(scan.energyLimit));
    const auto longRunLength = hn::Set(d, static_cast<int32_t>(longRun));
    const auto firstUnfilled = hn::Set(d, static_cast<int32_t>(filled));
    const auto zero = hn::Zero(d);
    const auto one = hn::Set(d, 1);
    const uint8_t* row = frame.row(y);

    for (uint32_t j = 0; j < columns; j += static_cast<uint32_t>(lanes)) {
        const BoundaryPairs here = boundaryPairs(row, j);
        const auto previous = hn::Load(d, scan.previousPairs + j);
        hn::Store(here.pairs, d, scan.previousPairs + j);
        const auto left = hn::And(hn::ShiftRight<leftShift>(here.pairs), byteMask);
        const auto right = hn::And(hn::ShiftRight<rightShift>(here.pairs), byteMask);
        const auto upLeft = hn::And(hn::ShiftRight<leftShift>(previous), byteMask);
        const auto up = hn::And(hn::ShiftRight<rightShift>(previous), byteMask);
        const auto gx = hn::Sub(upLeft, right);
        const auto gy = hn::Sub(up, left);
        const auto energy = hn::Add(hn::Mul(gx, gx), hn::Mul(gy, gy));
        const auto inGrid = hn::And(hn::Gt(here.columns, zero), hn::Lt(here.columns, firstUnfilled));
        const auto strong = hn::And(hn::Gt(energy, limit), inGrid);
        const auto runs = hn::IfThenElseZero(strong, hn::Add(hn::Load(d, scan.runLengths + j), one));
        hn::Store(runs, d, scan.runLengths + j);
        const auto counted = hn::Sub(hn::Load(d, scan.columnRuns + j), hn::VecFromMask(d, hn::Eq(runs, longRunLength)));
        hn::Store(counted, d, scan.columnRuns + j);
    }
}

// The runs of the 256 strong bits of one processing block that reach the long-run length.
uint32_t longRunsOf(const uint8_t* bits) {
    std::bitset<blockSide> strong;
    for (uint32_t byte = blockSide / 8; byte-- > 0;) {
        strong <<= 8;
        strong |= std::bitset<blockSide>(bits[byte]);
    }
    // ends(k): bits where the k bits up to and including them are strong.
    const std::bitset<blockSide> ends2 = strong & (strong << 1);
    const std::bitset<blockSide> ends4 = ends2 & (ends2 << 2);
    const std::bitset<blockSide> ends8 = ends4 & (ends4 << 4);
    static_assert(longRun == 12);
    const std::bitset<blockSide> ends12 = ends8 & (ends4 << 8);
    // A run reaches the length at the first of its ends.
    return static_cast<uint32_t>((ends12 & ~(ends12 << 1)).count());
}

// The horizontal boundary of row y = 16 i, i >= 1.
void horizontalBoundary(const LumaView& frame, BlockLossScan& scan, uint32_t y) {
    const uint32_t columns = scan.blocksX * blockSide;
    const uint8_t* above = frame.row(y - 1);
    const uint8_t* row = frame.row(y);
    uint8_t* bits = scan.strongBits;

    // The first columns one by one (column 0 has no energy), then `lanes` columns at once; the
    // portable fallback does all of them one by one.
#if HWY_TARGET == HWY_BASELINE_SCALAR
    const uint32_t lanes = columns;
#else
    const hn::CappedTag<uint16_t, blockSide / 2> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const uint32_t lanes = static_cast<uint32_t>(hn::Lanes(d16));
#endif
    std::memset(bits, 0, lanes / 8);
    for (uint32_t x = 1; x < lanes; ++x) {
        if (robertsEnergyAt(above, row, x) > scan.energyLimit) {
            bits[x / 8] = static_cast<uint8_t>(bits[x / 8] | (1u << (x % 8)));
        }
    }
#if HWY_TARGET != HWY_BASELINE_SCALAR
    // The energy X^2 + Y^2, up to 130050, does not fit 16 bits. Below a limit of 65535 the
    // saturated sum is compared with the limit. From 65535 on, X^2 + Y^2 - 65535, formed as
    // X^2 minus (65535 - Y^2) saturated at 0, is compared with the limit minus 65535: where it
    // saturates, the energy is below 65535 and so not above the limit either.
    const bool wide = scan.energyLimit >= 65535;
    const auto limit = hn::Set(d16, static_cast<uint16_t>(wide ? scan.energyLimit - 65535 : scan.energyLimit));
    for (uint32_t x = lanes; x < columns; x += lanes) {
        const auto here = hn::PromoteTo(d16, hn::LoadU(d8, row + x));
        const auto left = hn::PromoteTo(d16, hn::LoadU(d8, row + x - 1));
        const auto up = hn::PromoteTo(d16, hn::LoadU(d8, above + x));
        const auto upLeft = hn::PromoteTo(d16, hn::LoadU(d8, above + x - 1));
        // The differences wrap modulo 2^16; their squares (at most 65025) come out exact.
        const auto gx = hn::Sub(upLeft, here);
        const auto gy = hn::Sub(up, left);
        const auto gx2 = hn::Mul(gx, gx);
        const auto gy2 = hn::Mul(gy, gy);
        const auto energy = wide ? hn::SaturatedSub(gx2, hn::Not(gy2)) : hn::SaturatedAdd(gx2, gy2);
        hn::StoreMaskBits(d16, hn::Gt(energy, limit), bits + x / 8);
    }
#endif

    const uint32_t filled =
        filledColumns(scan.horizontalBoundaryElements, static_cast<int64_t>(y / gridSide) * frame.w, frame.w);
    for (uint32_t x = filled; x < columns; ++x) {
        bits[x / 8] = static_cast<uint8_t>(bits[x / 8] & ~(1u << (x % 8)));
    }
    for (uint32_t k = 0; k < scan.blocksX; ++k) {
        scan.horizontalRuns[k] += longRunsOf(bits + k * (blockSide / 8));
    }
}

// After the last row of the row of processing blocks `blockRow`.
void finishBlockRow(BlockLossScan& scan, uint32_t blockRow) {
    for (uint32_t k = 0; k < scan.blocksX; ++k) {
        uint32_t verticalRuns = 0;
        for (uint32_t j = k * boundariesPerBlock; j < (k + 1) * boundariesPerBlock; ++j) {
            verticalRuns += static_cast<uint32_t>(scan.columnRuns[j]);
            scan.columnRuns[j] = 0;
            scan.runLengths[j] = 0;
        }
        const int64_t block = static_cast<int64_t>(blockRow) * scan.blocksX + k;
        if (block < scan.productElements) {
            scan.products += static_cast<int32_t>(scan.horizontalRuns[k] * verticalRuns);
        }
        scan.horizontalRuns[k] = 0;
    }
}

void ScanBlockLossRows(const LumaView& frame, BlockLossScan& scan, uint32_t yBegin, uint32_t yEnd) {
    if (!scan.measured) {
        return;
    }
    for (uint32_t y = yBegin; y < std::min(yEnd, scan.blocksY * blockSide); ++y) {
        if (y == 0) {
            keepBoundaryPairs(frame, scan);
            continue;
        }
        verticalBoundaries(frame, scan, y);
        if (y % gridSide == 0) {
            horizontalBoundary(frame, scan, y);
        }
        if (y % blockSide == blockSide - 1) {
            finishBlockRow(scan, y / blockSide);
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace nrvqa
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace nrvqa {

HWY_EXPORT(ScanBlockLossRows);

void scanBlockLossRows(const LumaView& frame, BlockLossScan& scan, uint32_t yBegin, uint32_t yEnd) {
    HWY_DYNAMIC_DISPATCH(ScanBlockLossRows)(frame, scan, yBegin, yEnd);
}

namespace {

// The leading elements of an a x b image that the reference's element-wise operations handle.
int64_t handledElements(uint32_t a, uint32_t b) { return std::max(static_cast<int32_t>(a * b), 0); }

// The scratch of a frame with `blocksX` processing blocks across, each part 64-byte aligned.
struct ScratchLayout {
    size_t runLengths, columnRuns, previousPairs, horizontalRuns, strongBits, total;
};

ScratchLayout scratchLayout(uint32_t blocksX) {
    auto aligned = [](size_t bytes) { return (bytes + 63) / 64 * 64; };
    const size_t columns = static_cast<size_t>(blocksX) * boundariesPerBlock;
    ScratchLayout layout{};
    layout.columnRuns = layout.runLengths + aligned(columns * sizeof(int32_t));
    layout.previousPairs = layout.columnRuns + aligned(columns * sizeof(int32_t));
    layout.horizontalRuns = layout.previousPairs + aligned(columns * sizeof(int32_t));
    layout.strongBits = layout.horizontalRuns + aligned(blocksX * sizeof(uint32_t));
    layout.total = layout.strongBits + aligned(static_cast<size_t>(blocksX) * blockSide / 8);
    return layout;
}

// The Roberts energy of the first `count` pixels in row order, for the frames whose energy image
// the reference fills only in part.
uint64_t robertsEnergyOfFirst(const LumaView& frame, uint64_t count) {
    uint64_t sum = 0;
    for (uint32_t y = 1; y < frame.h && static_cast<uint64_t>(y) * frame.w < count; ++y) {
        const uint64_t end = std::min<uint64_t>(frame.w, count - static_cast<uint64_t>(y) * frame.w);
        for (uint32_t x = 1; x < end; ++x) {
            sum += robertsEnergyAt(frame.row(y - 1), frame.row(y), x);
        }
    }
    return sum;
}

}  // namespace

size_t blockLossScratchBytes(uint32_t w, uint32_t h) {
    if (w < blockSide || h < blockSide) {
        return 0;
    }
    return scratchLayout(w / blockSide).total;
}

BlockLossScan startBlockLoss(const LumaView& frame, uint64_t robertsEnergy, std::span<std::byte> scratch) {
    const uint32_t w = frame.w;
    const uint32_t h = frame.h;
    BlockLossScan scan;
    if (w < blockSide || h < blockSide) {
        return scan;
    }
    scan.measured = true;
    scan.blocksX = w / blockSide;
    scan.blocksY = h / blockSide;
    const int64_t energyElements = handledElements(w, h);
    if (static_cast<uint64_t>(energyElements) < static_cast<uint64_t>(w) * h) {
        robertsEnergy = robertsEnergyOfFirst(frame, static_cast<uint64_t>(energyElements));
    }
    const double threshold = (static_cast<double>(robertsEnergy) / static_cast<double>(w * h)) * 6.0;
    scan.energyLimit = threshold < largestEnergy ? static_cast<uint32_t>(std::floor(threshold)) : largestEnergy;
    scan.horizontalBoundaryElements = handledElements(w, h / gridSide);
    scan.verticalBoundaryElements = handledElements(w / gridSide, h);
    scan.productElements = handledElements(scan.blocksX, scan.blocksY);

    const ScratchLayout layout = scratchLayout(scan.blocksX);
    assert(scratch.size() >= layout.total);
    const size_t columns = static_cast<size_t>(scan.blocksX) * boundariesPerBlock;
    std::byte* base = scratch.data();
    scan.runLengths = reinterpret_cast<int32_t*>(base + layout.runLengths);
    scan.columnRuns = reinterpret_cast<int32_t*>(base + layout.columnRuns);
    scan.previousPairs = reinterpret_cast<int32_t*>(base + layout.previousPairs);
    scan.horizontalRuns = reinterpret_cast<uint32_t*>(base + layout.horizontalRuns);
    scan.strongBits = reinterpret_cast<uint8_t*>(base + layout.strongBits);
    std::fill_n(scan.runLengths, columns, 0);
    std::fill_n(scan.columnRuns, columns, 0);
    std::fill_n(scan.horizontalRuns, scan.blocksX, 0u);
    return scan;
}

double blockLossScore(const BlockLossScan& scan) {
    if (!scan.measured) {
        return -1.0;
    }
    return static_cast<double>(scan.products) / static_cast<double>(scan.blocksX * scan.blocksY);
}

}  // namespace nrvqa
#endif  // HWY_ONCE
