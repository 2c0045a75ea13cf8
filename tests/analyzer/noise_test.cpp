// Noise: the typical block deviation of the frame and the residual deviation of the blocks at it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/analyzer.h"

namespace {

struct Frame {
    uint32_t w;
    uint32_t h;
    std::vector<uint8_t> pixels;
};

Frame frameOf(uint32_t w, uint32_t h, uint8_t value) { return Frame{w, h, std::vector<uint8_t>(size_t{w} * h, value)}; }

uint8_t& pixel(Frame& f, uint32_t x, uint32_t y) { return f.pixels[size_t{y} * f.w + x]; }

// Strong texture everywhere: block deviations far from 0.
Frame textured(uint32_t w, uint32_t h) {
    Frame f = frameOf(w, h, 0);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            pixel(f, x, y) = static_cast<uint8_t>((x * 97 + y * 61) % 256);
        }
    }
    return f;
}

// 8 x 8 block patterns. Each has 32 pixels at `base` and 32 at `base + step`, so every one has the
// sample deviation step * sqrt(16 / 63) = 0.50395 * step whatever its layout.
enum class Layout { checker, stripes };

void setBlock(Frame& f, uint32_t blockIndex, Layout layout, uint8_t base, uint8_t step) {
    const uint32_t blocksPerRow = f.w / 8;
    const uint32_t left = blockIndex % blocksPerRow * 8;
    const uint32_t top = blockIndex / blocksPerRow * 8;
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            const uint32_t odd = layout == Layout::checker ? (x + y) % 2 : x % 2;
            pixel(f, left + x, top + y) = static_cast<uint8_t>(base + odd * step);
        }
    }
}

// Runs the worker on the frame over a sentinel and returns what Results.noise holds afterwards.
constexpr double sentinel = -123.25;

double noiseOf(Frame& f) {
    Image image = makeImage(f.w, f.h, f.pixels.data());
    Results.noise = sentinel;
    noise(&image);
    return Results.noise;
}

// The noise measure of one block, computed directly: the residual of the 3 x 3 Gaussian mask of
// width `level` (normalised with 6.28 r^2) over the 6 x 6 inner pixels, and its sample deviation
// taken with the two-pass formula.
double referenceBlockNoise(Frame& f, uint32_t blockIndex, int level) {
    const uint32_t blocksPerRow = f.w / 8;
    const uint32_t left = blockIndex % blocksPerRow * 8;
    const uint32_t top = blockIndex / blocksPerRow * 8;
    std::vector<double> residuals;
    for (uint32_t y = 1; y < 7; ++y) {
        for (uint32_t x = 1; x < 7; ++x) {
            double smoothed = 0.0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const double weight = std::exp(-(dx * dx + dy * dy) / (2.0 * level * level)) / (6.28 * level * level);
                    smoothed += weight * pixel(f, left + x + dx, top + y + dy);
                }
            }
            residuals.push_back(pixel(f, left + x, top + y) - smoothed);
        }
    }
    double mean = 0.0;
    for (double r : residuals) {
        mean += r / residuals.size();
    }
    double squares = 0.0;
    for (double r : residuals) {
        squares += (r - mean) * (r - mean);
    }
    return std::sqrt(squares / (residuals.size() - 1));
}

std::string printed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// 8000 x 8: 1000 checker blocks of step 2 (deviation 1.008), the most the worker ever selects.
Frame thousandCheckerBlocks() {
    Frame f = frameOf(8000, 8, 0);
    for (uint32_t b = 0; b < 1000; ++b) {
        setBlock(f, b, Layout::checker, 100, 2);
    }
    return f;
}

}  // namespace

