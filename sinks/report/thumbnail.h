// Thumbnails of the luma plane for the report: small downsampled copies, and their PNG form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernels/frameKernels.h"

namespace nrvqa {

struct Thumbnail {
    uint32_t w = 0;
    uint32_t h = 0;
    std::vector<uint8_t> pixels;  // w x h, rows w bytes apart
};

// Makes copies at most `maxWidth` x `maxHeight` pixels with the frame's aspect: each pixel the
// mean of 2 x 2 samples spread over its share of the frame, so that the cost (a few microseconds)
// does not grow with the frame size. The sample places are worked out once per frame size.
class Thumbnailer {
public:
    Thumbnailer(uint32_t maxWidth, uint32_t maxHeight) : maxWidth_(maxWidth), maxHeight_(maxHeight) {}
    // An empty thumbnail for an empty frame.
    Thumbnail make(const LumaView& luma);

private:
    void plan(uint32_t w, uint32_t h);

    uint32_t maxWidth_;
    uint32_t maxHeight_;
    uint32_t frameW_ = 0;
    uint32_t frameH_ = 0;
    uint32_t w_ = 0;
    uint32_t h_ = 0;
    std::vector<uint32_t> columns_;  // two sample columns per thumbnail column
    std::vector<uint32_t> rows_;     // two sample rows per thumbnail row
};

inline Thumbnail makeThumbnail(const LumaView& luma, uint32_t maxWidth, uint32_t maxHeight) {
    return Thumbnailer(maxWidth, maxHeight).make(luma);
}

// The thumbnail as an 8-bit greyscale PNG, in a data: URI ("data:image/png;base64,..."); empty
// when it cannot be encoded.
std::string pngDataUri(const Thumbnail& thumbnail);

}  // namespace nrvqa
