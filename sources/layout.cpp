/*
 * Keeps one table of raw pixel layouts, built on first use, and answers from it which layouts
 * exist and what a name means. The size functions work out plane and frame bytes from a layout's
 * shifts and depth in 64-bit arithmetic. The word functions bring deep luma down to 8 bits through
 * lumaFromSample().
 */
#include "sources/layout.h"

namespace nrvqa {

namespace {

// The values follow the field order of PixelLayout: name, depth, chroma shifts across and down,
// chroma planes, alpha. The sample shift stays 0 where it is left out.
std::vector<PixelLayout> makeLayouts() {
    // 8-bit planar and semi-planar layouts, then the deeper planar ones.
    std::vector<PixelLayout> layouts = {
        {"yuv420p", 8, 1, 1, 2, false}, {"yuv420p-ceil", 8, 1, 1, 2, false}, {"yuv422p", 8, 1, 0, 2, false},
        {"yuv444p", 8, 0, 0, 2, false}, {"yuv411p", 8, 2, 0, 2, false},      {"yuv440p", 8, 0, 1, 2, false},
        {"gray", 8, 0, 0, 0, false},    {"nv12", 8, 1, 1, 1, false},         {"nv21", 8, 1, 1, 1, false},
        {"yuva444p", 8, 0, 0, 2, true},
    };
    for (const uint32_t depth : {9u, 10u, 12u, 14u, 16u}) {
        const std::string bits = std::to_string(depth) + "le";
        layouts.push_back({"yuv420p" + bits, depth, 1, 1, 2, false});
        layouts.push_back({"yuv422p" + bits, depth, 1, 0, 2, false});
        layouts.push_back({"yuv444p" + bits, depth, 0, 0, 2, false});
        layouts.push_back({"gray" + bits, depth, 0, 0, 0, false});
    }
    // 10-bit samples in the high bits of 16-bit words, the chroma interleaved as in nv12.
    layouts.push_back({"p010le", 10, 1, 1, 1, false, 6});
    return layouts;
}

// FFmpeg's short names of the little-endian deep layouts: "yuv420p10" is yuv420p10le, "p010"
// p010le.
std::optional<std::string> fullName(std::string_view name) {
    if (name == "p010") {
        return std::string(name) + "le";
    }
    // Only digits may follow the base, so plain "gray" and names that already end in "le" get no
    // full name. That ends the recursion in findLayout() after one step: an unknown "yuv420p11" is
    // retried as "yuv420p11le" and then given up.
    for (const std::string_view base : {"yuv420p", "yuv422p", "yuv444p", "gray"}) {
        if (name.size() > base.size() && name.substr(0, base.size()) == base &&
            name.find_first_not_of("0123456789", base.size()) == std::string_view::npos) {
            return std::string(name) + "le";
        }
    }
    return std::nullopt;
}

const std::vector<PixelLayout>& layouts() {
    static const std::vector<PixelLayout> all = makeLayouts();
    return all;
}

// Widened before the addition, so a size near 2^32 does not wrap. A size of 5 with shift 1 gives
// (5 + 1) >> 1 = 3.
uint64_t ceilShift(uint32_t size, uint32_t shift) { return (static_cast<uint64_t>(size) + (1u << shift) - 1) >> shift; }

}  // namespace

std::optional<PixelLayout> findLayout(std::string_view name) {
    for (const PixelLayout& layout : layouts()) {
        if (layout.name == name) {
            return layout;
        }
    }
    const std::optional<std::string> full = fullName(name);
    return full ? findLayout(*full) : std::nullopt;
}

std::vector<std::string> rawLayoutNames() {
    std::vector<std::string> names;
    for (const PixelLayout& layout : layouts()) {
        names.push_back(layout.name);
    }
    return names;
}

uint64_t lumaPlaneBytes(const PixelLayout& layout, uint32_t width, uint32_t height) {
    return static_cast<uint64_t>(width) * height * layout.bytesPerSample();
}

// Interleaved chroma holds as many samples as two separate planes, so both count twice. A 5 x 3
// yuv420p frame has 15 + 2 * (3 * 2) = 27 bytes.
uint64_t frameBytes(const PixelLayout& layout, uint32_t width, uint32_t height) {
    const uint64_t luma = static_cast<uint64_t>(width) * height;
    const uint64_t chroma = ceilShift(width, layout.chromaShiftX) * ceilShift(height, layout.chromaShiftY);
    const uint64_t samples = luma + 2 * chroma * (layout.chromaPlanes != 0 ? 1 : 0) + (layout.alpha ? luma : 0);
    return samples * layout.bytesPerSample();
}

// At 5 x 3, yuv420p gives 15 * 3 / 2 = 22 bytes here, against 27 for yuv420p-ceil.
uint64_t rawFrameBytes(const PixelLayout& layout, uint32_t width, uint32_t height) {
    if (layout.name == "yuv420p") {
        return static_cast<uint64_t>(width) * height * 3 / 2;
    }
    return frameBytes(layout, width, height);
}

void lumaFromWords(const uint8_t* words, size_t count, uint32_t depth, uint8_t* out) {
    for (size_t i = 0; i < count; ++i) {
        // Put together byte by byte, so neither the host's byte order nor the alignment of the
        // words matters.
        const uint32_t value = static_cast<uint32_t>(words[2 * i]) | (static_cast<uint32_t>(words[2 * i + 1]) << 8);
        out[i] = lumaFromSample(value, depth);
    }
}

void lumaFromWords(const PixelLayout& layout, const uint8_t* words, size_t count, uint8_t* out) {
    if (layout.sampleShift == 0) {
        lumaFromWords(words, count, layout.depth, out);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint32_t word = static_cast<uint32_t>(words[2 * i]) | (static_cast<uint32_t>(words[2 * i + 1]) << 8);
        // A p010le word of 0x8000 gives the sample 512, and (512 + 2) >> 2 = 128.
        out[i] = lumaFromSample(word >> layout.sampleShift, layout.depth);
    }
}

}  // namespace nrvqa
