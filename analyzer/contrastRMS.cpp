#include <cmath>

#include "analyzer/analyzer.h"

// RMS contrast: the sample standard deviation of the luma values (divisor N - 1).
double contrastRMSValue(const Image* image) {
    // The pixel count as the signed 32-bit product of the low 32 bits of w and h.
    const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(image->w) * static_cast<uint32_t>(image->h));
    int64_t sum = 0;
    int64_t squareSum = 0;
    sumAndSquareSum(image, &sum, &squareSum);

    const double r = 1.0 / static_cast<double>(n);
    const double m = (r * static_cast<double>(sum)) * static_cast<double>(sum);
    const double d = static_cast<double>(squareSum) - m;
    const int32_t nMinusOne = static_cast<int32_t>(static_cast<uint32_t>(n) - 1u);
    double v = (1.0 / static_cast<double>(nMinusOne)) * d;
    // On a uniform frame the two terms cancel only up to rounding; a variance below zero is a
    // rounding artefact of a uniform frame, whose contrast is 0. A single pixel keeps the NaN of
    // infinity times zero.
    if (v < 0.0) {
        v = 0.0;
    }
    return std::sqrt(v);
}

void* contrastRMS(void* arg) {
    Results.contrast = contrastRMSValue(static_cast<const Image*>(arg));
    return nullptr;
}
