#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "analyzer/analyzer.h"
#include "frames.h"

namespace {

// Runs the worker with the flag set to `before`, so that a missing store shows.
int runBlackout(Frame& f, uint8_t before) {
    Image image = makeImage(f.w, f.h, f.pixels.data());
    Results.blackout = before;
    blackout(&image);
    return Results.blackout;
}

}  // namespace

TEST(Blackout, FlatFieldAtAnyLevelIsFlagged) {
    const struct {
        uint32_t w, h;
        uint8_t value;
    } cases[] = {{176, 144, 16}, {176, 144, 128}, {176, 144, 255}, {176, 144, 0}, {8, 8, 99}, {9, 15, 40}};
    for (const auto& c : cases) {
        Frame f = uniform(c.w, c.h, c.value);
        EXPECT_EQ(runBlackout(f, 0), 1) << c.w << "x" << c.h << " value " << int(c.value);
    }
}

TEST(Blackout, BlockSumSpreadOf255IsFlatAnd256IsNot) {
    const struct {
        uint8_t level;
        uint32_t blockX, blockY;
        int extra;  // added to the block's sum, one pixel at a time
        int expected;
    } cases[] = {
        {0, 80, 64, 256, 0},   // a block of 4s: means 4.0 apart
        {0, 80, 64, 255, 1},   // 3.984375 apart
        {100, 0, 0, 256, 0},   // at another level, in the first block
        {100, 168, 136, 255, 1},
        {100, 168, 136, -256, 0},  // a darker block counts alike
        {100, 40, 8, -255, 1},
    };
    for (const auto& c : cases) {
        Frame f = uniform(176, 144, c.level);
        int left = c.extra;
        for (uint32_t y = c.blockY; y < c.blockY + 8 && left != 0; ++y) {
            for (uint32_t x = c.blockX; x < c.blockX + 8 && left != 0; ++x) {
                const int step = left > 0 ? std::min(left, 4) : std::max(left, -4);
                f.at(x, y) = static_cast<uint8_t>(c.level + step);
                left -= step;
            }
        }
        EXPECT_EQ(runBlackout(f, 1 - c.expected), c.expected) << "extra " << c.extra << " level " << int(c.level);
    }
}

TEST(Blackout, SpreadIsBetweenTheBrightestAndTheDarkestBlock) {
    // One block a mean of 2 above the level and another 2 below: 4.0 apart, not flat.
    Frame f = uniform(64, 64, 50);
    fillBlock(f, 8, 40, 52);
    fillBlock(f, 48, 16, 48);
    EXPECT_EQ(runBlackout(f, 1), 0);
    // Pixel noise of +-1 keeps every block mean within 1 of the level.
    Frame noisy = uniform(64, 64, 50);
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            noisy.at(x, y) = static_cast<uint8_t>(49 + (x * 5 + y * 3) % 3);
        }
    }
    fillBlock(noisy, 24, 24, 51);
    fillBlock(noisy, 32, 32, 49);
    EXPECT_EQ(runBlackout(noisy, 0), 1);
    // A picture is not flat.
    Frame picture = uniform(64, 64, 0);
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            picture.at(x, y) = static_cast<uint8_t>(x * 4);
        }
    }
    EXPECT_EQ(runBlackout(picture, 1), 0);
}

TEST(Blackout, PixelsOutsideTheWholeBlocksTakeNoPart) {
    // Bright last 5 columns of a 1925-wide frame and bright last 7 rows of a 23-high one.
    Frame wide = uniform(1925, 16, 16);
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 1920; x < 1925; ++x) {
            wide.at(x, y) = 255;
        }
    }
    EXPECT_EQ(runBlackout(wide, 0), 1);
    Frame high = uniform(16, 23, 16);
    for (uint32_t y = 16; y < 23; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            high.at(x, y) = 255;
        }
    }
    EXPECT_EQ(runBlackout(high, 0), 1);
    // The same bright pixels one column further in belong to a block.
    for (uint32_t y = 0; y < 8; ++y) {
        wide.at(1919, y) = 255;
    }
    EXPECT_EQ(runBlackout(wide, 1), 0);
}

TEST(Blackout, FrameWithoutAWholeBlockIsNotFlat) {
    const struct {
        uint32_t w, h;
    } sizes[] = {{7, 100}, {100, 7}, {7, 7}, {1, 1}};
    for (const auto& s : sizes) {
        Frame f = uniform(s.w, s.h, 16);
        EXPECT_EQ(runBlackout(f, 1), 0) << s.w << "x" << s.h;
    }
}

TEST(Minmax, SmallestAndLargestSignedValue) {
    const struct {
        std::vector<int32_t> values;
        int32_t min, max;
    } cases[] = {
        {{3, -7, 12, 12, 0}, -7, 12},
        {{42}, 42, 42},
        {{-5}, -5, -5},
        {{9, 8, 7, 6}, 6, 9},
        {{0, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 1},
         std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
    };
    for (const auto& c : cases) {
        int32_t lo = 1234;
        int32_t hi = -1234;
        minmax(c.values.data(), c.values.size(), &lo, &hi);
        EXPECT_EQ(lo, c.min);
        EXPECT_EQ(hi, c.max);
    }
}

TEST(MinmaxDeathTest, EmptyArrayIsAProgrammingError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int32_t values[] = {1};
    int32_t lo = 0;
    int32_t hi = 0;
    EXPECT_DEATH(minmax(values, 0, &lo, &hi), "blackout\\.cpp.*minmax.*Assertion `size > 0' failed");
}
