#include <cstdint>

#include "analyzer/analyzer.h"

namespace {

inline constexpr double largestBlockSum = 255.0 * BLOCKSIZE * BLOCKSIZE;

static_assert(TABSIZE > nBlSum, "the lists need room for the entry pushed out by an insertion");

// Puts s at position `at` of the first nBlSum entries, moving the later ones one place on; the
// last of them moves to position nBlSum, outside the kept part.
void insertAt(double* list, int at, double s) {
    for (int j = nBlSum; j > at; --j) {
        list[j] = list[j - 1];
    }
    list[at] = s;
}

}  // namespace

// Brightness of the picture's extremes: the mean pixel value of its four darkest and four
// brightest 8 x 8 blocks. Blocks start at multiples of 8 strictly below w - 8 and h - 8, so the
// rightmost block column and the bottom block row are left out when the size is a multiple of 8.
// Until four blocks have been seen, the lists' starting values (16320 for the darkest, 0 for the
// brightest) take part in the mean; a frame without any visited block gives 127.5.
double exposureValue(const Image* image) {
    const uint32_t w = static_cast<uint32_t>(image->w);
    const uint32_t h = static_cast<uint32_t>(image->h);
    const uint32_t b = BLOCKSIZE;

    double darkest[TABSIZE];    // ascending
    double brightest[TABSIZE];  // descending
    for (int i = 0; i < nBlSum; ++i) {
        darkest[i] = largestBlockSum;
        brightest[i] = 0.0;
    }

    // x + b < w is x < w - b without the wrap-around of a frame narrower than a block.
    for (uint32_t x = 0; x + b < w; x += b) {
        for (uint32_t y = 0; y + b < h; y += b) {
            double s = 0.0;
            for (uint32_t r = 0; r < b; ++r) {
                const uint8_t* row = image->data + static_cast<uint64_t>(y + r) * w + x;
                for (uint32_t c = 0; c < b; ++c) {
                    s += row[c];
                }
            }
            for (int i = 0; i < nBlSum; ++i) {
                if (darkest[i] >= s) {
                    insertAt(darkest, i, s);
                    break;
                }
            }
            for (int i = 0; i < nBlSum; ++i) {
                if (s >= brightest[i]) {
                    insertAt(brightest, i, s);
                    break;
                }
            }
        }
    }

    return exposureOfLists(darkest, brightest);
}

double exposureOfLists(const double* darkest, const double* brightest) {
    double brightSum = 0.0;
    double darkSum = 0.0;
    for (int i = 0; i < nBlSum; ++i) {
        brightSum += brightest[i];
        darkSum += darkest[i];
    }
    return (brightSum + darkSum) / (2 * nBlSum * BLOCKSIZE * BLOCKSIZE);
}

void* exposure(void* arg) {
    Results.exposure = exposureValue(static_cast<const Image*>(arg));
    return nullptr;
}
