// Whole-image sums and the metrics built on them: spatial activity, contrast, temporal activity.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analyzer/analyzer.h"

namespace {

// Runs the analyzer's metrics on small hand-computed images and compares with EXPECT_EQ, so the
// doubles must match exactly, not within a tolerance. The sums are checked first, then the
// normalised metrics derived from them. spatialActivity and contrastRMS are read back from the
// shared Results, which the next call overwrites, so each check directly follows its call; the
// other functions return their result. Each test keeps its pixel vector alive as long as the image
// made from it.
Image imageOf(std::vector<uint8_t>& pixels, uint64_t w, uint64_t h) { return makeImage(w, h, pixels.data()); }

}  // namespace

TEST(SpatialAct, SobelEnergyOfTheInteriorPixels) {
    struct Case {
        uint64_t w, h;
        std::vector<uint8_t> pixels;
        double expected;
    };
    const std::vector<Case> cases = {
        {3, 3, {0, 0, 255, 0, 0, 255, 0, 0, 255}, 1020.0},           // right column bright: Gx = 1020
        {3, 3, {0, 0, 0, 0, 0, 0, 255, 255, 255}, 1020.0},           // bottom row bright: Gy = 1020
        {3, 3, {0, 0, 0, 0, 0, 0, 0, 0, 255}, std::sqrt(2.0 * 255 * 255)},  // one corner
        {3, 3, {9, 9, 9, 9, 9, 9, 9, 9, 9}, 0.0},                    // uniform
        {2, 4, {0, 255, 0, 255, 0, 255, 0, 255}, 0.0},               // no interior pixel
        {4, 2, {0, 255, 0, 255, 0, 255, 0, 255}, 0.0},
    };
    for (const Case& c : cases) {
        // The cases are const but imageOf takes a mutable reference, hence the copy.
        std::vector<uint8_t> pixels = c.pixels;
        Image image = imageOf(pixels, c.w, c.h);
        EXPECT_EQ(spatialAct(&image), c.expected) << c.w << "x" << c.h;
    }
}

TEST(SpatialAct, SumsEveryInteriorPixelOnce) {
    // A 5 x 4 ramp p = 10x + 3y has Gx = 4 * 20 = 80 and Gy = 4 * 6 = 24 at all 3 x 2 interior pixels.
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            // The largest sample is 10 * 4 + 3 * 3 = 49, so the cast never wraps and the gradient
            // stays constant.
            pixels.push_back(static_cast<uint8_t>(10 * x + 3 * y));
        }
    }
    Image image = imageOf(pixels, 5, 4);
    // The root is taken once, over the total 6 * 6976 = 41856; a pixel skipped or counted twice
    // would change it.
    EXPECT_EQ(spatialAct(&image), std::sqrt(6.0 * (80 * 80 + 24 * 24)));
}

TEST(TemporalAct, SquaredDifferencesOfAllPixels) {
    std::vector<uint8_t> zeros(4, 0), full(4, 255), mixed = {0, 10, 255, 3};
    Image a = imageOf(zeros, 2, 2), b = imageOf(full, 2, 2), c = imageOf(mixed, 2, 2);
    EXPECT_EQ(temporalAct(&a, &a), 0.0);
    EXPECT_EQ(temporalAct(&b, &a), 510.0);
    // The differences are negative here, such as 0 - 10, and must still add their full squares:
    // 100 + 65025 + 0 + 9.
    EXPECT_EQ(temporalAct(&a, &c), std::sqrt(100.0 + 255 * 255 + 9));
    Image empty = makeImage(0, 7, nullptr);
    EXPECT_EQ(temporalAct(&empty, &empty), 0.0);
}

