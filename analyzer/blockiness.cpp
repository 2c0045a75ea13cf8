#include <cmath>
#include <cstdint>

#include "analyzer/analyzer.h"

namespace {

uint32_t absDiff(uint8_t a, uint8_t b) { return a > b ? a - b : b - a; }

}  // namespace

// Visibility of the 8 x 8 coding grid: the differences between the last two rows (columns) inside
// a block over the differences across the block boundary, summed over every boundary that has a
// whole block behind it. Below 1 the block edges stand out against the picture around them.
//
// The running sums of a direction are never cleared between boundaries and each boundary adds
// them to the totals, so of n boundaries the j-th (from 0) weighs n - j times. The running sums
// are 32-bit values (accumulated in unsigned arithmetic, read as signed), the totals 64-bit.
double blockinessValue(const Image* image) {
    const uint32_t w = static_cast<uint32_t>(image->w);
    const uint32_t h = static_cast<uint32_t>(image->h);
    const uint8_t* p = image->data;
    const uint32_t b = BLOCKSIZE;

    // Horizontal boundaries: row k - 1 ends the upper block, row k starts the lower one.
    uint32_t inside = 0;
    uint32_t across = 0;
    int64_t insideH = 0;
    int64_t acrossH = 0;
    for (uint32_t k = b; k + b <= h; k += b) {
        const uint8_t* before = p + static_cast<uint64_t>(k - 2) * w;
        const uint8_t* last = p + static_cast<uint64_t>(k - 1) * w;
        const uint8_t* first = p + static_cast<uint64_t>(k) * w;
        for (uint32_t x = 0; x < w; ++x) {
            inside += absDiff(last[x], before[x]);
            across += absDiff(last[x], first[x]);
        }
        insideH += static_cast<int32_t>(inside);
        acrossH += static_cast<int32_t>(across);
    }

    // Vertical boundaries: column k - 1 ends the left block, column k starts the right one.
    inside = 0;
    across = 0;
    int64_t insideV = 0;
    int64_t acrossV = 0;
    for (uint32_t k = b; k + b <= w; k += b) {
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = p + static_cast<uint64_t>(y) * w;
            inside += absDiff(row[k - 1], row[k - 2]);
            across += absDiff(row[k - 1], row[k]);
        }
        insideV += static_cast<int32_t>(inside);
        acrossV += static_cast<int32_t>(across);
    }

    const double score = static_cast<double>(insideH + insideV) / static_cast<double>(acrossH + acrossV);
    // No difference at all, inside or across (0 / 0): the frame shows no grid.
    return std::isnan(score) ? 1.0 : score;
}

// Linear mapping of a blockiness score onto an opinion scale, clamped at 0 (NaN included).
double blockToMOS(double x) {
    const double y = (x * 17.86 - 10.38) * 0.5;
    return y > 0 ? y : 0.0;
}

void* blockiness(void* arg) {
    Results.blockiness = blockinessValue(static_cast<const Image*>(arg));
    return nullptr;
}
