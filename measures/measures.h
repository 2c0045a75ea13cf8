// The reference functions of the measures after the fifteen columns of the fixed tables. Each is a
// plain value function over luma images, stateless, written for clarity rather than speed: the
// oracle that its fast kernel (kernels/) is tested against bit for bit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "tools/definitions.h"

namespace nrvqa {

// ---- Constants of the measures ----------------------------------------------------------------
// Fixed in the kernels: a run cannot change them. Their grounds are in README.md (Output schema).

// A row or column is part of a bar when its mean luma is at most this: FFmpeg cropdetect's default
// limit for 8-bit video, 8 levels above video black, so that bars with capture or coding noise
// count and a picture edge clipped white does not.
inline constexpr uint32_t barLimit = 24;
// A pixel is dark at or below this level: 16 + 10 % of the 219 levels of video range (37.9), as
// FFmpeg blackdetect's default pixel threshold counts it.
inline constexpr uint32_t blackLevel = 37;
// A pixel is clipped white at or above nominal video white.
inline constexpr uint32_t whiteLevel = 235;
// The low and high percentiles of the block levels, in percent.
inline constexpr uint32_t lowPercentile = 5;
inline constexpr uint32_t highPercentile = 95;

// ---- Levels -----------------------------------------------------------------------------------

// The mean luma of the frame, in levels.
double lumaMeanValue(const Image* frame);
// The share of the frame's pixels at or below blackLevel, 0 to 1.
double darkShareValue(const Image* frame);
// The share of the frame's pixels at or above whiteLevel, 0 to 1.
double brightShareValue(const Image* frame);
// The low and high percentile of the block levels of the active picture (see blockLevelPercentile),
// NaN when the active area on the block grid holds no whole 8 x 8 block.
double lumaLowValue(const Image* frame);
double lumaHighValue(const Image* frame);

// The percentile of block levels from their histogram (256 counters, `blocks` blocks in all, at
// least one): the smallest level L such that at least `percent` % of the blocks have a level at or
// below L. A block's level is its pixel sum over 64, rounded down.
double blockLevelPercentile(const uint64_t* histogram, uint64_t blocks, uint32_t percent);

// ---- The active picture area ------------------------------------------------------------------

// A rectangle of the frame, in pixels of its luma.
struct PictureArea {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t w = 0;
    uint32_t h = 0;
    bool empty() const { return w == 0 || h == 0; }
    bool operator==(const PictureArea&) const = default;
};

// The frame without the bars at its edges. Rows are bars from the top and from the bottom while
// their mean luma over the whole width is at most barLimit; then columns from the left and from
// the right while their mean over the rows between those bars is. A frame that is all bar (black)
// has no active picture: the empty area 0, 0, 0 x 0.
PictureArea activeArea(const Image* frame);

// The area with each side that has a bar moved inward to the frame's 8-pixel grid; a side at the
// frame's edge stays there, so that a frame without bars keeps its whole self. Empty when nothing
// of the area is left.
PictureArea onBlockGrid(const PictureArea& area, uint32_t w, uint32_t h);

// The thinner of two opposite bars as a share of half the frame's side, 0 to 1, for an area of a
// frame with side `side` starting at `start` with length `length`; 1 when the area is empty.
double barShare(uint32_t start, uint32_t length, uint32_t side, bool empty);

double activeXValue(const Image* frame);
double activeYValue(const Image* frame);
double activeWidthValue(const Image* frame);
double activeHeightValue(const Image* frame);
// Top and bottom bars, and left and right bars, through barShare.
double letterboxBarsValue(const Image* frame);
double pillarboxBarsValue(const Image* frame);

// ---- Measures inside the active picture --------------------------------------------------------
// The metric's value function on the active area on the block grid, copied out of the frame; NaN
// when that area is empty, and for noise also when the area has no noise value.

double blockinessActiveValue(const Image* frame);
double blurActiveValue(const Image* frame);
double noiseActiveValue(const Image* frame);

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
