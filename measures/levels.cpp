#include <cstdint>
#include <limits>

#include "measures/measures.h"

namespace nrvqa {

namespace {

uint64_t pixelCount(const Image* frame) { return frame->w * frame->h; }

// The number of pixels p with low <= p <= high.
uint64_t countBetween(const Image* frame, uint32_t low, uint32_t high) {
    uint64_t count = 0;
    for (uint64_t i = 0; i < pixelCount(frame); ++i) {
        const uint32_t p = frame->data[i];
        if (low <= p && p <= high) {
            ++count;
        }
    }
    return count;
}

double share(uint64_t count, uint64_t total) { return static_cast<double>(count) / static_cast<double>(total); }

// The percentile of the levels of the whole 8 x 8 blocks of the active area on the block grid,
// which starts on the frame's grid: its blocks are blocks of the frame.
double activeBlockPercentile(const Image* frame, uint32_t percent) {
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    const PictureArea area = onBlockGrid(activeArea(frame), w, h);
    uint64_t histogram[256] = {};
    uint64_t blocks = 0;
    for (uint32_t by = 0; by + 8 <= area.h; by += 8) {
        for (uint32_t bx = 0; bx + 8 <= area.w; bx += 8) {
            uint64_t sum = 0;
            for (uint32_t y = 0; y < 8; ++y) {
                const uint8_t* row = frame->data + static_cast<uint64_t>(area.y + by + y) * w + area.x + bx;
                for (uint32_t x = 0; x < 8; ++x) {
                    sum += row[x];
                }
            }
            ++histogram[sum / 64];
            ++blocks;
        }
    }
    if (blocks == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return blockLevelPercentile(histogram, blocks, percent);
}

}  // namespace

double lumaMeanValue(const Image* frame) {
    uint64_t sum = 0;
    for (uint64_t i = 0; i < pixelCount(frame); ++i) {
        sum += frame->data[i];
    }
    return share(sum, pixelCount(frame));
}

double darkShareValue(const Image* frame) { return share(countBetween(frame, 0, blackLevel), pixelCount(frame)); }

double brightShareValue(const Image* frame) { return share(countBetween(frame, whiteLevel, 255), pixelCount(frame)); }

double lumaLowValue(const Image* frame) { return activeBlockPercentile(frame, lowPercentile); }

double lumaHighValue(const Image* frame) { return activeBlockPercentile(frame, highPercentile); }

double blockLevelPercentile(const uint64_t* histogram, uint64_t blocks, uint32_t percent) {
    // At least percent % of the blocks: 100 * count >= percent * blocks, in integers.
    uint64_t atOrBelow = 0;
    for (uint32_t level = 0; level < 256; ++level) {
        atOrBelow += histogram[level];
        if (100 * atOrBelow >= static_cast<uint64_t>(percent) * blocks) {
            return static_cast<double>(level);
        }
    }
    return 255.0;
}

}  // namespace nrvqa