TEST(NoiseHistogram, ModeFollowsTheScanOrder) {
    // Deviations rounding (halves away from zero) to 5, 7, 7, 5, 5.
    std::vector<double> deviations = {5.2, 6.5, 7.4, 4.5, 5.0};
    const uint32_t modes[] = {5, 5, 7, 7, 5};  // after the first n blocks; ties keep the earlier
    uint32_t histogram[HISTOGRAM_ENTRIES];
    for (uint64_t n = 1; n <= deviations.size(); ++n) {
        ImageDouble grid = makeImageDouble(n, 1, deviations.data());
        EXPECT_EQ(noiseHistogram(&grid, histogram), modes[n - 1]) << n << " blocks";
    }
    EXPECT_EQ(histogram[5], 3u);
    EXPECT_EQ(histogram[7], 2u);
    EXPECT_EQ(histogram[4] + histogram[6], 0u);

    // Every counter is set, whatever it held before.
    std::vector<double> low = {0.49, 0.5, 1.4999};
    ImageDouble lowGrid = makeImageDouble(3, 1, low.data());
    for (uint32_t& counter : histogram) {
        counter = 99;
    }
    EXPECT_EQ(noiseHistogram(&lowGrid, histogram), 1u);
    EXPECT_EQ(histogram[0], 1u);
    EXPECT_EQ(histogram[1], 2u);
    for (int v = 2; v < HISTOGRAM_ENTRIES; ++v) {
        EXPECT_EQ(histogram[v], 0u) << v;
    }
}

TEST(NoiseHistogram, DeviationsAboveTheLastCounterShareIt) {
    // 8 x 8 blocks reach 128.51 (half the pixels at 0, half at 255).
    std::vector<double> deviations = {127.49, 127.5, 128.0, 128.51, 12.0, 126.4};
    ImageDouble grid = makeImageDouble(deviations.size(), 1, deviations.data());
    uint32_t histogram[HISTOGRAM_ENTRIES];
    EXPECT_EQ(noiseHistogram(&grid, histogram), 127u);
    EXPECT_EQ(histogram[127], 4u);
    EXPECT_EQ(histogram[126], 1u);
    EXPECT_EQ(histogram[12], 1u);
}

TEST(NoiseLevel, WeightedMeanAroundTheMode) {
    struct Case {
        std::vector<std::pair<int, uint32_t>> counters;
        uint32_t mode;
        double expected;
    };
    const std::vector<Case> cases = {
        {{{0, 100}, {1, 50}, {2, 30}}, 0, 110.0 / 180.0},  // a mode of 0 is read as 1
        {{{0, 100}, {1, 50}, {2, 30}}, 1, 110.0 / 180.0},
        {{{0, 500}}, 0, 0.0},                              // flat frame
        {{{2, 3}}, 2, 2.0},
        {{{2, 1}, {3, 7}, {4, 2}, {9, 40}}, 3, 31.0 / 10.0},  // only the two neighbours count
        {{{126, 1}, {127, 3}}, 127, (126.0 + 3 * 127.0) / 4.0},  // nothing above the last counter
    };
    for (const Case& c : cases) {
        uint32_t histogram[HISTOGRAM_ENTRIES] = {};
        for (const auto& [value, count] : c.counters) {
            histogram[value] = count;
        }
        EXPECT_EQ(noiseLevel(histogram, c.mode), c.expected) << "mode " << c.mode;
    }
}

