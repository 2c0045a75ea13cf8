#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "analyzer/analyzer.h"

namespace {

using PixelRule = std::function<uint8_t(uint64_t x, uint64_t y)>;

std::vector<uint8_t> makePixels(uint64_t w, uint64_t h, const PixelRule& rule) {
    std::vector<uint8_t> pixels(w * h);
    for (uint64_t y = 0; y < h; ++y) {
        for (uint64_t x = 0; x < w; ++x) {
            pixels[y * w + x] = rule(x, y);
        }
    }
    return pixels;
}

// Runs the worker on a w x h frame and returns what it stored (the sentinel when nothing).
double sliceOf(uint64_t w, uint64_t h, const PixelRule& rule, double sentinel = -12345.5) {
    std::vector<uint8_t> pixels = makePixels(w, h, rule);
    Image frame = makeImage(w, h, pixels.data());
    Results.slice = sentinel;
    slice(&frame);
    return Results.slice;
}

// The score straight from the pixels: per band, the two repeat fractions, their ratio, and the
// reciprocal of the smallest ratio among the bands where some repeat occurs.
double referenceSlice(uint64_t w, uint64_t h, const std::vector<uint8_t>& p) {
    const uint64_t bands = (h - 16) / 16;
    double smallest = std::numeric_limits<double>::infinity();
    bool any = false;
    for (uint64_t i = 0; i < bands; ++i) {
        int32_t down = 0;
        int32_t right = 0;
        for (uint64_t y = 16 * i; y < 16 * i + 16; ++y) {
            for (uint64_t x = 0; x < w; ++x) {
                down += p[y * w + x] == p[(y + 16) * w + x] ? 1 : 0;
                if (x + 16 < w) {
                    right += p[y * w + x] == p[y * w + x + 16] ? 1 : 0;
                }
            }
        }
        if (down == 0 && right == 0) {
            continue;
        }
        const double fv = static_cast<double>(down) / static_cast<double>(16 * w);
        const double fh = static_cast<double>(right) / static_cast<double>(16 * (w - 16));
        const double ratio = fv / fh;
        if (!any || ratio < smallest) {
            smallest = ratio;
        }
        any = true;
    }
    return 1.0 / smallest;
}

// NaN as the division 0.0 / 0.0 makes it on this machine (sign bit set), not a NaN constant.
bool isArithmeticNaN(double v) { return std::isnan(v) && std::signbit(v); }

}  // namespace

TEST(Slice, CompareDoubleAscOrdersAndCallsNaNEqual) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double a;
        double b;
        int expected;
    };
    const Case cases[] = {
        {1.0, 2.0, -1}, {2.0, 1.0, 1},  {1.5, 1.5, 0},
        {nan, 1.0, 0},  {1.0, nan, 0},  {-std::numeric_limits<double>::infinity(), 0.0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare_Double_asc(&c.a, &c.b), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(Slice, ScoresOfSmallFrames) {
    struct Case {
        const char* name;
        uint64_t w;
        uint64_t h;
        PixelRule rule;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"uniform", 32, 48, [](uint64_t, uint64_t) { return uint8_t{7}; }, 1.0},
        // Band 1 repeats down only in its upper half: ratios 0.5 and 1.0.
        {"lower step", 32, 48, [](uint64_t, uint64_t y) { return uint8_t(y < 40 ? 10 : 20); }, 2.0},
        // Repeats down everywhere, never to the right: every ratio is +infinity.
        {"columns", 32, 48, [](uint64_t x, uint64_t) { return uint8_t(x); }, 0.0},
        // Repeats to the right everywhere, never down: every ratio is 0.
        {"rows", 32, 48, [](uint64_t, uint64_t y) { return uint8_t(y); }, inf},
        // 63 rows: two bands; rows 32 ... 46 of the vertical map, which do not repeat, form no band.
        {"partial band", 32, 63, [](uint64_t, uint64_t y) { return uint8_t(y < 48 ? 5 : 6); }, 1.0},
        // The smallest ratio decides: band 0 repeats to the right everywhere but down only in
        // rows 5 ... 15 (ratio 440 / 640), band 1 everywhere (ratio 1.0).
        {"upper rows", 40, 48,
         [](uint64_t x, uint64_t y) { return uint8_t(y < 5 ? 100 + x % 16 : 3); }, 1.0 / (440.0 / 640.0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sliceOf(c.w, c.h, c.rule), c.expected) << c.name;
    }
}

TEST(Slice, BandWithoutAnyRepeatTakesNoPart) {
    // Band 0 repeats neither down nor to the right (0 / 0). Band 1 repeats down everywhere and to
    // the right in rows 16 ... 23 only: ratio 1.0 / 0.5 = 2.0, score 0.5.
    const PixelRule rule = [](uint64_t x, uint64_t y) {
        if (y < 16) {
            return uint8_t(x);
        }
        const uint64_t row = y < 32 ? y : y - 16;  // rows 32 ... 47 repeat rows 16 ... 31
        return uint8_t(row < 24 ? 100 + x % 16 : 100 + x);
    };
    EXPECT_EQ(sliceOf(32, 48, rule), 0.5);
}

TEST(Slice, NothingMeasurableIsNaN) {
    struct Case {
        const char* name;
        uint64_t w;
        PixelRule rule;
    };
    const std::vector<Case> cases = {
        // No band has a repeat of either kind.
        {"no repeats", 32, [](uint64_t x, uint64_t y) { return uint8_t(x + 3 * y); }},
        // No pixel has a partner 16 columns to the right.
        {"16 columns", 16, [](uint64_t, uint64_t) { return uint8_t{9}; }},
        {"1 column", 1, [](uint64_t, uint64_t) { return uint8_t{9}; }},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(isArithmeticNaN(sliceOf(c.w, 48, c.rule))) << c.name;
    }
}

TEST(Slice, FrameLowerThan48RowsStoresNothing) {
    for (uint64_t h : {uint64_t{0}, uint64_t{16}, uint64_t{47}}) {
        std::vector<uint8_t> pixels(32 * h, 4);
        Image frame = makeImage(32, h, pixels.data());
        Results.slice = 77.25;
        EXPECT_EQ(slice(&frame), reinterpret_cast<void*>(intptr_t{-1})) << h;
        EXPECT_EQ(Results.slice, 77.25) << h;
    }
    std::vector<uint8_t> pixels(32 * 48, 4);
    Image frame = makeImage(32, 48, pixels.data());
    EXPECT_EQ(slice(&frame), nullptr);
    EXPECT_EQ(Results.slice, 1.0);
}

TEST(Slice, MatchesDirectCountOnTexturedFrames) {
    // Few grey levels, so that repeats occur at every distance and every band ratio differs.
    struct Size {
        uint64_t w;
        uint64_t h;
    };
    for (const Size size : {Size{176, 144}, Size{50, 1080}, Size{17, 60}}) {
        uint32_t state = 12345;
        std::vector<uint8_t> pixels(size.w * size.h);
        for (uint64_t k = 0; k < pixels.size(); ++k) {
            state = state * 1103515245u + 12345u;
            const uint64_t y = k / size.w;
            pixels[k] = static_cast<uint8_t>((state >> 16) % (2 + y / 16 % 5));
        }
        Image frame = makeImage(size.w, size.h, pixels.data());
        Results.slice = -1.0;
        slice(&frame);
        const double expected = referenceSlice(size.w, size.h, pixels);
        EXPECT_EQ(Results.slice, expected) << size.w << " x " << size.h;
        EXPECT_TRUE(std::isfinite(expected) && expected > 0.0);
    }
}
