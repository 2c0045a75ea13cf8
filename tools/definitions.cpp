#include "tools/definitions.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// ==== Records ==================================================================================

namespace {

// The analyzer cannot go on without its buffers: report and stop. Called from worker threads
// too, so the process ends with _Exit after flushing what was already written.
[[noreturn]] void outOfMemory(uint64_t w, uint64_t h, uint64_t elementSize) {
    std::fprintf(stderr, "Out of memory: cannot allocate an image of %llu x %llu elements of %llu bytes\n",
                 static_cast<unsigned long long>(w), static_cast<unsigned long long>(h),
                 static_cast<unsigned long long>(elementSize));
    std::fflush(nullptr);
    std::_Exit(255);
}

void* allocBuffer(uint64_t w, uint64_t h, uint64_t elementSize) {
    uint64_t count = 0;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(w, h, &count) || __builtin_mul_overflow(count, elementSize, &bytes)) {
        outOfMemory(w, h, elementSize);
    }
    void* data = std::malloc(bytes);
    if (data == nullptr && bytes != 0) {
        outOfMemory(w, h, elementSize);
    }
    return data;
}

void* callocBuffer(uint64_t w, uint64_t h, uint64_t elementSize) {
    uint64_t count = 0;
    if (__builtin_mul_overflow(w, h, &count)) {
        outOfMemory(w, h, elementSize);
    }
    void* data = std::calloc(count, elementSize);
    if (data == nullptr && count != 0) {
        outOfMemory(w, h, elementSize);
    }
    return data;
}

}  // namespace

Image makeImage(uint64_t w, uint64_t h, uint8_t* data) { return Image{w, h, data}; }

Image allocImage(uint64_t w, uint64_t h) {
    return Image{w, h, static_cast<uint8_t*>(allocBuffer(w, h, sizeof(uint8_t)))};
}

Image callocImage(uint64_t w, uint64_t h) {
    return Image{w, h, static_cast<uint8_t*>(callocBuffer(w, h, sizeof(uint8_t)))};
}

void freeImage(Image* image) { std::free(image->data); }

Image32 makeImage32(uint64_t w, uint64_t h, int32_t* data) { return Image32{w, h, data}; }

Image32 allocImage32(uint64_t w, uint64_t h) {
    return Image32{w, h, static_cast<int32_t*>(allocBuffer(w, h, sizeof(int32_t)))};
}

Image32 callocImage32(uint64_t w, uint64_t h) {
    return Image32{w, h, static_cast<int32_t*>(callocBuffer(w, h, sizeof(int32_t)))};
}

void freeImage32(Image32* image) { std::free(image->data); }

ImageDouble makeImageDouble(uint64_t w, uint64_t h, double* data) { return ImageDouble{w, h, data}; }

ImageDouble allocImageDouble(uint64_t w, uint64_t h) {
    return ImageDouble{w, h, static_cast<double*>(allocBuffer(w, h, sizeof(double)))};
}

ImageDouble callocImageDouble(uint64_t w, uint64_t h) {
    return ImageDouble{w, h, static_cast<double*>(callocBuffer(w, h, sizeof(double)))};
}

void freeImageDouble(ImageDouble* image) { std::free(image->data); }

void printRange(const Image* src, int32_t xFrom, int32_t xTo, int32_t yFrom, int32_t yTo) {
    const uint8_t* next = src->data;
    for (int64_t y = yFrom; y <= yTo; ++y) {
        for (int64_t x = xFrom; x <= xTo; ++x) {
            std::printf("%03i ", static_cast<int>(*next++));
        }
        std::printf("\n");
    }
}

void printRange32(const Image32* src, int32_t xFrom, int32_t xTo, int32_t yFrom, int32_t yTo) {
    const int32_t* next = src->data;
    for (int64_t y = yFrom; y <= yTo; ++y) {
        for (int64_t x = xFrom; x <= xTo; ++x) {
            std::printf("%i  ", static_cast<int>(*next++));
        }
        std::printf("\n");
    }
}

// ==== Activity measures ========================================================================

double spatialAct(const Image* src) {
    const uint64_t w = src->w;
    const uint64_t h = src->h;
    if (w < 3 || h < 3) {
        return 0.0;
    }
    double energy = 0.0;
    for (uint64_t y = 1; y + 1 < h; ++y) {
        const uint8_t* above = src->data + (y - 1) * w;
        const uint8_t* row = above + w;
        const uint8_t* below = row + w;
        for (uint64_t x = 1; x + 1 < w; ++x) {
            const int32_t gx = (above[x + 1] + 2 * row[x + 1] + below[x + 1]) -
                               (above[x - 1] + 2 * row[x - 1] + below[x - 1]);
            const int32_t gy = (below[x - 1] + 2 * below[x] + below[x + 1]) -
                               (above[x - 1] + 2 * above[x] + above[x + 1]);
            energy += static_cast<double>(gx * gx + gy * gy);
        }
    }
    return std::sqrt(energy);
}

double temporalAct(const Image* a, const Image* b) {
    const uint64_t n = a->w * a->h;
    int64_t sum = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const int32_t d = static_cast<int32_t>(a->data[i]) - static_cast<int32_t>(b->data[i]);
        sum += d * d;
    }
    return std::sqrt(static_cast<double>(sum));
}

int64_t sumAndSquareSum(const Image* src, int64_t* sum, int64_t* squareSum) {
    *sum = 0;
    *squareSum = 0;
    // The pixel count as the signed 32-bit product of the low 32 bits of w and h.
    const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(src->w) * static_cast<uint32_t>(src->h));
    int64_t s = 0;
    int64_t q = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t p = src->data[i];
        s += p;
        q += p * p;
    }
    *sum = s;
    *squareSum = q;
    return s;
}

// ==== Block sums and integral images ===========================================================

void blockSums(const Image* src, Image32* dest, uint64_t blockWidth, uint64_t blockHeight) {
    for (uint64_t i = 0; i < dest->h; ++i) {
        for (uint64_t y = i * blockHeight; y < (i + 1) * blockHeight; ++y) {
            const uint8_t* row = src->data + y * src->w;
            int32_t* cells = dest->data + i * dest->w;
            for (uint64_t k = 0; k < dest->w; ++k) {
                const uint8_t* pixel = row + k * blockWidth;
                for (uint64_t x = 0; x < blockWidth; ++x) {
                    cells[k] += pixel[x];
                }
            }
        }
    }
}
