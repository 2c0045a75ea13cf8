#include <cstdint>

#include "analyzer/analyzer.h"

// 1 when row k and its mirror row h - 1 - k are each of a single value (the two values may
// differ). Both rows are walked together from the left, the top row first at each position, and
// the first step between unequal neighbours ends the test.
uint32_t checkLetterBar(const uint8_t* data, uint32_t w, uint32_t h, uint32_t k) {
    const uint32_t top = k * w;
    const uint32_t bottom = (h - 1 - k) * w;
    // A one-pixel row has no neighbours to compare and is flat.
    for (uint32_t x = 1; x < w; ++x) {
        if (data[top + x - 1] != data[top + x] || data[bottom + x - 1] != data[bottom + x]) {
            return 0;
        }
    }
    return 1;
}

// Share of the half height covered by flat row pairs, counted inward from the top and the bottom
// edge together until the first pair that is not flat. Bands of unequal height count with the
// smaller one; an odd height's middle row is never examined.
double letterboxValue(const Image* image) {
    const uint32_t w = static_cast<uint32_t>(image->w);
    const uint32_t h = static_cast<uint32_t>(image->h);
    const uint32_t half = h / 2;
    double count = 0.0;
    for (uint32_t k = 0; k < half; ++k) {
        if (checkLetterBar(image->data, w, h, k) != 1) {
            break;
        }
        count += 1.0;
    }
    // A frame under two rows high has no pair: 0 / 0 stores NaN.
    return count / static_cast<double>(half);
}

void* letterbox(void* arg) {
    Results.letterbox = letterboxValue(static_cast<const Image*>(arg));
    return nullptr;
}
