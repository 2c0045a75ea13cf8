// Pixel layouts of uncoded frames (raw files and streams, Y4M), and the one rule that brings
// luma samples of more than 8 bits down to the 8-bit plane the metrics read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nrvqa {

// A planar or semi-planar layout: the luma plane first, then the chroma (and alpha) planes.
struct PixelLayout {
    std::string name;           // as FFmpeg names the layout: "yuv420p", "nv12", "yuv420p10le"
    uint32_t depth = 8;         // bits per luma sample; above 8, little-endian 16-bit words
    uint32_t chromaShiftX = 1;  // chroma planes are ceil(W / 2^x) x ceil(H / 2^y)
    uint32_t chromaShiftY = 1;
    uint32_t chromaPlanes = 2;  // 0 (gray), 1 (interleaved Cb/Cr pairs, nv12 and nv21), 2
    bool alpha = false;         // a full-size alpha plane follows the chroma planes
    uint32_t sampleShift = 0;   // deep samples stored in the high bits of their words: a sample is
                                // word >> sampleShift (p010le: 6)

    uint32_t bytesPerSample() const { return depth > 8 ? 2 : 1; }
};

// The layout named `name`, if it is one of rawLayoutNames() or a short name of one (FFmpeg's
// "yuv420p10" for "yuv420p10le", ...); the layout found carries its full name.
std::optional<PixelLayout> findLayout(std::string_view name);

// Every layout that raw input may name, in a stable order.
std::vector<std::string> rawLayoutNames();

// Bytes of one W x H luma plane in `layout`.
uint64_t lumaPlaneBytes(const PixelLayout& layout, uint32_t width, uint32_t height);

// Bytes of one W x H frame with chroma planes of ceil(W / 2^x) x ceil(H / 2^y) samples, as FFmpeg
// and Y4M writers lay out odd sizes.
uint64_t frameBytes(const PixelLayout& layout, uint32_t width, uint32_t height);

// Bytes of one raw frame: frameBytes, except that 8-bit yuv420p keeps W*H*3/2 (truncating), the
// layout this analyzer has always read, so that raw files of odd sizes keep their frame count;
// "yuv420p-ceil" is the same layout with the rounded-up chroma planes FFmpeg writes.
uint64_t rawFrameBytes(const PixelLayout& layout, uint32_t width, uint32_t height);

// 8-bit luma from samples of `depth` bits (9 to 16): rounded to the nearest 8-bit step, halves up,
// the top clipped: out = min(255, (v + 2^(depth-9)) >> (depth-8)). A 10-bit v = 4 x + r gives x
// for r = 0 or 1 and x + 1 for r = 2 or 3.
inline uint8_t lumaFromSample(uint32_t value, uint32_t depth) {
    const uint32_t rounded = (value + (1u << (depth - 9))) >> (depth - 8);
    return static_cast<uint8_t>(rounded > 255 ? 255 : rounded);
}

// The rule over `count` samples stored as little-endian 16-bit words.
void lumaFromWords(const uint8_t* words, size_t count, uint32_t depth, uint8_t* out);

// The rule over `count` luma words of `layout`: their samples taken from the bits the layout keeps
// them in.
void lumaFromWords(const PixelLayout& layout, const uint8_t* words, size_t count, uint8_t* out);

}  // namespace nrvqa
