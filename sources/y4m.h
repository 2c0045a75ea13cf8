// The Y4M stream format: a header line "YUV4MPEG2 W<width> H<height> F<num>:<den> I<p|t|b|m|?>
// A<aspect> C<colour space> X<comment>", then frames, each a line "FRAME" (with or without
// parameters after a blank) followed by the planes of one frame with rounded-up chroma sizes.
// Samples deeper than 8 bits are little-endian 16-bit words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sources/layout.h"

namespace nrvqa {

inline constexpr std::string_view y4mSignature = "YUV4MPEG2";

// The longest stream header and frame header, each line with its '\n': a longer one is refused,
// from a file as from a stream.
inline constexpr size_t y4mHeaderLimit = 4096;
inline constexpr size_t y4mFrameHeaderLimit = 1024;

struct Y4mHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<double> fps;  // F, unless it is 0:0 (unknown)
    std::string fieldOrder;     // from I: "progressive", "top field first", "bottom field first",
                                // "mixed", or empty for "?" and no I
    std::string colourSpace;    // the C tag as written ("420jpeg", "mono", "420p10"); "420jpeg" when absent
    PixelLayout layout;         // what the colour space means for the planes
};

// Parses a header line (without its '\n'). Every 8-bit colour space (420jpeg, 420paldv,
// 420mpeg2, 420, 422, 444, 411, 440, mono, 444alpha) and the deep planar ones (420p9 ... 420p16,
// 422pN, 444pN, monoN) are read; parameters of other letters are skipped, as the format asks.
// nullopt with `error` saying what is wrong: no signature, a missing or bad width or height, a bad
// rate or field order, an unknown colour space.
std::optional<Y4mHeader> parseY4mHeader(std::string_view line, std::string* error);

// Whether a line (without its '\n') is a frame header: "FRAME" alone or followed by a blank and
// parameters.
bool isY4mFrameHeader(std::string_view line);

}  // namespace nrvqa
