// Roberts cross: the two diagonal differences at every pixel and on a sparse grid.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <random>
#include <vector>

#include "tools/definitions.h"

namespace {

// Both destinations of a derivative operation, filled with a marker so that unwritten elements show.
struct Derivatives {
    // These vectors own the storage that destX and destY point into. A copied Derivatives would
    // have records still pointing at the original's vectors.
    std::vector<int32_t> x, y;
    Image32 destX, destY;
    // Differences of two bytes lie in -255..255, so the marker 777 can never pass for a computed
    // result.
    Derivatives(uint64_t w, uint64_t h) : x(w * h, 777), y(w * h, 777) {
        destX = makeImage32(w, h, x.data());
        destY = makeImage32(w, h, y.data());
    }
};

// The cross at (x, y) straight from its definition.
int32_t crossX(const std::vector<uint8_t>& p, uint64_t w, uint64_t x, uint64_t y) {
    // The border test comes first because x - 1 and y - 1 are unsigned and would wrap at 0. The
    // bytes are promoted to int, so the difference keeps its sign.
    return (x == 0 || y == 0) ? 0 : p[(y - 1) * w + x - 1] - p[y * w + x];
}
// The other diagonal: the pixel above minus the pixel to the left.
int32_t crossY(const std::vector<uint8_t>& p, uint64_t w, uint64_t x, uint64_t y) {
    return (x == 0 || y == 0) ? 0 : p[(y - 1) * w + x] - p[y * w + x - 1];
}

}  // namespace

TEST(Roberts, SmallImages) {
    struct Case {
        const char* name;
        uint64_t w, h;
        std::vector<uint8_t> pixels;
        std::vector<int32_t> x, y;
    };
    // In the 2x2 case only pixel (1, 1) has both neighbours: x gets 10 - 40 = -30 and y gets 20 -
    // 30 = -10. Single rows and columns are all border and give zeros.
    const std::vector<Case> cases = {
        {"2x2", 2, 2, {10, 20, 30, 40}, {0, 0, 0, -30}, {0, 0, 0, -10}},
        {"uniform", 3, 2, {9, 9, 9, 9, 9, 9}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"one row", 4, 1, {0, 255, 3, 9}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"one column", 1, 3, {0, 255, 3}, {0, 0, 0}, {0, 0, 0}},
        {"extremes", 2, 2, {255, 0, 0, 0}, {0, 0, 0, 255}, {0, 0, 0, 0}},
        {"extremes negative", 2, 2, {0, 0, 255, 255}, {0, 0, 0, -255}, {0, 0, 0, -255}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels = c.pixels;
        Image src = makeImage(c.w, c.h, pixels.data());
        Derivatives d(c.w, c.h);
        roberts(&src, &d.destX, &d.destY);
        EXPECT_EQ(d.x, c.x) << c.name;
        EXPECT_EQ(d.y, c.y) << c.name;
    }
}

TEST(Roberts, VerticalStep) {
    // Columns 0..4 are 0, columns 5..7 are 100.
    const uint64_t w = 8, h = 4;
    std::vector<uint8_t> pixels(w * h);
    for (uint64_t i = 0; i < w * h; ++i) {
        pixels[i] = (i % w >= 5) ? 100 : 0;
    }
    Image src = makeImage(w, h, pixels.data());
    Derivatives d(w, h);
    roberts(&src, &d.destX, &d.destY);
    for (uint64_t y = 0; y < h; ++y) {
        for (uint64_t x = 0; x < w; ++x) {
            // Only x = 5 straddles the step: its x difference is 0 - 100 and its y difference 100
            // - 0. At x = 6 both columns already hold 100, and row 0 is border.
            const bool edge = (x == 5 && y >= 1);
            EXPECT_EQ(d.x[y * w + x], edge ? -100 : 0) << x << "," << y;
            EXPECT_EQ(d.y[y * w + x], edge ? 100 : 0) << x << "," << y;
        }
    }
}

TEST(Roberts, RandomImageMatchesTheDefinition) {
    const uint64_t w = 13, h = 7;
    // The fixed seed makes the generator yield the same pixels on every run, so a failure can be
    // repeated.
    std::mt19937 random(3);
    std::vector<uint8_t> pixels(w * h);
    for (uint8_t& p : pixels) {
        p = static_cast<uint8_t>(random());
    }
    Image src = makeImage(w, h, pixels.data());
    Derivatives d(w, h);
    roberts(&src, &d.destX, &d.destY);
    for (uint64_t y = 0; y < h; ++y) {
        for (uint64_t x = 0; x < w; ++x) {
            EXPECT_EQ(d.x[y * w + x], crossX(pixels, w, x, y));
            EXPECT_EQ(d.y[y * w + x], crossY(pixels, w, x, y));
        }
    }
}

TEST(Roberts, EmptyImageWritesNothing) {
    std::vector<uint8_t> pixels = {1};
    // One element backs each destination, and 5 and 6 would be overwritten by any write to the
    // first element.
    std::vector<int32_t> x = {5}, y = {6};
    for (const auto& [w, h] : std::vector<std::pair<uint64_t, uint64_t>>{{0, 3}, {3, 0}}) {
        Image src = makeImage(w, h, pixels.data());
        Image32 destX = makeImage32(w, h, x.data()), destY = makeImage32(w, h, y.data());
        roberts(&src, &destX, &destY);
        robertsSkip(&src, &destX, &destY, 1, 1);
        EXPECT_EQ(x[0], 5);
        EXPECT_EQ(y[0], 6);
    }
}

TEST(RobertsSkip, UnitStepsEqualRoberts) {
    std::mt19937 random(11);
    for (const auto& [w, h] : std::vector<std::pair<uint64_t, uint64_t>>{{1, 1}, {5, 1}, {1, 4}, {17, 9}, {32, 32}}) {
        std::vector<uint8_t> pixels(w * h);
        for (uint8_t& p : pixels) {
            p = static_cast<uint8_t>(random());
        }
        Image src = makeImage(w, h, pixels.data());
        Derivatives full(w, h), skipped(w, h);
        roberts(&src, &full.destX, &full.destY);
        // With both steps 1 and grids as large as the source, grid cell (j, i) is pixel (j, i), so
        // the results must agree, border zeros included.
        robertsSkip(&src, &skipped.destX, &skipped.destY, 1, 1);
        EXPECT_EQ(skipped.x, full.x) << w << "x" << h;
        EXPECT_EQ(skipped.y, full.y) << w << "x" << h;
    }
}

TEST(RobertsSkip, HorizontalBoundariesEverySixteenRows) {
    // Rows 0..15 are 0, rows 16..47 are 100; grid of every column of rows 0, 16, 32.
    const uint64_t w = 5, h = 48;
    std::vector<uint8_t> pixels(w * h);
    for (uint64_t i = 0; i < w * h; ++i) {
        pixels[i] = (i / w >= 16) ? 100 : 0;
    }
    Image src = makeImage(w, h, pixels.data());
    Derivatives d(w, h / 16);
    robertsSkip(&src, &d.destX, &d.destY, 1, 16);
    // Grid row 1 sits on source row 16 and looks up to row 15, giving 0 - 100 on both diagonals
    // except in column 0. Grid row 2 compares rows 31 and 32, both 100, and gives 0.
    EXPECT_EQ(d.x, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, -100, -100, -100, -100, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d.y, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, -100, -100, -100, -100, 0, 0, 0, 0, 0}));
}

