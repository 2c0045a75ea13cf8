// The precondition checks below guard against programming errors and stay on in every build.
#undef NDEBUG

#include <cassert>
#include <cstdint>

#include "analyzer/analyzer.h"

// The smallest and the largest of `size` signed values; an empty array is a programming error.
void minmax(const int32_t* values, uint64_t size, int32_t* min, int32_t* max) {
    assert(size > 0);
    int32_t lo = values[0];
    int32_t hi = values[0];
    for (uint64_t k = 1; k < size; ++k) {
        if (values[k] < lo) {
            lo = values[k];
        }
        if (values[k] > hi) {
            hi = values[k];
        }
    }
    *min = lo;
    *max = hi;
}

// 1 when the frame is one flat field at any level: the mean pixel values of its brightest and its
// darkest whole 8 x 8 block differ by less than THRESHOLD_BLACKOUT (a block-sum spread of at most
// 255). Pixels outside the whole blocks take no part. A frame without a whole block has nothing
// to measure and is not flat.
uint8_t blackoutValue(const Image* image) {
    const uint32_t w = static_cast<uint32_t>(image->w);
    const uint32_t h = static_cast<uint32_t>(image->h);
    Image32 grid = callocImage32(w / BLOCKSIZE, h / BLOCKSIZE);
    const uint64_t cells = grid.w * grid.h;
    uint8_t flag = 0;
    if (cells > 0) {
        blockSums(image, &grid, BLOCKSIZE, BLOCKSIZE);
        int32_t lo = 0;
        int32_t hi = 0;
        minmax(grid.data, cells, &lo, &hi);
        // Wrap-around subtraction: the spread of two arbitrary 32-bit values read as 32-bit.
        const int32_t range = static_cast<int32_t>(static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo));
        const double spread = static_cast<double>(range) / (BLOCKSIZE * BLOCKSIZE);
        flag = spread < THRESHOLD_BLACKOUT ? 1 : 0;
    }
    freeImage32(&grid);
    return flag;
}

void* blackout(void* arg) {
    Results.blackout = blackoutValue(static_cast<const Image*>(arg));
    return nullptr;
}
