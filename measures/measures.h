// The reference functions of the measures after the fifteen columns of the fixed tables. Each is a
// plain value function over luma images, stateless, written for clarity rather than speed: the
// oracle that its fast kernel (kernels/) is tested against bit for bit.
#pragma once

#include <cstdint>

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

}  // namespace nrvqa
