#include <cmath>

#include "analyzer/analyzer.h"

// Root-mean-square Sobel gradient magnitude per pixel. The divisor counts every pixel, the border
// included, although only interior pixels contribute to the energy.
void* spatialActivity(void* arg) {
    const Image* image = static_cast<const Image*>(arg);
    const double activity = spatialAct(image);
    const double n = static_cast<double>(image->h * image->w);
    Results.spatialActivity = activity / std::sqrt(n);
    return nullptr;
}