TEST(RobertsSkip, SamplesTheGridPositionsWithTheSourceStride) {
    // Steps 3 across and 2 down on a random 10 x 7 image, grid 4 x 4 read from destX.
    const uint64_t w = 10, h = 7;
    std::mt19937 random(5);
    std::vector<uint8_t> pixels(w * h);
    for (uint8_t& p : pixels) {
        p = static_cast<uint8_t>(random());
    }
    Image src = makeImage(w, h, pixels.data());
    // The last grid cell samples x = 3 * 3 = 9 and y = 3 * 2 = 6, exactly the last pixel of the
    // image.
    Derivatives d(4, 4);
    robertsSkip(&src, &d.destX, &d.destY, 3, 2);
    for (uint64_t i = 0; i < 4; ++i) {
        for (uint64_t j = 0; j < 4; ++j) {
            // The steps move the sampled pixel, not its neighbours: grid cell (1, 1) takes pixel
            // (2, 1) minus pixel (3, 2), not a difference between grid samples.
            EXPECT_EQ(d.x[i * 4 + j], crossX(pixels, w, j * 3, i * 2)) << j << "," << i;
            EXPECT_EQ(d.y[i * 4 + j], crossY(pixels, w, j * 3, i * 2)) << j << "," << i;
        }
    }
}

TEST(RobertsDeathTest, WrongDestinationSizes) {
    // In this style the child process runs the test binary afresh up to the death statement
    // instead of continuing from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<uint8_t> pixels(12, 1);
    std::vector<int32_t> x(12, 0), y(12, 0);
    Image src = makeImage(4, 3, pixels.data());
    Image32 good = makeImage32(4, 3, x.data()), goodY = makeImage32(4, 3, y.data());
    Image32 shortX = makeImage32(4, 2, x.data()), narrowY = makeImage32(3, 3, y.data());
    // The pattern is matched against the assert message on stderr, which quotes the condition, so
    // rewording the asserts in roberts breaks these tests.
    EXPECT_DEATH(roberts(&src, &shortX, &goodY), "roberts.*src->h == destX->h && src->w == destX->w");
    EXPECT_DEATH(roberts(&src, &good, &narrowY), "src->h == destY->h && src->w == destY->w");
    // With both wrong, the destX check comes first.
    EXPECT_DEATH(roberts(&src, &shortX, &narrowY), "src->h == destX->h && src->w == destX->w");
}

namespace {

// The destination that a failing call must leave alone, checked from the abort that ends the
// child process: status 3 when it is untouched, 4 when something was written before the check.
std::vector<int32_t> guardedX(4, 5);

// Ending the process here matters: if the handler returned, abort would still kill the child by
// signal and no exit code could be matched.
void exitWithGuardState(int) { std::_Exit(guardedX == std::vector<int32_t>(4, 5) ? 3 : 4); }

}  // namespace

TEST(RobertsDeathTest, NothingIsWrittenBeforeTheCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<uint8_t> pixels(4, 1);
    std::vector<int32_t> y(4, 5);
    Image src = makeImage(2, 2, pixels.data());
    // Only destY has a wrong size, so a roberts that filled destX before checking destY would be
    // caught. The uniform pixels would make it write zeros over the fives.
    Image32 destX = makeImage32(2, 2, guardedX.data()), destY = makeImage32(2, 1, y.data());
    EXPECT_EXIT(
        {
            std::signal(SIGABRT, exitWithGuardState);
            roberts(&src, &destX, &destY);
        },
        testing::ExitedWithCode(3), "src->h == destY->h && src->w == destY->w");
}
