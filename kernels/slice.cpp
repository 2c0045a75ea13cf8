// Slice after the fused pass, which counts per 16-row band the pixels equal to the pixel 16 rows
// below and 16 columns to the right: the fractions, their ratios and the smallest of them, as
// sliceValue forms them.
#include <cmath>

#include "kernels/fusedPassParts.h"

namespace nrvqa {

double runTimeNan(uint64_t zero) {
    volatile double z = static_cast<double>(zero);
    return z / z;
}

double sliceFromCounts(std::span<const uint32_t> vertical, std::span<const uint32_t> horizontal, uint32_t w) {
    // The divisors as 32-bit products, read as signed.
    const uint32_t band = SLICE_BLOCKSIZE;
    const double vPixels = static_cast<double>(static_cast<int32_t>(band * w));
    const double hPixels = static_cast<double>(static_cast<int32_t>(band * (w - band)));
    // The sort of the reference keeps the bands that are numbers and takes the first: their
    // smallest, whichever of several equal ones it is.
    uint64_t used = 0;
    double smallest = 0.0;
    for (size_t i = 0; i < vertical.size(); ++i) {
        const double vFraction = static_cast<double>(static_cast<int32_t>(vertical[i])) / vPixels;
        const double hFraction = static_cast<double>(static_cast<int32_t>(horizontal[i])) / hPixels;
        const double ratio = vFraction / hFraction;
        if (std::isnan(ratio)) {
            continue;  // neither kind of repeat: the band takes no part
        }
        if (used == 0 || ratio < smallest) {
            smallest = ratio;
        }
        ++used;
    }
    if (used == 0) {
        return runTimeNan(used);
    }
    return 1.0 / smallest;
}

}  // namespace nrvqa
