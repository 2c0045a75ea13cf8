// The reference functions of the measures after the fifteen columns of the fixed tables. Each is a
// plain value function over luma images, stateless, written for clarity rather than speed: the
// oracle that its fast kernel (kernels/) is tested against bit for bit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "tools/definitions.h"

namespace nrvqa {

// ---- Measures of near-repeats, concealment and hits (measures/temporal.cpp, gridSeam.cpp) ----
//
// The temporal ones take the frame and the frames before it (nullptr where the frame has none:
// the first analysed frames) and give NaN where they have no value.

// The 16 x 16 blocks of the temporal measures: the whole blocks of the frame, row-major.
inline constexpr uint32_t changeBlockSide = 16;

// mafd: the mean absolute difference of the frame from the one before, in luma levels (0 .. 255).
double mafdValue(const Image* frame, const Image* previous);

// mafd_block_max: the largest mean absolute difference of a whole 16 x 16 block from the same
// block of the frame before, in luma levels (0 .. 255); NaN for a frame without a whole block.
double mafdBlockMaxValue(const Image* frame, const Image* previous);

// grid_seam (spatial, one frame): as grid_seam_change below over the picture itself: long
// discontinuities along the macroblock grid, where concealed or lost blocks meet the rest.
double gridSeamValue(const Image* frame);

// grid_seam_change: the strongest stretch of a horizontal 16-pixel grid line in the change picture
// c = frame - previous. For a grid line y = 16k (2 <= y <= h - 2) and each whole 16-pixel segment
// on it, the steps across the line |c(y) - c(y-1)| are compared with the steps beside it, the mean
// of |c(y-1) - c(y-2)| and |c(y+1) - c(y)|: the segment's excess is (across - beside) / 16, in
// levels. The value is the largest sum, over a run of consecutive segments of one line, of
// (excess - seamAllowance), divided by the number of segments in a line, in levels: a whole line
// whose every segment steps e levels more than beside it gives e - seamAllowance, a run over a
// quarter of the line a quarter of that; 0 when no run gains; NaN for a frame without a grid line
// or whole segment. A concealed stretch of a picture meets the
// rest along the macroblock grid; edges of the scene lie there only by chance.
double gridSeamChangeValue(const Image* frame, const Image* previous);

// previous_hit: how far the frame before (f - 1) stands apart from both its neighbours while they
// are alike: the largest, over the whole 16 x 16 blocks that changed from f - 1 to f by hitLeast
// or more, of min(D(f-1, f-2), D(f, f-1)) / (D(f, f-2) + hitFloor), D being the block's sum of
// absolute differences; 0 when no block changed that much (any other block's ratio is below 1).
// Dimensionless, 0 or more; NaN for the first two frames and for a frame without a whole block.
double previousHitValue(const Image* frame, const Image* previous, const Image* beforePrevious);

// ---- The formulas the reference functions and the fast engine's in-order stage share ----------

// Levels a segment's excess must pass to add to a seam run.
inline constexpr int64_t seamAllowance = 2;
// The block difference below which neighbours count as alike: 4 levels over a 16 x 16 block.
inline constexpr uint64_t hitFloor = 4 * changeBlockSide * changeBlockSide;
// The least change from f - 1 to f of a block that takes part in the hits: as much again, so that
// the blocks left out have ratios below 1 and the frames that are only there are not read.
inline constexpr uint32_t hitLeast = static_cast<uint32_t>(hitFloor);

inline double mafdOf(uint64_t absoluteDifferences, uint64_t pixels) {
    return static_cast<double>(absoluteDifferences) / static_cast<double>(pixels);
}

inline double blockMaxOf(uint32_t largestBlock, size_t blocks) {
    if (blocks == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(largestBlock) / static_cast<double>(changeBlockSide * changeBlockSide);
}

// A segment's score in 32nds of a level: 2 across - (the two beside) - 32 * allowance, from the
// sums of the 16 pixels' steps.
inline int64_t seamScore(int64_t across, int64_t beside) { return 2 * across - beside - 32 * seamAllowance; }

// The value from the best run's score (in 32nds of a level) and the segments of a line.
inline double seamOf(int64_t bestRun, uint32_t segments, uint32_t lines) {
    if (segments == 0 || lines == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(bestRun) / (32.0 * static_cast<double>(segments));
}

// The number of horizontal grid lines y = 16k with 2 <= y <= h - 2.
inline uint32_t seamLines(uint64_t h) { return h < 18 ? 0 : static_cast<uint32_t>((h - 2) / 16); }

// One block's hit ratio, from its differences D(f-1, f-2), D(f, f-1) and D(f, f-2).
inline double hitRatio(uint32_t before, uint32_t now, uint32_t across) {
    return static_cast<double>(std::min(before, now)) / static_cast<double>(uint64_t{across} + hitFloor);
}

}  // namespace nrvqa
