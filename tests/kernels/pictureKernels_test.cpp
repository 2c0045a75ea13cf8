// The measures after the fixed tables' metrics (levels, the active picture area and its bars, and
// blockiness, blur and noise inside it): the fast groups, run as a worker runs them (every group of
// the registry, in its order, with scratch left by an earlier frame), against the reference
// functions of the registry, bit for bit, on every instruction set target this machine offers;
// and the values the measures must give on frames whose answer is known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "analyzer/analyzer.h"
#include "engine/registry.h"
#include "frames.h"
#include "kernels/dispatch.h"
#include "measures/measures.h"

namespace {

using namespace nrvqa;

Frame filled(uint32_t w, uint32_t h, const std::function<uint8_t(uint32_t x, uint32_t y)>& pixel) {
    Frame f{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            f.at(x, y) = pixel(x, y);
        }
    }
    return f;
}

// Bars of the given widths around a textured picture; the bars at `level` plus noise of up to
// `noise` either way (clipped at 0).
Frame barred(uint32_t w, uint32_t h, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, int level,
             int noise, uint32_t seed) {
    std::mt19937 random(seed);
    return filled(w, h, [&](uint32_t x, uint32_t y) {
        const int jitter = noise > 0 ? static_cast<int>(random() % (2 * noise + 1)) - noise : 0;
        if (x < left || y < top || x + right >= w || y + bottom >= h) {
            return static_cast<uint8_t>(std::max(0, level + jitter));
        }
        return static_cast<uint8_t>(40 + (x * 7 + y * 13) % 150 + random() % 12);
    });
}

// The frame in memory as a source may give it: rows `stride` bytes apart from an odd address, the
// bytes between them bright, so that a kernel reading them would find no bars and other levels.
struct Placed {
    std::vector<uint8_t> memory;
    LumaView view;
    Placed(const Frame& f, size_t offset, size_t stride) : memory(offset + stride * f.h + 64, 0xF7) {
        for (uint32_t y = 0; y < f.h; ++y) {
            std::memcpy(memory.data() + offset + y * stride, f.pixels.data() + static_cast<size_t>(y) * f.w, f.w);
        }
        view = LumaView{memory.data() + offset, stride, f.w, f.h};
    }
};

