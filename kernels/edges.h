// The steps of the two edge metrics, blur and block loss, that their kernel groups share.
//
// Both measure a whole-frame mean first (blur: of the squared horizontal backward difference;
// block loss: of the Roberts energy) and then scan the rows with a threshold derived from it.
// The first passes are one pass over the frame (edges.cpp); each second pass is a scan of rows
// that keeps its state in a small record, so that a group can run both scans band by band
// while the rows are in cache. Nothing here allocates: the block-loss scan lives in the group's
// scratch, and neither scan needs more than a few rows of the frame at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kernels/frameKernels.h"

namespace nrvqa {

// ---- First pass ------------------------------------------------------------------------------

// Whole-frame sums over the pixels (x, y) with x >= 1 and y >= 1 (row 0 and column 0 hold 0 in
// the reference's difference images): of (p(y, x) - p(y, x - 1))^2, and of the Roberts energy
// (p(y-1, x-1) - p(y, x))^2 + (p(y-1, x) - p(y, x-1))^2. Each is an integer below 2^17 per
// pixel, so the sums are exact in 64 bits whatever order and lane width add them.
struct EdgeSums {
    uint64_t horizontalSquares = 0;
    uint64_t robertsEnergy = 0;
};

// The sums asked for (the others stay 0), in one pass over the frame.
EdgeSums edgeSums(const LumaView& frame, bool horizontalSquares, bool robertsEnergy);

// ---- Blur ------------------------------------------------------------------------------------

struct BlurScan {
    // A pixel is strong when its horizontal step |p(y, x) - p(y, x - 1)| exceeds this.
    uint32_t stepLimit = 0;
    // The reference's counters: unsigned, wrapping, read as signed at the end.
    uint32_t edges = 0;
    uint32_t widths = 0;
};

BlurScan startBlur(const LumaView& frame, uint64_t horizontalSquares);
// Scans the frame rows [yBegin, yEnd) (clipped to the interior rows 1 ... h - 2); rows are
// scanned in any order, each once.
void scanBlurRows(const LumaView& frame, BlurScan& scan, uint32_t yBegin, uint32_t yEnd);
double blurScore(const BlurScan& scan);

// ---- Block loss ------------------------------------------------------------------------------

size_t blockLossScratchBytes(uint32_t w, uint32_t h);

struct BlockLossScan {
    bool measured = false;            // false below 256 x 256: the score is -1.0
    uint32_t energyLimit = 0;         // strong: a boundary energy above this
    uint32_t blocksX = 0;             // whole 256 x 256 processing blocks across
    uint32_t blocksY = 0;             // and down
    // The reference's element-wise operations handle only so many leading elements of their
    // images (a count formed in 32 bits); the rest keep the zeros they were created with.
    int64_t horizontalBoundaryElements = 0;
    int64_t verticalBoundaryElements = 0;
    int64_t productElements = 0;
    // Scratch: per vertical boundary column (16 per processing block across) the run length,
    // the runs counted in this row of processing blocks, and the bytes from the pixel left of
    // the boundary on in the row before; per processing block across, the horizontal runs of
    // this row of processing blocks; the strong bits of one horizontal boundary row.
    int32_t* runLengths = nullptr;
    int32_t* columnRuns = nullptr;
    int32_t* previousPairs = nullptr;
    uint32_t* horizontalRuns = nullptr;
    uint8_t* strongBits = nullptr;
    int64_t products = 0;             // the sum of the blocks' run products so far
};

// `robertsEnergy` is the sum over the whole frame (edgeSums).
BlockLossScan startBlockLoss(const LumaView& frame, uint64_t robertsEnergy, std::span<std::byte> scratch);
// Scans the frame rows [yBegin, yEnd); the rows of a frame must be scanned in order, each once.
void scanBlockLossRows(const LumaView& frame, BlockLossScan& scan, uint32_t yBegin, uint32_t yEnd);
double blockLossScore(const BlockLossScan& scan);

}  // namespace nrvqa
