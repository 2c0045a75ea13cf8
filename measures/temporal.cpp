// The temporal measures after the fixed tables' columns (but the seams: gridSeam.cpp), pixel by
// pixel.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "measures/measures.h"

namespace nrvqa {

namespace {

// Returned when a measure has no value, as when an earlier frame it needs is null. NaN is unequal
// even to itself, so test for it with std::isnan.
constexpr double none = std::numeric_limits<double>::quiet_NaN();

// Widened to int so that the difference of two pixels can be negative before std::abs. Neither
// coordinate is checked.
int pixel(const Image* image, uint64_t x, uint64_t y) { return image->data[y * image->w + x]; }

// The sum of the absolute differences of the 16 x 16 block (bx, by) of a and b.
uint32_t blockDifference(const Image* a, const Image* b, uint64_t bx, uint64_t by) {
    uint32_t sum = 0;
    for (uint64_t y = by * changeBlockSide; y < (by + 1) * changeBlockSide; ++y) {
        for (uint64_t x = bx * changeBlockSide; x < (bx + 1) * changeBlockSide; ++x) {
            sum += static_cast<uint32_t>(std::abs(pixel(a, x, y) - pixel(b, x, y)));
        }
    }
    return sum;
}

}  // namespace

double mafdValue(const Image* frame, const Image* previous) {
    if (previous == nullptr) {
        return none;
    }
    // 64 bits, because a large frame can overflow 32: 7680 x 4320 pixels that each differ by 255
    // sum to 8,460,288,000.
    uint64_t sum = 0;
    for (uint64_t y = 0; y < frame->h; ++y) {
        for (uint64_t x = 0; x < frame->w; ++x) {
            sum += static_cast<uint64_t>(std::abs(pixel(frame, x, y) - pixel(previous, x, y)));
        }
    }
    return mafdOf(sum, frame->w * frame->h);
}

double mafdBlockMaxValue(const Image* frame, const Image* previous) {
    if (previous == nullptr) {
        return none;
    }
    // Whole blocks only: 1920 x 1080 gives 120 x 67 blocks, and the last 8 rows are not looked at.
    const uint64_t across = frame->w / changeBlockSide;
    const uint64_t down = frame->h / changeBlockSide;
    uint32_t largest = 0;
    for (uint64_t by = 0; by < down; ++by) {
        for (uint64_t bx = 0; bx < across; ++bx) {
            largest = std::max(largest, blockDifference(frame, previous, bx, by));
        }
    }
    return blockMaxOf(largest, static_cast<size_t>(across * down));
}

double previousHitValue(const Image* frame, const Image* previous, const Image* beforePrevious) {
    if (previous == nullptr || beforePrevious == nullptr) {
        return none;
    }
    const uint64_t across = frame->w / changeBlockSide;
    const uint64_t down = frame->h / changeBlockSide;
    // Without a whole block there is nothing to judge, so the answer is NaN; 0.0 is kept for
    // frames whose blocks were looked at.
    if (across * down == 0) {
        return none;
    }
    double largest = 0.0;
    for (uint64_t by = 0; by < down; ++by) {
        for (uint64_t bx = 0; bx < across; ++bx) {
            const uint32_t now = blockDifference(frame, previous, bx, by);
            // A block that hardly changed is skipped before its two other differences are summed.
            // If every block is skipped, the result stays 0.0.
            if (now < hitLeast) {
                continue;
            }
            const double ratio = hitRatio(blockDifference(previous, beforePrevious, bx, by), now,
                                          blockDifference(frame, beforePrevious, bx, by));
            largest = std::max(largest, ratio);
        }
    }
    return largest;
}

}  // namespace nrvqa
