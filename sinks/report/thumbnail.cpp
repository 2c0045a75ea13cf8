/*
 * Shrinks a luma plane to a small greyscale picture and turns such a picture into PNG text that
 * can be embedded in HTML. The sample positions are worked out when the frame size changes and
 * reused for later frames, so a thumbnailer carries state between calls. Encoding goes from the
 * pixels through libpng into a byte vector and then to base64; an error reported by libpng ends in
 * an empty string.
 */
#include "sinks/report/thumbnail.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>

namespace nrvqa {

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Passed so that libpng does not use its default flush, which would treat the vector pointer as a
// FILE.
void noFlush(png_structp) {}

std::string base64(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Missing bytes count as zero and their digits become '=': the single byte 0x4D gives the
        // chunk 0x4D0000, digits 19 and 16, and so "TQ==".
        const uint32_t chunk = (uint32_t{bytes[i]} << 16) | (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0u) |
                               (i + 2 < bytes.size() ? uint32_t{bytes[i + 2]} : 0u);
        out += digits[(chunk >> 18) & 63];
        out += digits[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[chunk & 63] : '=';
    }
    return out;
}

// libpng reports errors by a long jump; nothing with a destructor may live in this frame.
bool encodePng(const Thumbnail& thumbnail, std::vector<uint8_t>* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // A libpng error in the calls below returns here with a nonzero value, and the structures are
    // freed. png and info are not changed between setjmp and such a jump, so their values still
    // hold.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, appendBytes, noFlush);
    png_set_IHDR(png, info, thumbnail.w, thumbnail.h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (uint32_t y = 0; y < thumbnail.h; ++y) {
        png_write_row(png, const_cast<png_bytep>(thumbnail.pixels.data() + static_cast<size_t>(y) * thumbnail.w));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void Thumbnailer::plan(uint32_t w, uint32_t h) {
    frameW_ = w;
    frameH_ = h;
    // The largest size within the bounds that keeps the aspect, never larger than the frame.
    const double scale = std::min({1.0, static_cast<double>(maxWidth_) / w, static_cast<double>(maxHeight_) / h});
    w_ = std::max<uint32_t>(1, static_cast<uint32_t>(w * scale + 0.5));
    h_ = std::max<uint32_t>(1, static_cast<uint32_t>(h * scale + 0.5));
    // Two samples at the quarter points of each thumbnail pixel's share of the frame.
    auto place = [](uint32_t i, uint32_t count, uint32_t size, uint32_t quarter) {
        // With 1920 columns reduced to 128, thumbnail column 0 samples columns 3 and 11 of its 15.
        // At full size both samples fall on the same pixel, so the copy is exact.
        const uint64_t offset = (static_cast<uint64_t>(i) * 4 + quarter) * size / (static_cast<uint64_t>(count) * 4);
        return static_cast<uint32_t>(std::min<uint64_t>(offset, size - 1));
    };
    columns_.resize(static_cast<size_t>(w_) * 2);
    for (uint32_t x = 0; x < w_; ++x) {
        columns_[2 * x] = place(x, w_, w, 1);
        columns_[2 * x + 1] = place(x, w_, w, 3);
    }
    rows_.resize(static_cast<size_t>(h_) * 2);
    for (uint32_t y = 0; y < h_; ++y) {
        rows_[2 * y] = place(y, h_, h, 1);
        rows_[2 * y + 1] = place(y, h_, h, 3);
    }
}

Thumbnail Thumbnailer::make(const LumaView& luma) {
    Thumbnail thumbnail;
    if (luma.data == nullptr || luma.w == 0 || luma.h == 0 || maxWidth_ == 0 || maxHeight_ == 0) {
        return thumbnail;
    }
    if (luma.w != frameW_ || luma.h != frameH_) {
        plan(luma.w, luma.h);
    }
    thumbnail.w = w_;
    thumbnail.h = h_;
    thumbnail.pixels.resize(static_cast<size_t>(w_) * h_);
    uint8_t* out = thumbnail.pixels.data();
    for (uint32_t y = 0; y < h_; ++y) {
        const uint8_t* top = luma.row(rows_[2 * y]);
        const uint8_t* bottom = luma.row(rows_[2 * y + 1]);
        for (uint32_t x = 0; x < w_; ++x) {
            // Adding 2 before the division by 4 rounds the mean to the nearest value: a sum of 10
            // gives 3.
            const uint32_t left = columns_[2 * x];
            const uint32_t right = columns_[2 * x + 1];
            *out++ = static_cast<uint8_t>((top[left] + top[right] + bottom[left] + bottom[right] + 2u) / 4u);
        }
    }
    return thumbnail;
}

std::string pngDataUri(const Thumbnail& thumbnail) {
    std::vector<uint8_t> png;
    if (thumbnail.w == 0 || thumbnail.h == 0 || !encodePng(thumbnail, &png)) {
        return {};
    }
    return "data:image/png;base64," + base64(png);
}

}  // namespace nrvqa
