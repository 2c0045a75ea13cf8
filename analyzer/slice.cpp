#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "analyzer/analyzer.h"

// Ascending order of doubles for the standard sort; a NaN compares equal to everything.
int compare_Double_asc(const void* a, const void* b) {
    const double x = *static_cast<const double*>(a);
    const double y = *static_cast<const double*>(b);
    if (x < y) {
        return -1;
    }
    if (x > y) {
        return 1;
    }
    return 0;
}

namespace {

// Not a number made by the arithmetic at run time (0.0 / 0.0 from a run-time count of zero), so
// that it prints like every other NaN cell of the table.
double nothingMeasurable(uint64_t zeroCount) {
    volatile double zero = static_cast<double>(zeroCount);
    return zero / zero;
}

}  // namespace

// Band by band (16 rows each), the fraction of pixels equal to the pixel 16 rows below against
// the fraction equal to the pixel 16 columns to the right; the score is the reciprocal of the
// smallest vertical-over-horizontal ratio. A band where neither kind of repeat occurs (0 / 0)
// takes no part. Frames lower than 48 rows have no score (false, `value` left alone); frames of
// 16 columns or fewer, and frames where no band takes part, score NaN.
bool sliceValue(const Image* frame, double* value) {
    const uint64_t w = frame->w;
    const uint64_t h = frame->h;
    const uint64_t band = SLICE_BLOCKSIZE;
    if (h < 3 * band) {
        return false;
    }
    if (w <= band) {
        // No pixel has a partner 16 columns to its right.
        *value = nothingMeasurable(0);
        return true;
    }

    const uint64_t nv = (h - band) / band;
    const uint64_t nh = h / band;
    Image vMatches = callocImage(w, h - band);
    Image hMatches = callocImage(w - band, h);
    Image32 vSums = callocImage32(1, nv);
    Image32 hSums = callocImage32(1, nh);
    ImageDouble vFractions = callocImageDouble(1, nv);
    ImageDouble hFractions = callocImageDouble(1, nh);
    ImageDouble ratios = callocImageDouble(1, nv);

    // Sizes as 32-bit values, wrapping like the 32-bit products they are.
    const uint32_t w32 = static_cast<uint32_t>(w);
    const uint32_t band32 = static_cast<uint32_t>(SLICE_BLOCKSIZE);
    compareShifted(frame, &vMatches, static_cast<int32_t>(band32 * w32));
    compareShifted(frame, &hMatches, SLICE_BLOCKSIZE);
    blockSums(&vMatches, &vSums, w, band);
    blockSums(&hMatches, &hSums, w - band, band);

    const double vPixels = static_cast<double>(static_cast<int32_t>(band32 * w32));
    const double hPixels = static_cast<double>(static_cast<int32_t>(band32 * (w32 - band32)));
    for (uint64_t i = 0; i < nv; ++i) {
        vFractions.data[i] = static_cast<double>(vSums.data[i]) / vPixels;
    }
    for (uint64_t i = 0; i < nh; ++i) {
        hFractions.data[i] = static_cast<double>(hSums.data[i]) / hPixels;
    }
    // Band i of one side with band i of the other; the last horizontal band has no partner.
    divideDouble(&vFractions, &hFractions, &ratios);

    // The bands that take part are moved to the front, in their order.
    uint64_t used = 0;
    for (uint64_t i = 0; i < nv; ++i) {
        if (!std::isnan(ratios.data[i])) {
            ratios.data[used] = ratios.data[i];
            ++used;
        }
    }
    if (used == 0) {
        *value = nothingMeasurable(used);
    } else {
        std::qsort(ratios.data, used, sizeof(double), compare_Double_asc);
        *value = 1.0 / ratios.data[0];
    }

    freeImage(&vMatches);
    freeImage(&hMatches);
    freeImage32(&vSums);
    freeImage32(&hSums);
    freeImageDouble(&vFractions);
    freeImageDouble(&hFractions);
    freeImageDouble(&ratios);
    return true;
}

// Stores the score in Results.slice; a frame without one stores nothing, so the column keeps the
// value of the last frame that had one. The thread result is 0 after storing, else -1.
void* slice(void* arg) { return storeWhenMeasured(sliceValue, arg, &Results.slice); }