// The values of every measure after the fixed tables from the registry's groups, as a worker
// computes them for its second frame (the first leaves its scratch behind).
SpatialValues fastValues(const LumaView& view, const LumaView& before) {
    std::vector<const KernelGroup*> groups;
    for (const MetricDescriptor& metric : metricRegistry()) {
        if (metric.fast != nullptr) {
            groups.push_back(metric.fast);
        }
    }
    FrameAnalyser analyser(view.w, view.h, groups, fastPairKernel());
    SpatialValues earlier;
    analyser.spatial(before, earlier);
    SpatialValues out;
    analyser.spatial(view, out);
    return out;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<const MetricDescriptor*> measuresBeyondTheTables() {
    std::vector<const MetricDescriptor*> all;
    for (const MetricDescriptor& metric : metricRegistry()) {
        // The spatial ones: the temporal measures are compared with the frames before them elsewhere.
        if (!metric.inTables && metric.kind == MetricKind::spatial && metric.reference != nullptr) {
            all.push_back(&metric);
        }
    }
    return all;
}

// Each frame on every target, packed and strided, against the reference functions.
void expectSameAsReference(std::vector<std::pair<std::string, Frame>>& frames) {
    const std::vector<const MetricDescriptor*> measures = measuresBeyondTheTables();
    ASSERT_FALSE(measures.empty());
    std::vector<std::vector<double>> expected;
    for (auto& [label, frame] : frames) {
        const Image image = frame.image();
        expected.emplace_back();
        for (const MetricDescriptor* metric : measures) {
            expected.back().push_back(metric->reference(&image));
        }
    }
    int mismatches = 0;
    std::vector<std::string> targets = availableTargets();
    targets.push_back("auto");
    for (const std::string& target : targets) {
        ASSERT_TRUE(selectTarget(target)) << target;
        for (size_t i = 0; i < frames.size(); ++i) {
            Frame& f = frames[i].second;
            const Frame other = barred(f.w, f.h, f.w / 3, 0, 0, f.h / 4, 16, 2, static_cast<uint32_t>(i));
            const Placed before(other, 0, f.w);
            for (const size_t stride : {static_cast<size_t>(f.w), f.w + 1 + i % 37}) {
                const Placed placed(f, 1 + i % 61, stride);
                const SpatialValues fast = fastValues(placed.view, before.view);
                for (size_t m = 0; m < measures.size(); ++m) {
                    const double got = fast.*(measures[m]->field);
                    if (!sameBits(got, expected[i][m]) && ++mismatches <= 25) {
                        ADD_FAILURE() << target << ", " << frames[i].first << " (" << f.w << " x " << f.h
                                      << ", stride " << stride << "): " << measures[m]->column << " is " << got
                                      << ", the reference gives " << expected[i][m];
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Contents at any size: flat extremes, noise, bars with and without noise off the block grid,
// bars on it, a bar limit just kept and just passed, edges clipped white and crushed to 0, black
// with a small logo.
std::vector<std::pair<std::string, Frame>> contentsAt(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::pair<std::string, Frame>> frames;
    auto add = [&](const std::string& name, Frame f) { frames.emplace_back(name, std::move(f)); };
    add("all 0", filled(w, h, [](uint32_t, uint32_t) { return uint8_t{0}; }));
    add("all 255", filled(w, h, [](uint32_t, uint32_t) { return uint8_t{255}; }));
    add("random", filled(w, h, [&](uint32_t, uint32_t) { return static_cast<uint8_t>(random() >> 24); }));
    add("noisy bars", barred(w, h, w / 7 + 1, h / 9 + 1, w / 5 + 3, h / 6, 16, 4, seed));
    add("bars on the grid", barred(w, h, w / 16 * 8, h / 16 * 8, w / 16 * 8, h / 16 * 8, 16, 0, seed));
    add("left bar only", barred(w, h, w / 2 + 1, 0, 0, 0, 0, 3, seed));
    add("bars at the limit", barred(w, h, w / 4, h / 4, w / 4, h / 4, static_cast<int>(barLimit), 0, seed));
    add("bars past the limit", barred(w, h, w / 4, h / 4, w / 4, h / 4, static_cast<int>(barLimit) + 1, 0, seed));
    add("clipped white edges", barred(w, h, w / 6, h / 6, w / 6, h / 6, 255, 0, seed));
    add("crushed edges", barred(w, h, w / 5, h / 5, w / 5, h / 5, 0, 0, seed));
    add("black with a logo", filled(w, h, [&](uint32_t x, uint32_t y) {
            return static_cast<uint8_t>(x >= w - w / 5 && y < h / 6 ? 200 + x % 40 : 16);
        }));
    return frames;
}

}  // namespace

// Sizes around the 8-pixel blocks and the vector widths: the scalar tails of the row and column
// sums, areas that round inward to nothing, frames without a whole block.
TEST(PictureKernels, MatchTheReferenceOnSmallSizes) {
    std::vector<uint32_t> sides;
    for (uint32_t s = 1; s <= 17; ++s) {
        sides.push_back(s);
    }
    for (uint32_t s : {31u, 33u, 63u, 64u, 65u, 129u}) {
        sides.push_back(s);
    }
    std::vector<std::pair<std::string, Frame>> frames;
    uint32_t seed = 1;
    for (uint32_t w : sides) {
        for (uint32_t h : {1u, 2u, 7u, 8u, 9u, 17u, 33u}) {
            for (auto& frame : contentsAt(w, h, seed++)) {
                frames.push_back(std::move(frame));
            }
        }
    }
    expectSameAsReference(frames);
}

// Bars of every width from none to the whole frame at the left, right, top and bottom, with
// noise; common sizes, whose areas pass the 1000 blocks noise measures at most; tall frames.
TEST(PictureKernels, MatchTheReferenceForBarsOfEveryWidth) {
    std::vector<std::pair<std::string, Frame>> frames;
    const uint32_t w = 140;
    const uint32_t h = 44;
    for (uint32_t bar = 0; bar <= w; ++bar) {
        frames.emplace_back("left bar " + std::to_string(bar), barred(w, h, bar, 0, 0, 0, 16, 3, bar));
        frames.emplace_back("right bar " + std::to_string(bar), barred(w, h, 0, 0, bar, 0, 16, 3, bar));
    }
    for (uint32_t bar = 0; bar <= h; ++bar) {
        frames.emplace_back("top bar " + std::to_string(bar), barred(w, h, 0, bar, 0, 0, 16, 3, bar));
        frames.emplace_back("bottom bar " + std::to_string(bar), barred(w, h, 0, 0, 0, bar, 16, 3, bar));
    }
    frames.emplace_back("4:3 in 16:9, 1080p", barred(1920, 1080, 240, 0, 240, 0, 16, 2, 1));
    frames.emplace_back("2.39:1 in 16:9, 576 lines", barred(720, 576, 0, 70, 0, 70, 16, 0, 2));
    frames.emplace_back("windowbox, 576 lines", barred(720, 576, 61, 39, 67, 45, 16, 5, 3));
    // Column sums of hundreds of rows near the largest value: the vector sums in 16-bit lanes
    // must not wrap.
    frames.emplace_back("tall, edges clipped white", barred(100, 700, 20, 0, 20, 0, 255, 0, 4));
    frames.emplace_back("tall, bars just at the limit", barred(100, 700, 30, 0, 30, 0, static_cast<int>(barLimit), 0, 5));
    expectSameAsReference(frames);
}

// Known answers, so that a fault the kernels and the reference shared would show.
TEST(PictureKernels, GiveTheKnownAreaBarsAndLevels) {
    struct Case {
        const char* name;
        Frame frame;
        PictureArea area;
        double letterboxBars;
        double pillarboxBars;
    };
    std::vector<Case> cases;
    cases.push_back({"no bars", barred(64, 48, 0, 0, 0, 0, 16, 0, 1), {0, 0, 64, 48}, 0.0, 0.0});
    cases.push_back({"noisy pillarbox", barred(64, 48, 10, 0, 14, 0, 16, 6, 2), {10, 0, 40, 48}, 0.0, 20.0 / 64});
    cases.push_back({"letterbox, thinner bottom", barred(64, 48, 0, 9, 0, 5, 0, 3, 3), {0, 9, 64, 34}, 10.0 / 48, 0.0});
    cases.push_back({"windowbox", barred(64, 48, 8, 4, 8, 4, 16, 2, 4), {8, 4, 48, 40}, 8.0 / 48, 16.0 / 64});
    cases.push_back({"bars at the limit", barred(64, 48, 4, 0, 4, 0, 24, 0, 5), {4, 0, 56, 48}, 0.0, 8.0 / 64});
    cases.push_back({"bars past the limit", barred(64, 48, 4, 0, 4, 0, 25, 0, 6), {0, 0, 64, 48}, 0.0, 0.0});
    cases.push_back({"edges clipped white", barred(64, 48, 6, 6, 6, 6, 255, 0, 7), {0, 0, 64, 48}, 0.0, 0.0});
    cases.push_back({"black", barred(64, 48, 64, 0, 0, 0, 16, 0, 8), {0, 0, 0, 0}, 1.0, 1.0});
    cases.push_back({"black with a logo", filled(64, 48, [](uint32_t x, uint32_t y) {
                         return static_cast<uint8_t>(x >= 50 && x < 60 && y >= 3 && y < 9 ? 235 : 16);
                     }),
                     {50, 3, 10, 6}, 6.0 / 48, 8.0 / 64});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = c.frame.image();
        EXPECT_EQ(activeArea(&image), c.area);
        const SpatialValues fast = fastValues(LumaView{c.frame.pixels.data(), c.frame.w, c.frame.w, c.frame.h},
                                              LumaView{c.frame.pixels.data(), c.frame.w, c.frame.w, c.frame.h});
        EXPECT_EQ(fast.activeX, c.area.x);
        EXPECT_EQ(fast.activeY, c.area.y);
        EXPECT_EQ(fast.activeWidth, c.area.w);
        EXPECT_EQ(fast.activeHeight, c.area.h);
        EXPECT_DOUBLE_EQ(fast.letterboxBars, c.letterboxBars);
        EXPECT_DOUBLE_EQ(fast.pillarboxBars, c.pillarboxBars);
    }

    // Black: no active picture, so no block levels and nothing to measure inside it.
    const Frame black = barred(40, 24, 40, 0, 0, 0, 16, 0, 9);
    const SpatialValues none = fastValues(LumaView{black.pixels.data(), 40, 40, 24}, LumaView{black.pixels.data(), 40, 40, 24});
    EXPECT_TRUE(std::isnan(none.lumaLow) && std::isnan(none.lumaHigh));
    EXPECT_TRUE(std::isnan(none.blockinessActive) && std::isnan(none.blurActive) && std::isnan(none.noiseActive));
    EXPECT_EQ(none.lumaMean, 16.0);
    EXPECT_EQ(none.darkShare, 1.0);

    // Twenty 8 x 8 blocks at levels 40, 50, ..., 230, the first with five pixels changed to 37,
    // 38, 235, 234 and 255: its sum is 59 * 40 + 799 = 3159, level 49. 5 % of the blocks is the
    // lowest, 49; 95 % the nineteenth, 220. Of the pixels, only the 37 is dark and only the 235 and
    // the 255 are clipped.
    Frame levels = filled(160, 8, [](uint32_t x, uint32_t) { return static_cast<uint8_t>(40 + x / 8 * 10); });
    const uint8_t changed[] = {37, 38, 235, 234, 255};
    for (uint32_t x = 0; x < 5; ++x) {
        levels.at(x, 0) = changed[x];
    }
    const LumaView view{levels.pixels.data(), 160, 160, 8};
    const SpatialValues known = fastValues(view, view);
    EXPECT_EQ(known.activeWidth, 160.0);
    EXPECT_EQ(known.lumaLow, 49.0);
    EXPECT_EQ(known.lumaHigh, 220.0);
    EXPECT_EQ(known.darkShare, 1.0 / 1280);
    EXPECT_EQ(known.brightShare, 2.0 / 1280);
    double sum = 3159;
    for (uint32_t b = 1; b < 20; ++b) {
        sum += 64.0 * (40 + 10 * b);
    }
    EXPECT_EQ(known.lumaMean, sum / 1280);
}

// Inside the active area: the metrics of the picture without its bars, on the frame's block grid;
// on a frame without bars, the frame's own values.
TEST(PictureKernels, MeasureInsideTheAreaOnTheBlockGrid) {
    // A coded-looking picture: flat 8 x 8 blocks with noise, pillarboxed by 27 and 29 columns of
    // noisy black and letterboxed by 10 rows: the active area is columns 27 .. 178 and rows 10 ..
    // 133 of the 208 x 144 frame, on the grid columns 32 .. 175 and rows 16 .. 127.
    std::mt19937 random(4);
    Frame frame = filled(208, 144, [&](uint32_t x, uint32_t y) {
        if (x < 27 || x >= 208 - 29 || y < 10 || y >= 134) {
            return static_cast<uint8_t>(14 + random() % 5);
        }
        return static_cast<uint8_t>(60 + (x / 8 * 37 + y / 8 * 23) % 120 + random() % 7);
    });
    Frame picture = filled(144, 112, [&](uint32_t x, uint32_t y) { return frame.at(32 + x, 16 + y); });
    const Image inside = picture.image();
    double noise = NAN;
    ASSERT_TRUE(noiseValue(&inside, &noise));
    for (const std::string& target : availableTargets()) {
        ASSERT_TRUE(selectTarget(target));
        SCOPED_TRACE(target);
        const LumaView view{frame.pixels.data(), frame.w, frame.w, frame.h};
        const SpatialValues fast = fastValues(view, view);
        EXPECT_EQ(fast.blockinessActive, blockinessValue(&inside));
        EXPECT_EQ(fast.blurActive, blurValue(&inside));
        EXPECT_EQ(fast.noiseActive, noise);

        const LumaView whole{picture.pixels.data(), picture.w, picture.w, picture.h};
        const SpatialValues own = fastValues(whole, whole);
        EXPECT_EQ(own.activeWidth, picture.w);
        EXPECT_EQ(own.blockinessActive, own.blockiness);
        EXPECT_EQ(own.blurActive, own.blur);
        EXPECT_EQ(own.noiseActive, own.noise);
    }
    ASSERT_TRUE(selectTarget("auto"));
}
