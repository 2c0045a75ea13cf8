// The temporal measures after the fixed tables' columns, pixel by pixel.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "measures/measures.h"

namespace nrvqa {

namespace {

constexpr double none = std::numeric_limits<double>::quiet_NaN();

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

// The change of a pixel from the frame before.
int change(const Image* frame, const Image* previous, uint64_t x, uint64_t y) {
    return pixel(frame, x, y) - pixel(previous, x, y);
}

}  // namespace

double mafdValue(const Image* frame, const Image* previous) {
    if (previous == nullptr) {
        return none;
    }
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

double gridSeamChangeValue(const Image* frame, const Image* previous) {
    if (previous == nullptr) {
        return none;
    }
    const uint32_t lines = seamLines(frame->h);
    const uint32_t segments = static_cast<uint32_t>(frame->w / changeBlockSide);
    int64_t best = 0;
    for (uint32_t k = 1; k <= lines; ++k) {
        const uint64_t y = uint64_t{16} * k;
        int64_t run = 0;  // the best run ending at the segment
        for (uint32_t s = 0; s < segments; ++s) {
            int64_t across = 0;
            int64_t beside = 0;
            for (uint64_t x = uint64_t{16} * s; x < uint64_t{16} * s + 16; ++x) {
                const int above2 = change(frame, previous, x, y - 2);
                const int above = change(frame, previous, x, y - 1);
                const int below = change(frame, previous, x, y);
                const int below2 = change(frame, previous, x, y + 1);
                across += std::abs(below - above);
                beside += std::abs(above - above2) + std::abs(below2 - below);
            }
            run = std::max<int64_t>(0, run + seamScore(across, beside));
            best = std::max(best, run);
        }
    }
    return seamOf(best, segments, lines);
}

double previousHitValue(const Image* frame, const Image* previous, const Image* beforePrevious) {
    if (previous == nullptr || beforePrevious == nullptr) {
        return none;
    }
    const uint64_t across = frame->w / changeBlockSide;
    const uint64_t down = frame->h / changeBlockSide;
    if (across * down == 0) {
        return none;
    }
    double largest = 0.0;
    for (uint64_t by = 0; by < down; ++by) {
        for (uint64_t bx = 0; bx < across; ++bx) {
            const double ratio = hitRatio(blockDifference(previous, beforePrevious, bx, by),
                                          blockDifference(frame, previous, bx, by),
                                          blockDifference(frame, beforePrevious, bx, by));
            largest = std::max(largest, ratio);
        }
    }
    return largest;
}

}  // namespace nrvqa
