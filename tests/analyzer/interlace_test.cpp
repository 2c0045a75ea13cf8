#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "analyzer/analyzer.h"

namespace {

double runInterlace(uint32_t w, uint32_t h, const std::function<uint8_t(uint32_t, uint32_t)>& value) {
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            pixels[static_cast<size_t>(y) * w + x] = value(x, y);
        }
    }
    Image image = makeImage(w, h, pixels.data());
    Results.interlace = -1.0;
    interlace(&image);
    return Results.interlace;
}

// Even rows 0, odd rows 100: every column reads 0, 100, 0, 100.
uint8_t interleaved(uint32_t, uint32_t y) { return y % 2 == 0 ? 0 : 100; }

std::string printed(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%f", x);
    return text;
}

}  // namespace

TEST(Interlace, FullyCombedFrameCountsFourByFourBlocksOverEightByEightBlocks) {
    const struct {
        uint32_t w, h;
        double expected;
    } cases[] = {
        {16, 16, 16.0 / 4},
        {8, 8, 4.0 / 1},
        {12, 8, 6.0 / 1},
        {8, 12, 6.0 / 1},
        {20, 20, 25.0 / 4},
        {18, 18, 16.0 / 4},  // rows and columns 16, 17 belong to no block
        {176, 144, 1584.0 / 396},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runInterlace(c.w, c.h, interleaved), c.expected) << c.w << "x" << c.h;
    }
}

TEST(Interlace, EitherPhaseCombsAndColumnsNeedNotAgree) {
    EXPECT_EQ(runInterlace(16, 16, [](uint32_t, uint32_t y) { return uint8_t(y % 2 == 0 ? 100 : 0); }), 4.0);
    // Left half up, down, up; right half down, up, down.
    EXPECT_EQ(runInterlace(8, 8, [](uint32_t x, uint32_t y) { return uint8_t((y + (x < 4 ? 0 : 1)) % 2 == 0 ? 0 : 100); }),
              4.0);
    // Alternating phase from column to column, and unequal levels.
    EXPECT_EQ(runInterlace(16, 16, [](uint32_t x, uint32_t y) {
                  return uint8_t((x + y) % 2 == 0 ? 10 + x : 200 - y);
              }),
              4.0);
}

TEST(Interlace, BlocksWithoutTheCombAreNotCounted) {
    EXPECT_EQ(runInterlace(16, 16, [](uint32_t, uint32_t) { return uint8_t{77}; }), 0.0);
    // Rows 0, 100, 100, 0: two equal neighbours down each column break the pattern.
    EXPECT_EQ(runInterlace(16, 16, [](uint32_t, uint32_t y) { return uint8_t(y % 4 == 1 || y % 4 == 2 ? 100 : 0); }),
              0.0);
    // A steady ramp down the columns.
    EXPECT_EQ(runInterlace(16, 16, [](uint32_t, uint32_t y) { return uint8_t(y * 10); }), 0.0);
    // One constant column spoils the four blocks that hold it: 12 of 16 combed.
    EXPECT_EQ(runInterlace(16, 16, [](uint32_t x, uint32_t y) { return x == 5 ? uint8_t{50} : interleaved(x, y); }),
              3.0);
    // One column with a single equal pair (rows 2 and 3 of the block at the top left).
    EXPECT_EQ(runInterlace(16, 16, [](uint32_t x, uint32_t y) {
                  return x == 0 && y == 3 ? uint8_t{0} : interleaved(x, y);
              }),
              15.0 / 4);
}

TEST(Interlace, FramesWithoutAnEightByEightBlockFollowIeeeDivision) {
    // 6 x 6: one 4 x 4 block and a divisor of 0.
    EXPECT_EQ(runInterlace(6, 6, interleaved), std::numeric_limits<double>::infinity());
    const double none = runInterlace(6, 6, [](uint32_t, uint32_t) { return uint8_t{0}; });
    EXPECT_TRUE(std::isnan(none));
    EXPECT_EQ(printed(none), "-nan");
    // 16 x 7 has four combed blocks but no whole 8 x 8 block.
    EXPECT_EQ(runInterlace(16, 7, interleaved), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(runInterlace(3, 3, interleaved)));
}