TEST(SumAndSquareSum, SumsAndSquaresInSixtyFourBits) {
    std::vector<uint8_t> pixels = {3, 4};
    Image image = imageOf(pixels, 2, 1);
    int64_t sum = -1, squares = -1;
    EXPECT_EQ(sumAndSquareSum(&image, &sum, &squares), 7);
    EXPECT_EQ(sum, 7);
    EXPECT_EQ(squares, 25);

    // sum and squares still hold 7 and 25, so the zeros below prove that an empty image writes
    // both outputs.
    Image empty = makeImage(0, 3, nullptr);
    EXPECT_EQ(sumAndSquareSum(&empty, &sum, &squares), 0);
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(squares, 0);

    // 4096 x 2160 of 255s: the pixel sum passes the 32-bit range.
    std::vector<uint8_t> bright(4096u * 2160u, 255);
    // The sum, 2256076800, exceeds the signed 32-bit maximum, 2147483647; the squares,
    // 575299584000, exceed the unsigned one too. The LL suffix keeps the expected products from
    // overflowing int.
    Image large = imageOf(bright, 4096, 2160);
    EXPECT_EQ(sumAndSquareSum(&large, &sum, &squares), 255LL * 4096 * 2160);
    EXPECT_EQ(squares, 255LL * 255 * 4096 * 2160);
}

TEST(SpatialActivity, DividesByTheRootOfEveryPixel) {
    std::vector<uint8_t> pixels = {0, 0, 255, 0, 0, 255, 0, 0, 255};
    Image image = imageOf(pixels, 3, 3);
    spatialActivity(&image);
    // 1020 / sqrt(9): the divisor counts all nine pixels, although only one is interior.
    EXPECT_EQ(Results.spatialActivity, 340.0);

    std::vector<uint8_t> flat(176 * 144, 77);
    Image uniform = imageOf(flat, 176, 144);
    spatialActivity(&uniform);
    EXPECT_EQ(Results.spatialActivity, 0.0);
}

TEST(ContrastRMS, SampleStandardDeviationOfTheLuma) {
    struct Case {
        uint64_t w, h;
        std::vector<uint8_t> pixels;
        double expected;
    };
    // The divisor is n - 1. For {0, 0, 255, 255}: (130050 - 510 * 510 / 4) / 3 = 21675.
    const std::vector<Case> cases = {
        {2, 1, {0, 255}, std::sqrt(65025.0 - 32512.5)},
        {2, 2, {0, 0, 255, 255}, std::sqrt(21675.0)},
        {3, 1, {1, 2, 3}, 1.0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels = c.pixels;
        Image image = imageOf(pixels, c.w, c.h);
        contrastRMS(&image);
        EXPECT_EQ(Results.contrast, c.expected) << c.w << "x" << c.h;
    }
}

TEST(ContrastRMS, UniformFramesHaveNoContrast) {
    // Rounding leaves a tiny negative variance for some levels; a uniform frame has contrast 0.
    const struct {
        uint64_t w, h;
    } sizes[] = {{176, 144}, {720, 576}, {1280, 720}, {1920, 1080}};
    for (const auto& size : sizes) {
        for (int level : {0, 1, 2, 3, 16, 128, 235, 255}) {
            std::vector<uint8_t> pixels(size.w * size.h, static_cast<uint8_t>(level));
            Image image = imageOf(pixels, size.w, size.h);
            contrastRMS(&image);
            EXPECT_EQ(Results.contrast, 0.0) << size.w << "x" << size.h << " of " << level;
            // EXPECT_EQ accepts -0.0 as equal to 0.0, so the sign needs its own check.
            EXPECT_FALSE(std::signbit(Results.contrast));
        }
    }
}

TEST(ContrastRMS, SinglePixelHasNoDeviation) {
    std::vector<uint8_t> pixels = {42};
    Image image = imageOf(pixels, 1, 1);
    contrastRMS(&image);
    // With n - 1 = 0 the variance is 0 / 0. Flooring negative variances at zero must therefore let
    // NaN through.
    EXPECT_TRUE(std::isnan(Results.contrast));
}

TEST(TemporalActivity, RootMeanSquareDifference) {
    std::vector<uint8_t> zeros(4, 0), full(4, 255);
    Image previous = imageOf(zeros, 2, 2), current = imageOf(full, 2, 2);
    // sqrt(4 * 255 * 255) / sqrt(4) = 255.
    EXPECT_EQ(temporalActivity(&current, &previous), 255.0);
    EXPECT_EQ(temporalActivity(&previous, &previous), 0.0);
}
