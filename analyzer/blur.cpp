#include <cmath>
#include <cstdint>

#include "analyzer/analyzer.h"

// Mean width, in pixel steps, of the strong edges along the rows of the frame.
//
// An edge pixel is an interior pixel whose squared horizontal difference exceeds sixteen times the
// frame's mean and peaks against its left and right (or upper and lower) neighbours. Its width is
// the number of consecutive steps of the edge's direction on both sides of it; a step counts when
// its signed size exceeds the walk threshold, the deviation of the pixel's 16 x 16 block scaled by
// 2^-10 (always below 1, so every step of the right direction counts).
double blurValue(const Image* src) {
    const uint32_t w = static_cast<uint32_t>(src->w);
    const uint32_t h = static_cast<uint32_t>(src->h);
    if (w < 3 || h < 3) {
        return 0.0;
    }

    const uint32_t blocksX = w / BLUR_BLOCKSIZE;
    const uint32_t blocksY = h / BLUR_BLOCKSIZE;
    ImageDouble deviations = callocImageDouble(blocksX, blocksY);
    Image32 blockSums = callocImage32(blocksX, blocksY);
    Image32 blockSquareSums = callocImage32(blocksX, blocksY);
    calculateStdDevs(src, &blockSums, &blockSquareSums, &deviations, BLUR_BLOCKSIZE, BLUR_BLOCKSIZE);

    Image32 gx = callocImage32(w, h);
    Image32 gy = callocImage32(w, h);
    Image32 energy = callocImage32(w, h);
    gradient(src, &gx, &gy);
    const uint64_t pixelCount = static_cast<uint64_t>(w) * h;
    for (uint64_t i = 0; i < pixelCount; ++i) {
        energy.data[i] = gx.data[i] * gx.data[i];
    }
    const int64_t energySum = sumPixels32(&energy);
    const double threshold = (static_cast<double>(energySum) / static_cast<double>(pixelCount)) * 16;

    // Counted in unsigned arithmetic so that a frame beyond the counters' range wraps instead of
    // overflowing; they are read as signed 32-bit values.
    uint32_t edgeCount = 0;
    uint32_t widthTotal = 0;
    for (uint32_t y = 1; y + 1 < h; ++y) {
        const int32_t* gxRow = gx.data + static_cast<uint64_t>(y) * w;
        const int32_t* gyRow = gy.data + static_cast<uint64_t>(y) * w;
        const int32_t* row = energy.data + static_cast<uint64_t>(y) * w;
        const int32_t* rowAbove = row - w;
        const int32_t* rowBelow = row + w;
        const uint32_t blockRow = y / BLUR_BLOCKSIZE;
        for (uint32_t x = 1; x + 1 < w; ++x) {
            const int32_t g = row[x];
            if (!(static_cast<double>(g) > threshold)) {
                continue;
            }
            const bool horizontalPeak =
                row[x - 1] <= g && g > row[x + 1] && std::abs(gxRow[x]) >= std::abs(gyRow[x]);
            const bool verticalPeak = rowAbove[x] <= g && g > rowBelow[x];
            if (!horizontalPeak && !verticalPeak) {
                continue;
            }

            // Pixels outside the grid of whole blocks have no deviation behind them; 0.0 counts
            // the same steps as any deviation of 8-bit samples would.
            const uint32_t blockColumn = x / BLUR_BLOCKSIZE;
            double walkThreshold = 0.0;
            if (blockRow < blocksY && blockColumn < blocksX) {
                walkThreshold =
                    deviations.data[static_cast<uint64_t>(blockRow) * blocksX + blockColumn] * 0.0009765625;
            }

            const int32_t sign = (gxRow[x] < 0 || gxRow[x + 1] < 0) ? -1 : 1;
            edgeCount += 1;

            uint32_t right = 0;
            for (uint32_t j = x + 1; j <= w - 2 && static_cast<double>(sign * gxRow[j]) > walkThreshold; ++j) {
                right += 1;
            }
            uint32_t left = 0;
            for (uint32_t j = x; j >= 2 && static_cast<double>(sign * gxRow[j]) > walkThreshold; --j) {
                left += 1;
            }
            widthTotal += right + left;
        }
    }

    const int32_t edges = static_cast<int32_t>(edgeCount);
    const int32_t widths = static_cast<int32_t>(widthTotal);
    double score = 0.0;
    if (widths != 0) {
        score = static_cast<double>(widths) / static_cast<double>(edges);
    }

    freeImage32(&energy);
    freeImage32(&gy);
    freeImage32(&gx);
    freeImage32(&blockSquareSums);
    freeImage32(&blockSums);
    freeImageDouble(&deviations);
    return score;
}

// Maps a blur score onto an opinion score from 0 to 5 through a logistic curve. An exponential that
// overflows makes the ratio NaN, which maps to 0.0 like every result that is not positive.
double blurToMOS(double x) {
    const double z = -1.5 * x + 2.87;
    const double q = std::exp(z) / (std::exp(z) + 1);
    const double r = 5 * std::pow(q, 0.14);
    if (r > 0) {
        return r;
    }
    return 0.0;
}

void* blur(void* arg) {
    Results.blur = blurValue(static_cast<const Image*>(arg));
    return nullptr;
}