TEST(NoiseBlockSelected, IntervalsAroundTheLevel) {
    struct Case {
        double level;
        double deviation;
        bool selected;
    };
    const double e611 = 110.0 / 180.0;  // fl = 0, r = 1: rounds to 1
    const Case cases[] = {
        {e611, 0.4999, false}, {e611, 0.5, true}, {e611, 1.0, true}, {e611, std::nextafter(1.5, 0.0), true},
        {e611, 1.5, false},    {e611, 0.0, false},
        {2.5, std::nextafter(2.5, 0.0), false}, {2.5, 2.5, true}, {2.5, 3.49, true}, {2.5, 3.5, false},
        {3.3, std::nextafter(3.0, 0.0), false}, {3.3, 3.0, true}, {3.3, 3.999, true}, {3.3, 4.0, false},
        {3.3, 4.2, false},
        {3.7, 3.4999, false}, {3.7, 3.5, true}, {3.7, 4.4999, true}, {3.7, 4.5, false},
        {1.0, 0.9999, false},  {1.0, 1.0, true}, {1.0, 1.9999, true}, {1.0, 2.0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(noiseBlockSelected(c.deviation, c.level), c.selected) << "level " << c.level << " deviation "
                                                                        << c.deviation;
    }
}

TEST(Noise, MeanResidualDeviationOfTheSelectedBlocks) {
    // 36 x 10: four whole blocks; the partial column 32..35 and rows 8..9 hold strong texture
    // that belongs to no block. Deviations: 2.016, 2.016, 1.512 (all rounding to 2) and 0, so
    // the level is exactly 2 and only the two blocks with 2 <= d < 3 are measured.
    Frame f = textured(36, 10);
    Frame whole = frameOf(32, 8, 0);
    setBlock(whole, 0, Layout::checker, 100, 4);
    setBlock(whole, 1, Layout::stripes, 50, 4);
    setBlock(whole, 2, Layout::checker, 30, 3);
    setBlock(whole, 3, Layout::checker, 200, 0);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
            pixel(f, x, y) = pixel(whole, x, y);
        }
    }
    const double expected = (referenceBlockNoise(whole, 0, 2) + referenceBlockNoise(whole, 1, 2)) / 2;
    ASSERT_GT(std::abs(referenceBlockNoise(whole, 0, 2) - referenceBlockNoise(whole, 1, 2)), 0.01);
    EXPECT_NEAR(noiseOf(f), expected, 1e-9);
}

TEST(Noise, LevelBetweenZeroAndOneSelectsAroundOne) {
    // 144 x 80, 180 blocks in row-major order: 100 flat, 25 of deviation 0.504, 25 of 1.008 and
    // 30 of 2.016. Counters 100, 50, 30: the mode stays 0 and is read as 1, e = 110 / 180, r = 1,
    // and the blocks with 0.5 <= d < 1.5 are measured with the mask of width 1.
    Frame f = frameOf(144, 80, 90);
    for (uint32_t b = 100; b < 180; ++b) {
        setBlock(f, b, Layout::checker, 90, b < 125 ? 1 : b < 150 ? 2 : 4);
    }
    const double expected = (referenceBlockNoise(f, 100, 1) + referenceBlockNoise(f, 125, 1)) / 2;
    EXPECT_NEAR(noiseOf(f), expected, 1e-9);
}

TEST(Noise, MeasuresAtMostTheFirstThousandBlocks) {
    // 320 x 240, 1200 blocks of deviation 1.008: the first 1000 checkered, the last 200 striped,
    // which leave a different residual. Only the checkered ones are measured.
    Frame f = frameOf(320, 240, 0);
    for (uint32_t b = 0; b < 1200; ++b) {
        setBlock(f, b, b < 1000 ? Layout::checker : Layout::stripes, 100, 2);
    }
    Frame stripe = frameOf(8, 8, 0);
    setBlock(stripe, 0, Layout::stripes, 100, 2);
    const double checkerNoise = referenceBlockNoise(f, 0, 1);
    ASSERT_GT(std::abs(checkerNoise - referenceBlockNoise(stripe, 0, 1)), 0.01);

    const double value = noiseOf(f);
    EXPECT_NEAR(value, checkerNoise, 1e-9);
    Frame thousand = thousandCheckerBlocks();
    EXPECT_EQ(value, noiseOf(thousand));
}

