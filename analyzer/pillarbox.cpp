#include <cstdint>

#include "analyzer/analyzer.h"

// 1 when columns k and k + 1 hold the same value in every row. The rows are visited inward from
// both ends, row 0, row h - 1, row 1, row h - 2, ..., so that a difference near either end is
// found early; the first difference ends the test.
uint32_t checkPillarBar(const uint8_t* data, uint32_t w, uint32_t h, uint32_t k) {
    // A one-row frame has no pair of rows to walk and counts as identical.
    for (uint32_t j = 0; j + 1 < h; ++j) {
        const uint32_t top = j * w + k;
        const uint32_t bottom = (h - 1 - j) * w + k;
        if (data[top] != data[top + 1]) {
            return 0;
        }
        if (data[bottom] != data[bottom + 1]) {
            return 0;
        }
    }
    return 1;
}

// Share of the half width covered by identical neighbouring columns, counted from the left edge
// until the first column that differs from its right neighbour. Only the left edge is examined:
// a band of B identical columns gives (B - 1) / half.
double pillarboxValue(const Image* image) {
    const uint32_t w = static_cast<uint32_t>(image->w);
    const uint32_t h = static_cast<uint32_t>(image->h);
    const uint32_t half = w / 2;
    double count = 0.0;
    for (uint32_t k = 0; k < half; ++k) {
        if (checkPillarBar(image->data, w, h, k) != 1) {
            break;
        }
        count += 1.0;
    }
    // A frame under two columns wide has no pair: 0 / 0 stores NaN.
    return count / static_cast<double>(half);
}

void* pillarbox(void* arg) {
    Results.pillarbox = pillarboxValue(static_cast<const Image*>(arg));
    return nullptr;
}
