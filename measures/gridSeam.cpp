// Seams on the 16-pixel grid, of the picture and of its change from the frame before, pixel by
// pixel.
#include <cstdlib>
#include <limits>

#include "measures/measures.h"

namespace nrvqa {

namespace {

// The best seam of p(x, y), the picture or its change.
template <class Pixel>
double seam(const Image* frame, Pixel p) {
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
                across += std::abs(p(x, y) - p(x, y - 1));
                beside += std::abs(p(x, y - 1) - p(x, y - 2)) + std::abs(p(x, y + 1) - p(x, y));
            }
            run = std::max<int64_t>(0, run + seamScore(across, beside));
            best = std::max(best, run);
        }
    }
    return seamOf(best, segments, lines);
}

}  // namespace

double gridSeamValue(const Image* frame) {
    return seam(frame, [&](uint64_t x, uint64_t y) { return int{frame->data[y * frame->w + x]}; });
}

double gridSeamChangeValue(const Image* frame, const Image* previous) {
    if (previous == nullptr) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return seam(frame, [&](uint64_t x, uint64_t y) {
        return int{frame->data[y * frame->w + x]} - int{previous->data[y * frame->w + x]};
    });
}

}  // namespace nrvqa
