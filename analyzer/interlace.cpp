#include <cstdint>

#include "analyzer/analyzer.h"

namespace {

// Down, up, down or up, down, up: the comb of two fields taken at different moments.
bool zigZags(uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3) {
    return (s0 > s1 && s1 < s2 && s2 > s3) || (s0 < s1 && s1 > s2 && s2 < s3);
}

}  // namespace

// Combed 4 x 4 blocks, those in which every column zig-zags from row to row, counted over the
// whole blocks of the frame and divided by the number of whole 8 x 8 blocks. A fully combed frame
// of a size divisible by 8 thus scores 4. Under 8 rows or columns the divisor is 0 and the score
// follows IEEE division: NaN without a combed block, +infinity with one.
double interlaceValue(const Image* image) {
    const uint32_t w = static_cast<uint32_t>(image->w);
    const uint32_t h = static_cast<uint32_t>(image->h);
    const uint32_t b = INTERLACE_BLOCKSIZE;
    const uint32_t bandCount = h / b;
    const uint32_t blocksPerBand = w / b;

    double combed = 0.0;
    for (uint32_t i = 0; i < bandCount; ++i) {
        const uint8_t* r0 = image->data + static_cast<uint64_t>(i * b) * w;
        const uint8_t* r1 = r0 + w;
        const uint8_t* r2 = r1 + w;
        const uint8_t* r3 = r2 + w;
        for (uint32_t k = 0; k < blocksPerBand; ++k) {
            bool allColumns = true;
            for (uint32_t x = k * b; x < k * b + b && allColumns; ++x) {
                allColumns = zigZags(r0[x], r1[x], r2[x], r3[x]);
            }
            if (allColumns) {
                combed += 1.0;
            }
        }
    }

    const uint32_t divisor = (h / BLOCKSIZE) * (w / BLOCKSIZE);
    return combed / static_cast<double>(divisor);
}

void* interlace(void* arg) {
    Results.interlace = interlaceValue(static_cast<const Image*>(arg));
    return nullptr;
}
