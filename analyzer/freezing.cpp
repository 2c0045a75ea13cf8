#include "analyzer/analyzer.h"

namespace {
// Consecutive analysed frames, up to the latest, that repeated their predecessor exactly while
// not being black. Kept for the whole run; main thread only.
int32_t freezingTemp = 0;
}  // namespace

// A frame is frozen once the repetition has lasted a tenth of a second's worth of frames.
int freezing(double activity, uint8_t blackoutFlag, double fps) {
    if (activity == 0.0 && blackoutFlag == 0) {
        ++freezingTemp;
    } else {
        freezingTemp = 0;
    }
    const double threshold = fps * 0.1;
    return static_cast<double>(freezingTemp) >= threshold ? 1 : 0;
}
