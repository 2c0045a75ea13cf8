#include <cmath>

#include "analyzer/analyzer.h"

// Root-mean-square Sobel gradient magnitude per pixel. The divisor counts every pixel, the border
// included, although only interior pixels contribute to the energy.
double spatialActivityValue(const Image* image) {
    const double activity = spatialAct(image);
    const double n = static_cast<double>(image->h * image->w);
    return activity / std::sqrt(n);
}

void* spatialActivity(void* arg) {
    Results.spatialActivity = spatialActivityValue(static_cast<const Image*>(arg));
    return nullptr;
}
