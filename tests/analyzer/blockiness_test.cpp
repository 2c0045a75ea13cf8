#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "analyzer/analyzer.h"

namespace {

// A frame whose pixel (x, y) is value(x, y).
std::vector<uint8_t> frame(uint32_t w, uint32_t h, const std::function<uint8_t(uint32_t, uint32_t)>& value) {
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            pixels[static_cast<size_t>(y) * w + x] = value(x, y);
        }
    }
    return pixels;
}

double runBlockiness(uint32_t w, uint32_t h, std::vector<uint8_t> pixels) {
    Image image = makeImage(w, h, pixels.data());
    Results.blockiness = -1.0;
    blockiness(&image);
    return Results.blockiness;
}

// Levels along one axis: the 24 positions used by the weighting fixtures.
uint8_t weightingLevel(uint32_t i) {
    switch (i) {
        case 7: return 10;   // inside step |10 - 0| before boundary 8, across step |10 - 30|
        case 8: return 30;
        case 15: return 50;  // inside step |50 - 0| before boundary 16, across step |50 - 60|
        case 16: return 60;
        default: return i < 8 ? 0 : (i < 16 ? 0 : 60);
    }
}

}  // namespace

TEST(Blockiness, FrameWithoutAnyDifferenceScoresOne) {
    const struct {
        uint32_t w, h;
    } sizes[] = {{16, 16}, {176, 144}, {8, 8}, {4, 4}, {1, 1}, {17, 23}};
    for (const auto& s : sizes) {
        EXPECT_EQ(runBlockiness(s.w, s.h, frame(s.w, s.h, [](uint32_t, uint32_t) { return uint8_t{90}; })), 1.0)
            << s.w << "x" << s.h;
    }
    // No boundary in either direction: 0 / 0 whatever the picture.
    EXPECT_EQ(runBlockiness(15, 15, frame(15, 15, [](uint32_t x, uint32_t y) { return uint8_t(x * 17 + y * 3); })),
              1.0);
}

TEST(Blockiness, StepAtTheBlockEdgeAloneScoresZero) {
    // Columns 0-7 at 0, 8-15 at 100: inside 0, across 16 * 100.
    EXPECT_EQ(runBlockiness(16, 16, frame(16, 16, [](uint32_t x, uint32_t) { return uint8_t(x < 8 ? 0 : 100); })),
              0.0);
    // The same step between block rows.
    EXPECT_EQ(runBlockiness(16, 16, frame(16, 16, [](uint32_t, uint32_t y) { return uint8_t(y < 8 ? 0 : 100); })),
              0.0);
}

TEST(Blockiness, NoDifferenceAcrossTheEdgesScoresInfinity) {
    // Row 6 differs from rows 7 and 8, which are equal: inside 16 * 40, across 0.
    const double score =
        runBlockiness(16, 16, frame(16, 16, [](uint32_t, uint32_t y) { return uint8_t(y == 6 ? 40 : 0); }));
    EXPECT_EQ(score, std::numeric_limits<double>::infinity());
}

TEST(Blockiness, RatioOfInsideOverAcrossDifferences) {
    // Inside steps of 30 and across steps of 60 at the one vertical boundary: 0.5.
    EXPECT_EQ(runBlockiness(16, 16, frame(16, 16, [](uint32_t x, uint32_t) {
                                  return uint8_t(x == 7 ? 30 : (x < 7 ? 0 : 90));
                              })),
              0.5);
    // Both directions add into one ratio: inside 16 * 20 horizontally, across 16 * 20 horizontally
    // and 16 * 100 vertically.
    EXPECT_EQ(runBlockiness(16, 16, frame(16, 16, [](uint32_t x, uint32_t y) {
                                  return uint8_t((x >= 8 ? 100 : 0) + (y == 7 ? 20 : 0));
                              })),
              320.0 / 1920.0);
}

TEST(Blockiness, EarlierBoundariesWeighMoreInTheTotals) {
    // Two boundaries in one direction (8 and 16) with inside sums a0 = 16 * 10, a1 = 16 * 50 and
    // across sums c0 = 16 * 20, c1 = 16 * 10. The totals are 2 * a0 + a1 and 2 * c0 + c1:
    // 1120 / 800, where a plain sum over the boundaries would give 960 / 480.
    const double expected = 1120.0 / 800.0;
    EXPECT_EQ(runBlockiness(16, 24, frame(16, 24, [](uint32_t, uint32_t y) { return weightingLevel(y); })), expected);
    EXPECT_EQ(runBlockiness(24, 16, frame(24, 16, [](uint32_t x, uint32_t) { return weightingLevel(x); })), expected);
}

TEST(Blockiness, OnlyBoundariesFollowedByAWholeBlockAreVisited) {
    // Row 7 differs from rows 6 and 8; a boundary at row 8 would add 16 * 20 inside and across.
    // With 12 rows it is not visited and the vertical step alone gives 0 / (12 * 100).
    const auto picture = [](uint32_t x, uint32_t y) { return uint8_t((x >= 8 ? 100 : 0) + (y == 7 ? 20 : 0)); };
    EXPECT_EQ(runBlockiness(16, 12, frame(16, 12, picture)), 0.0);
    EXPECT_EQ(runBlockiness(16, 15, frame(16, 15, picture)), 0.0);
    EXPECT_EQ(runBlockiness(16, 16, frame(16, 16, picture)), 320.0 / 1920.0);
    // The same with the axes exchanged.
    const auto turned = [](uint32_t x, uint32_t y) { return uint8_t((y >= 8 ? 100 : 0) + (x == 7 ? 20 : 0)); };
    EXPECT_EQ(runBlockiness(12, 16, frame(12, 16, turned)), 0.0);
    EXPECT_EQ(runBlockiness(23, 16, frame(23, 16, turned)), 320.0 / (320.0 + 23 * 100));
}

TEST(BlockToMOS, LinearAboveTheClampAtZero) {
    EXPECT_EQ(blockToMOS(0.5), 0.0);
    EXPECT_EQ(blockToMOS(0.0), 0.0);
    EXPECT_EQ(blockToMOS(-3.0), 0.0);
    EXPECT_EQ(blockToMOS(10.38 / 17.86 - 1e-9), 0.0);
    EXPECT_GT(blockToMOS(10.38 / 17.86 + 1e-9), 0.0);
    EXPECT_NEAR(blockToMOS(1.0), 3.74, 1e-12);
    EXPECT_NEAR(blockToMOS(2.0), 12.67, 1e-12);
    EXPECT_EQ(blockToMOS(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ(blockToMOS(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
}
