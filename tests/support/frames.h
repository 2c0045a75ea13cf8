// Small luma frames for the metric tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/definitions.h"

struct Frame {
    uint32_t w;
    uint32_t h;
    std::vector<uint8_t> pixels;
    uint8_t& at(uint32_t x, uint32_t y) { return pixels[static_cast<size_t>(y) * w + x]; }
    // A record over the pixels, for handing the frame to a worker.
    Image image() { return makeImage(w, h, pixels.data()); }
};

inline Frame uniform(uint32_t w, uint32_t h, uint8_t value) {
    return Frame{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, value)};
}

// Sets the 8 x 8 block whose top-left pixel is (x0, y0) to `value`.
inline void fillBlock(Frame& f, uint32_t x0, uint32_t y0, uint8_t value) {
    for (uint32_t y = y0; y < y0 + 8; ++y) {
        for (uint32_t x = x0; x < x0 + 8; ++x) {
            f.at(x, y) = value;
        }
    }
}
