#include <cmath>
#include <cstdint>
#include <cstdio>

#include "analyzer/analyzer.h"

// Noise estimate of the luma plane in two stages. The typical local deviation of the frame is the
// most frequent rounded deviation of its 8 x 8 blocks, refined by a weighted mean with its two
// neighbouring values. The blocks at that level (at most MAX_CONTAINER_WIDTH of them) are then
// smoothed with a 3 x 3 Gaussian mask whose width is that level, and the noise is the mean, over
// those blocks, of the deviation of what the smoothing removed.

namespace {

constexpr uint32_t NOISE_BLOCKSIZE = 8;
constexpr uint32_t CONTAINER_BLOCKS = MAX_CONTAINER_WIDTH;
constexpr uint32_t CONTAINER_COLUMNS = NOISE_BLOCKSIZE * CONTAINER_BLOCKS;

}  // namespace

void fillGaussianMask(ImageDouble* kernel, int32_t level) {
    const int32_t levelSquared = level * level;
    const double scale = 1.0 / (static_cast<double>(levelSquared) * 6.28);
    for (int32_t a = 0; a < GAUSSIAN_MASK_SIZE; ++a) {
        const int32_t dy = a - 1;
        for (int32_t b = 0; b < GAUSSIAN_MASK_SIZE; ++b) {
            const int32_t dx = b - 1;
            const double exponent =
                static_cast<double>(-(dx * dx + dy * dy)) / static_cast<double>(2 * levelSquared);
            kernel->data[a * GAUSSIAN_MASK_SIZE + b] = std::exp(exponent) * scale;
        }
    }
}

uint32_t noiseHistogram(const ImageDouble* deviations, uint32_t* histogram) {
    for (int32_t v = 0; v < HISTOGRAM_ENTRIES; ++v) {
        histogram[v] = 0;
    }
    uint32_t mode = 0;
    const uint64_t blocks = deviations->w * deviations->h;
    for (uint64_t i = 0; i < blocks; ++i) {
        // Deviations of 8 x 8 blocks reach 128.51; those rounding above the last counter share it.
        const double rounded = std::round(deviations->data[i]);
        const uint32_t v = rounded < HISTOGRAM_ENTRIES - 1 ? static_cast<uint32_t>(rounded)
                                                           : HISTOGRAM_ENTRIES - 1;
        histogram[v] += 1;
        if (histogram[v] > histogram[mode]) {
            mode = v;
        }
    }
    return mode;
}

double noiseLevel(const uint32_t* histogram, uint32_t mode) {
    if (mode == 0) {
        mode = 1;
    }
    // The last counter has no neighbour above it.
    const uint64_t below = histogram[mode - 1];
    const uint64_t at = histogram[mode];
    const uint64_t above = mode + 1 < HISTOGRAM_ENTRIES ? histogram[mode + 1] : 0;
    const uint64_t weighted = (mode - 1) * below + mode * at + (mode + 1) * above;
    const uint64_t total = below + at + above;
    return static_cast<double>(weighted) / static_cast<double>(total);
}

bool noiseBlockSelected(double deviation, double level) {
    const double floorLevel = std::floor(level);
    const double roundedLevel = std::round(level);
    if (floorLevel == roundedLevel) {
        return std::floor(deviation) == floorLevel;
    }
    return std::round(deviation) == roundedLevel;
}