TEST(Noise, ModeSurvivesMoreThan65535BlocksOfOneDeviation) {
    // 2056 x 2048, 65,792 blocks: 65,536 of deviation 1.008 and then 256 of 2.016. The level is
    // (65536 + 2 * 256) / 65792 = 1.004, so the first 1000 blocks of deviation 1.008 are measured.
    // (Counters that wrapped at 65,536 would make the later 2.016 blocks the mode.)
    Frame f = frameOf(2056, 2048, 0);
    for (uint32_t b = 0; b < 65792; ++b) {
        setBlock(f, b, Layout::checker, 100, b < 65536 ? 2 : 4);
    }
    Frame thousand = thousandCheckerBlocks();
    EXPECT_EQ(noiseOf(f), noiseOf(thousand));
}

TEST(Noise, NoBlockInTheSelectionIntervalGivesNaN) {
    // Deviation 1.512 everywhere: the level is 2 (fl = r), so only 2 <= d < 3 is selected and no
    // block is: 0.0 / 0.0.
    Frame f = frameOf(64, 16, 0);
    for (uint32_t b = 0; b < 16; ++b) {
        setBlock(f, b, Layout::checker, 10, 3);
    }
    const double value = noiseOf(f);
    EXPECT_TRUE(std::isnan(value));
    EXPECT_EQ(printed(value), "-nan");

    // Half the pixels at 0, half at 255: deviation 128.51 is counted as 127, the level is 127, and
    // no block lies in 127 <= d < 128.
    for (uint32_t b = 0; b < 16; ++b) {
        setBlock(f, b, Layout::checker, 0, 255);
    }
    EXPECT_TRUE(std::isnan(noiseOf(f)));
}

TEST(Noise, LevelInTheLastCounter) {
    // Steps of 253: deviation 127.50002 rounds to 128, is counted as 127, and lies in
    // 127 <= d < 128, so the blocks are measured with the mask of width 127.
    Frame f = frameOf(64, 16, 0);
    for (uint32_t b = 0; b < 16; ++b) {
        setBlock(f, b, Layout::checker, 1, 253);
    }
    EXPECT_NEAR(noiseOf(f), referenceBlockNoise(f, 0, 127), 1e-9);
}

TEST(Noise, FramesWithNothingToMeasureKeepThePreviousValue) {
    // Ten blocks of deviation 0.125 (one pixel one step higher) and two of 1.008: counters 10 and
    // 2, e = 2 / 12, which rounds to 0.
    Frame nearlyFlat = frameOf(96, 8, 40);
    for (uint32_t b = 0; b < 10; ++b) {
        pixel(nearlyFlat, b * 8 + 3, 4) = 41;
    }
    setBlock(nearlyFlat, 10, Layout::checker, 40, 2);
    setBlock(nearlyFlat, 11, Layout::checker, 40, 2);
    struct Case {
        const char* name;
        Frame frame;
    };
    std::vector<Case> cases = {
        {"flat 64 x 48", frameOf(64, 48, 200)},
        {"nearly flat 96 x 8", nearlyFlat},
        {"7 x 7", textured(7, 7)},
        {"100 x 7", textured(100, 7)},
        {"7 x 100", textured(7, 100)},
        {"empty", frameOf(0, 0, 0)},
    };
    for (Case& c : cases) {
        EXPECT_EQ(noiseOf(c.frame), sentinel) << c.name;
    }
}

TEST(Compare, AscendingThreeWayComparison) {
    const double one = 1.0, two = 2.0, minusZero = -0.0, zero = 0.0;
    const double nan = std::sqrt(-one);
    EXPECT_EQ(compare(&one, &two), -1);
    EXPECT_EQ(compare(&two, &one), 1);
    EXPECT_EQ(compare(&two, &two), 0);
    EXPECT_EQ(compare(&minusZero, &zero), 0);
    EXPECT_EQ(compare(&nan, &one), 0);
    EXPECT_EQ(compare(&one, &nan), 0);

    std::vector<double> values = {3.5, -1.0, 2.0, 2.0, 0.25, -7.5};
    std::qsort(values.data(), values.size(), sizeof(double), compare);
    EXPECT_EQ(values, (std::vector<double>{-7.5, -1.0, 0.25, 2.0, 2.0, 3.5}));
}
