#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "analyzer/analyzer.h"
#include "frames.h"

namespace {

double runExposure(Frame& f) {
    Image image = makeImage(f.w, f.h, f.pixels.data());
    Results.exposure = -1.0;
    exposure(&image);
    return Results.exposure;
}

}  // namespace

TEST(Exposure, UniformFrameGivesItsLevel) {
    const struct {
        uint32_t w, h;
        uint8_t value;
    } cases[] = {{24, 24, 16}, {176, 144, 16}, {176, 144, 0}, {176, 144, 255}, {33, 30, 200}};
    for (const auto& c : cases) {
        Frame f = uniform(c.w, c.h, c.value);
        EXPECT_EQ(runExposure(f), static_cast<double>(c.value)) << c.w << "x" << c.h;
    }
}

TEST(Exposure, SingleBrightBlockCountsOnlyWhereBlocksAreVisited) {
    // A visited bright block is one of the four brightest, with three blocks of 16 beside it and
    // four of 16 among the darkest: (255 * 64 + 7 * 16 * 64) / 512.
    const double withBlock = 45.875;
    const struct {
        uint32_t w, h, x, y;
        double expected;
    } cases[] = {
        {176, 144, 80, 64, withBlock},
        {176, 144, 0, 0, withBlock},
        {176, 144, 160, 128, withBlock},  // the last visited block
        {176, 144, 168, 64, 16.0},        // rightmost block column: not visited
        {176, 144, 80, 136, 16.0},        // bottom block row: not visited
        {177, 144, 168, 64, withBlock},   // one more column makes the block at 168 visited
        {176, 145, 80, 136, withBlock},
    };
    for (const auto& c : cases) {
        Frame f = uniform(c.w, c.h, 16);
        fillBlock(f, c.x, c.y, 255);
        EXPECT_EQ(runExposure(f), c.expected) << c.w << "x" << c.h << " block at " << c.x << "," << c.y;
    }
}

TEST(Exposure, MeanOfTheFourDarkestAndFourBrightestBlocks) {
    // 48 x 16 visits the five blocks of the top block row: levels 10, 50, 20, 40, 30.
    // Darkest 10 + 20 + 30 + 40, brightest 50 + 40 + 30 + 20: 240 / 8.
    Frame five = uniform(48, 16, 0);
    const uint8_t fiveLevels[] = {10, 50, 20, 40, 30};
    for (uint32_t k = 0; k < 5; ++k) {
        fillBlock(five, k * 8, 0, fiveLevels[k]);
    }
    EXPECT_EQ(runExposure(five), 30.0);

    // 80 x 16, nine blocks with repeated levels: darkest 0 + 3 + 5 + 5, brightest
    // 250 + 250 + 200 + 100: 813 / 8.
    Frame nine = uniform(80, 16, 0);
    const uint8_t nineLevels[] = {5, 200, 5, 100, 250, 0, 250, 7, 3};
    for (uint32_t k = 0; k < 9; ++k) {
        fillBlock(nine, k * 8, 0, nineLevels[k]);
    }
    EXPECT_EQ(runExposure(nine), 101.625);

    // Blocks are visited down each block column before the next column; the order must not
    // matter. 24 x 40 visits two columns of four blocks.
    Frame columns = uniform(24, 40, 0);
    const uint8_t columnLevels[2][4] = {{9, 1, 200, 4}, {100, 150, 2, 250}};
    for (uint32_t k = 0; k < 2; ++k) {
        for (uint32_t i = 0; i < 4; ++i) {
            fillBlock(columns, k * 8, i * 8, columnLevels[k][i]);
        }
    }
    // Darkest 1 + 2 + 4 + 9, brightest 250 + 200 + 150 + 100.
    EXPECT_EQ(runExposure(columns), (16.0 + 700.0) / 8);
}

TEST(Exposure, StartingValuesFillTheListsOfSmallFrames) {
    // 16 x 16 visits the block at (0, 0) only: a black block leaves three darkest entries at 16320
    // and every brightest entry but one at 0.
    Frame black = uniform(16, 16, 0);
    EXPECT_EQ(runExposure(black), 95.625);
    Frame white = uniform(16, 16, 255);
    EXPECT_EQ(runExposure(white), (2.0 * 16320 + 3 * 16320) / 512);

    // No visited block at all.
    const struct {
        uint32_t w, h;
    } tiny[] = {{8, 100}, {100, 8}, {4, 4}, {1, 1}, {9, 8}};
    for (const auto& s : tiny) {
        Frame f = uniform(s.w, s.h, 30);
        EXPECT_EQ(runExposure(f), 127.5) << s.w << "x" << s.h;
    }
}