namespace {

// Smooths the selected blocks and returns, through `result`, the mean deviation of what the
// smoothing removed over their inner pixels. Returns 0, or -1 when the blocks cannot be filtered.
int32_t measureSelectedBlocks(const Image* src, const ImageDouble* deviations, double level, double* result) {
    const uint32_t gridW = static_cast<uint32_t>(deviations->w);
    const uint32_t gridH = static_cast<uint32_t>(deviations->h);

    // The selected blocks side by side, in row-major order of the frame.
    Image container = callocImage(CONTAINER_COLUMNS, NOISE_BLOCKSIZE);
    uint32_t count = 0;
    for (uint32_t i = 0; i < gridH && count < CONTAINER_BLOCKS; ++i) {
        for (uint32_t j = 0; j < gridW && count < CONTAINER_BLOCKS; ++j) {
            if (!noiseBlockSelected(deviations->data[static_cast<uint64_t>(i) * gridW + j], level)) {
                continue;
            }
            for (uint32_t y = 0; y < NOISE_BLOCKSIZE; ++y) {
                const uint8_t* from = src->data + (static_cast<uint64_t>(i) * NOISE_BLOCKSIZE + y) * src->w +
                                      static_cast<uint64_t>(j) * NOISE_BLOCKSIZE;
                uint8_t* to = container.data + static_cast<uint64_t>(y) * CONTAINER_COLUMNS + count * NOISE_BLOCKSIZE;
                for (uint32_t x = 0; x < NOISE_BLOCKSIZE; ++x) {
                    to[x] = from[x];
                }
            }
            count += 1;
        }
    }

    ImageDouble kernel = callocImageDouble(GAUSSIAN_MASK_SIZE, GAUSSIAN_MASK_SIZE);
    fillGaussianMask(&kernel, static_cast<int32_t>(std::round(level)));

    ImageDouble filtered = callocImageDouble(CONTAINER_COLUMNS, NOISE_BLOCKSIZE);
    if (filter(&container, &filtered, &kernel, count, NOISE_BLOCKSIZE, NOISE_BLOCKSIZE) != 0) {
        std::printf("Cannot filter the selected blocks! ");
        std::printf("Check the string above to see what is the problem.\n");
        freeImageDouble(&filtered);
        freeImageDouble(&kernel);
        freeImage(&container);
        return -1;
    }

    // What the smoothing removed. The filter leaves each block's one-pixel margin at 0, so the
    // residual there is the pixel itself; the deviations below leave that margin out.
    const uint32_t residualColumns = count * NOISE_BLOCKSIZE;
    ImageDouble residual = callocImageDouble(residualColumns, NOISE_BLOCKSIZE);
    for (uint32_t y = 0; y < NOISE_BLOCKSIZE; ++y) {
        for (uint32_t x = 0; x < residualColumns; ++x) {
            const uint64_t at = static_cast<uint64_t>(y) * CONTAINER_COLUMNS + x;
            residual.data[static_cast<uint64_t>(y) * residualColumns + x] =
                static_cast<double>(container.data[at]) - filtered.data[at];
        }
    }

    ImageDouble residualSums = callocImageDouble(count, 1);
    ImageDouble residualSquareSums = callocImageDouble(count, 1);
    ImageDouble blockNoise = callocImageDouble(count, 1);
    calculateStdDevsDouble_ommitZeros(&residual, &residualSums, &residualSquareSums, &blockNoise, &kernel,
                                      NOISE_BLOCKSIZE, NOISE_BLOCKSIZE);

    // With no block selected this is 0.0 / 0.0: not a number.
    double total = 0.0;
    for (uint32_t k = 0; k < count; ++k) {
        total = total + blockNoise.data[k];
    }
    *result = total / static_cast<double>(count);

    freeImageDouble(&blockNoise);
    freeImageDouble(&residualSquareSums);
    freeImageDouble(&residualSums);
    freeImageDouble(&residual);
    freeImageDouble(&filtered);
    freeImageDouble(&kernel);
    freeImage(&container);
    return 0;
}

}  // namespace

// The noise estimate of the frame, through `value`. A frame without a complete block, or whose
// typical level rounds to 0 (a flat frame), or whose blocks cannot be filtered, has none: the
// result is false and `value` is left alone.
bool noiseValue(const Image* src, double* value) {
    const uint32_t gridW = static_cast<uint32_t>(src->w) / NOISE_BLOCKSIZE;
    const uint32_t gridH = static_cast<uint32_t>(src->h) / NOISE_BLOCKSIZE;

    Image32 blockSums = callocImage32(gridW, gridH);
    Image32 blockSquareSums = callocImage32(gridW, gridH);
    ImageDouble deviations = callocImageDouble(gridW, gridH);
    calculateStdDevs(src, &blockSums, &blockSquareSums, &deviations, NOISE_BLOCKSIZE, NOISE_BLOCKSIZE);

    // 32-bit counters: 16-bit ones would wrap on frames of more than 65,535 blocks.
    uint32_t histogram[HISTOGRAM_ENTRIES];
    const uint32_t mode = noiseHistogram(&deviations, histogram);

    bool measured = false;
    if (gridW != 0 && gridH != 0) {
        const double level = noiseLevel(histogram, mode);
        if (std::round(level) != 0.0) {
            double estimate = 0.0;
            if (measureSelectedBlocks(src, &deviations, level, &estimate) == 0) {
                *value = estimate;
                measured = true;
            }
        }
    }

    freeImageDouble(&deviations);
    freeImage32(&blockSquareSums);
    freeImage32(&blockSums);
    return measured;
}

// Stores the estimate in Results.noise; a frame without one stores nothing, so the column keeps
// the value of the last frame that had one. The thread result is 0 after storing, else -1.
void* noise(void* arg) { return storeWhenMeasured(noiseValue, arg, &Results.noise); }

// Three-way comparison of two doubles for an ascending sort; 0 also when either is not a number.
int compare(const void* a, const void* b) { return compare_Double_asc(a, b); }
