#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "analyzer/analyzer.h"

// Calls since the last report. Kept for the whole run; main thread only.
static int32_t frameCount = 0;

// Descending order of 8-bit values for the standard sort.
int compareElements(const void* a, const void* b) {
    return static_cast<int>(*static_cast<const uint8_t*>(b)) - static_cast<int>(*static_cast<const uint8_t*>(a));
}

// Moves every 8 x 8 block between still and changing and counts the moves. Every framePeriod
// calls it reports the mean number of moves per call of the most active 3 % of the blocks and
// starts the next period with every block still and uncounted; the other calls report -1.0.
double flickering(const Image* current, const Image* previous, Image* flickerCounts,
                  Image* flickerFlags) {
    const uint64_t blockSize = BLOCKSIZE;
    ImageDouble meanDiffs = callocImageDouble(current->w / blockSize, current->h / blockSize);
    calculateFlickering(current, previous, flickerCounts, flickerFlags, &meanDiffs, BLOCKSIZE, 0.0111);
    freeImageDouble(&meanDiffs);

    frameCount = frameCount + 1;
    if (frameCount != framePeriod) {
        return -1.0;
    }

    const uint32_t n = static_cast<uint32_t>(flickerCounts->w * flickerCounts->h);
    if (n > 0) {
        std::qsort(flickerCounts->data, n, sizeof(uint8_t), compareElements);
    }
    // The top 3 %: none for 33 blocks or fewer, which makes the report 0.0 / 0.0.
    const uint32_t k = static_cast<uint32_t>(static_cast<double>(n) * 0.03);
    uint64_t total = 0;
    for (uint32_t i = 0; i < k; ++i) {
        total += flickerCounts->data[i];
    }
    frameCount = 0;
    const double value =
        static_cast<double>(total) / static_cast<double>(k * static_cast<uint32_t>(framePeriod));

    if (n > 0) {
        std::memset(flickerCounts->data, 0, n);
        std::memset(flickerFlags->data, 0, n);
    }
    return value;
}
