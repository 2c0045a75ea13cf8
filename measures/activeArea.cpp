/*
 * Finds the picture inside dark edge bars by peeling lines off the four sides, then reports that
 * rectangle or measures what lies in it. Rows go first, and columns are averaged only over the
 * rows left, so dark rows cannot pull a column's mean down. Positions, sizes and bar shares use
 * the rectangle as found; blockiness, blur and noise use it trimmed to the 8-pixel grid and copied
 * into an image of its own. Nothing is kept between calls: each value function searches the frame
 * again.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "analyzer/analyzer.h"
#include "measures/measures.h"

namespace nrvqa {

namespace {

uint8_t pixel(const Image* frame, uint32_t x, uint32_t y) { return frame->data[static_cast<uint64_t>(y) * frame->w + x]; }

// A line of `length` pixels is a bar when their mean is at most barLimit.
bool isBar(uint64_t sum, uint64_t length) { return sum <= barLimit * length; }

bool rowIsBar(const Image* frame, uint32_t y) {
    uint64_t sum = 0;
    for (uint32_t x = 0; x < frame->w; ++x) {
        sum += pixel(frame, x, y);
    }
    return isBar(sum, frame->w);
}

// Needs top < bottom: an empty range would pass as a bar, since 0 <= barLimit * 0.
bool columnIsBar(const Image* frame, uint32_t x, uint32_t top, uint32_t bottom) {
    uint64_t sum = 0;
    for (uint32_t y = top; y < bottom; ++y) {
        sum += pixel(frame, x, y);
    }
    return isBar(sum, bottom - top);
}

// The area's rectangle copied out of the frame.
std::vector<uint8_t> copyOf(const Image* frame, const PictureArea& area) {
    std::vector<uint8_t> pixels(static_cast<size_t>(area.w) * area.h);
    for (uint32_t y = 0; y < area.h; ++y) {
        for (uint32_t x = 0; x < area.w; ++x) {
            pixels[static_cast<size_t>(y) * area.w + x] = pixel(frame, area.x + x, area.y + y);
        }
    }
    return pixels;
}

// The value of `measure` on the active area on the block grid, NaN when it is empty.
template <typename Measure>
double insideActiveArea(const Image* frame, Measure measure) {
    // The trimmed area starts at multiples of 8, so 8-pixel blocks counted from the copy's corner
    // coincide with the frame's.
    const PictureArea area = onBlockGrid(activeArea(frame), static_cast<uint32_t>(frame->w), static_cast<uint32_t>(frame->h));
    if (area.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    std::vector<uint8_t> pixels = copyOf(frame, area);
    const Image inside = makeImage(area.w, area.h, pixels.data());
    return measure(&inside);
}

}  // namespace

PictureArea activeArea(const Image* frame) {
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    uint32_t top = 0;
    while (top < h && rowIsBar(frame, top)) {
        ++top;
    }
    // Leaving here also keeps a frame of height 0 from reaching bottom - 1 below, which would
    // wrap.
    if (top == h) {
        return PictureArea{};
    }
    uint32_t bottom = h;  // one past the last row of the picture; row `top` is no bar
    while (rowIsBar(frame, bottom - 1)) {
        --bottom;
    }
    uint32_t left = 0;
    while (left < w && columnIsBar(frame, left, top, bottom)) {
        ++left;
    }
    if (left == w) {
        return PictureArea{};
    }
    uint32_t right = w;
    // Column `left` is no bar over these same rows, so this stops at right = left + 1 at the
    // latest.
    while (columnIsBar(frame, right - 1, top, bottom)) {
        --right;
    }
    return PictureArea{left, top, right - left, bottom - top};
}

PictureArea onBlockGrid(const PictureArea& area, uint32_t w, uint32_t h) {
    if (area.empty()) {
        return PictureArea{};
    }
    // Start rounds up and end rounds down: x = 3, w = 90 in a frame 100 wide gives 8 to 88.
    const uint32_t left = (area.x + 7) / 8 * 8;
    const uint32_t top = (area.y + 7) / 8 * 8;
    const uint32_t right = area.x + area.w == w ? w : (area.x + area.w) / 8 * 8;
    const uint32_t bottom = area.y + area.h == h ? h : (area.y + area.h) / 8 * 8;
    // A narrow area can cross over: x = 3, w = 4 gives left 8 and right 0, whose unsigned
    // difference would wrap.
    if (right <= left || bottom <= top) {
        return PictureArea{};
    }
    return PictureArea{left, top, right - left, bottom - top};
}

double barShare(uint32_t start, uint32_t length, uint32_t side, bool empty) {
    if (empty) {
        return 1.0;
    }
    // With side 1080, start 100 and length 800 the bars are 100 and 180, giving 200 / 1080, about
    // 0.185; a bar on one side only gives 0.
    const uint32_t thinner = std::min(start, side - start - length);
    return static_cast<double>(2 * static_cast<uint64_t>(thinner)) / static_cast<double>(side);
}

double activeXValue(const Image* frame) { return activeArea(frame).x; }
double activeYValue(const Image* frame) { return activeArea(frame).y; }
double activeWidthValue(const Image* frame) { return activeArea(frame).w; }
double activeHeightValue(const Image* frame) { return activeArea(frame).h; }

double letterboxBarsValue(const Image* frame) {
    const PictureArea area = activeArea(frame);
    return barShare(area.y, area.h, static_cast<uint32_t>(frame->h), area.empty());
}

double pillarboxBarsValue(const Image* frame) {
    const PictureArea area = activeArea(frame);
    return barShare(area.x, area.w, static_cast<uint32_t>(frame->w), area.empty());
}

double blockinessActiveValue(const Image* frame) { return insideActiveArea(frame, blockinessValue); }

double blurActiveValue(const Image* frame) { return insideActiveArea(frame, blurValue); }

double noiseActiveValue(const Image* frame) {
    return insideActiveArea(frame, [](const Image* inside) {
        // Starts as NaN, so the result stays NaN if noiseValue stores nothing; its return value is
        // not used.
        double value = std::numeric_limits<double>::quiet_NaN();
        noiseValue(inside, &value);
        return value;
    });
}

}  // namespace nrvqa
