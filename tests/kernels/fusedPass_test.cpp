// The fast statistics, band and grid seam groups and the pair kernel against the reference value
// functions, bit for bit (NaN signs included), on every instruction set target this machine
// offers: small sizes around the block and vector widths, sizes where a metric changes regime,
// extreme and crafted contents, rows that start anywhere and are followed by padding, and frames
// that end right before an unreadable page.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analyzer/analyzer.h"
#include "engine/inOrderStage.h"
#include "engine/registry.h"
#include "kernels/dispatch.h"
#include "kernels/groups.h"
#include "measures/measures.h"

namespace {

using namespace nrvqa;

struct Frame {
    uint32_t w;
    uint32_t h;
    std::vector<uint8_t> pixels;
    uint8_t at(uint32_t x, uint32_t y) const { return pixels[static_cast<size_t>(y) * w + x]; }
    LumaView view() const { return LumaView{pixels.data(), w, w, h}; }
};

// ---- Contents ----------------------------------------------------------------------------------

// 32 pixels at `base` and 32 at base + step in every 8 x 8 block: each block's deviation is
// step * sqrt(16 / 63), whatever the step of the neighbouring blocks.
uint8_t checkerInBlock(uint32_t x, uint32_t y, uint8_t base, uint8_t step) {
    return static_cast<uint8_t>(base + ((x + y) % 2) * step);
}

struct Pattern {
    const char* name;
    std::function<uint8_t(uint32_t x, uint32_t y, uint32_t w, uint32_t h, std::mt19937& random)> pixel;
};

uint8_t randomByte(std::mt19937& random) { return static_cast<uint8_t>(random() >> 24); }

const std::vector<Pattern>& patterns() {
    static const std::vector<Pattern> all = {
        {"zeros", [](uint32_t, uint32_t, uint32_t, uint32_t, std::mt19937&) { return uint8_t{0}; }},
        {"full", [](uint32_t, uint32_t, uint32_t, uint32_t, std::mt19937&) { return uint8_t{255}; }},
        {"checker 0/1", [](uint32_t x, uint32_t y, uint32_t, uint32_t, std::mt19937&) { return uint8_t((x + y) % 2); }},
        {"checker 254/255",
         [](uint32_t x, uint32_t y, uint32_t, uint32_t, std::mt19937&) { return uint8_t(254 + (x + y) % 2); }},
        {"row stripes", [](uint32_t, uint32_t y, uint32_t, uint32_t, std::mt19937&) { return uint8_t(y % 2 * 200); }},
        {"column stripes",
         [](uint32_t x, uint32_t, uint32_t, uint32_t, std::mt19937&) { return uint8_t(x % 3 == 0 ? 255 : 0); }},
        {"random", [](uint32_t, uint32_t, uint32_t, uint32_t, std::mt19937& r) { return randomByte(r); }},
        {"flat blocks of 8",
         [](uint32_t x, uint32_t y, uint32_t, uint32_t, std::mt19937&) {
             return uint8_t((x / 8 * 73 + y / 8 * 151) % 251);
         }},
        {"flat blocks of 16",
         [](uint32_t x, uint32_t y, uint32_t, uint32_t, std::mt19937&) {
             return uint8_t((x / 16 * 89 + y / 16 * 37) % 256);
         }},
        {"comb over texture",
         [](uint32_t x, uint32_t y, uint32_t, uint32_t, std::mt19937&) { return uint8_t((x * 37) % 200 + y % 2 * 50); }},
        {"noise around 128",
         [](uint32_t, uint32_t, uint32_t, uint32_t, std::mt19937& r) { return uint8_t(125 + r() % 7); }},
        // Every block at deviation 2.52: the typical level is 3, selecting 3 <= d < 4: none.
        {"no block at the level",
         [](uint32_t x, uint32_t y, uint32_t, uint32_t, std::mt19937&) { return checkerInBlock(x, y, 100, 5); }},
        // Blocks at deviations 5.04, 7.06, 7.06, 5.04, ...: the mode is the value that reached
        // the highest count first.
        {"tied block deviations",
         [](uint32_t x, uint32_t y, uint32_t w, uint32_t, std::mt19937&) {
             const uint32_t block = y / 8 * (w / 8 + 1) + x / 8;
             const uint8_t steps[4] = {10, 14, 14, 10};
             return checkerInBlock(x, y, 60, steps[block % 4]);
         }},
        {"bars and texture",
         [](uint32_t x, uint32_t y, uint32_t w, uint32_t h, std::mt19937& r) {
             if (y < h / 5 || y >= h - h / 4) {
                 return uint8_t{16};
             }
             if (x < w / 5) {
                 return uint8_t(y * 3);  // identical columns
             }
             return randomByte(r);
         }},
        {"ramp", [](uint32_t x, uint32_t y, uint32_t, uint32_t, std::mt19937&) { return uint8_t(x + 2 * y); }},
        {"columns", [](uint32_t x, uint32_t, uint32_t, uint32_t, std::mt19937&) { return uint8_t(x); }},
        {"rows", [](uint32_t, uint32_t y, uint32_t, uint32_t, std::mt19937&) { return uint8_t(y); }},
    };
    return all;
}

const Pattern& pattern(const std::string& name) {
    const auto found = std::find_if(patterns().begin(), patterns().end(), [&](const Pattern& p) { return p.name == name; });
    EXPECT_NE(found, patterns().end()) << name;
    return *found;
}

Frame makeFrame(uint32_t w, uint32_t h, const Pattern& pattern, uint32_t seed) {
    Frame f{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
    std::mt19937 random(seed);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            f.pixels[static_cast<size_t>(y) * w + x] = pattern.pixel(x, y, w, h, random);
        }
    }
    return f;
}

// ---- Layouts in memory -------------------------------------------------------------------------

// A copy of a frame's rows: either packed and ending right before an unreadable page, or starting
// `offset` bytes past a 64-byte boundary with `stride` > w and random bytes between the rows.
class Plane {
public:
    Plane(const Frame& f, size_t offset, size_t stride) : stride_(stride) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t bytes = f.h == 0 ? 0 : (f.h - 1) * stride + f.w;
        const size_t usable = (offset + bytes + page - 1) / page * page + page;
        mapped_ = usable + page;
        base_ = static_cast<uint8_t*>(mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        std::mt19937 random(static_cast<uint32_t>(offset * 131 + stride));
        for (size_t i = 0; i < usable; ++i) {
            base_[i] = static_cast<uint8_t>(random() >> 24);
        }
        mprotect(base_ + usable, page, PROT_NONE);
        // Packed: the last row ends at the unreadable page.
        data_ = stride == f.w ? base_ + usable - bytes : base_ + offset;
        for (uint32_t y = 0; y < f.h; ++y) {
            std::memcpy(data_ + y * stride, f.pixels.data() + static_cast<size_t>(y) * f.w, f.w);
        }
        view_ = LumaView{data_, stride_, f.w, f.h};
    }
    ~Plane() { munmap(base_, mapped_); }
    Plane(const Plane&) = delete;
    Plane& operator=(const Plane&) = delete;
    const LumaView& view() const { return view_; }

private:
    size_t stride_;
    size_t mapped_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    LumaView view_;
};

// ---- Comparison --------------------------------------------------------------------------------

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

std::string show(double v) {
    std::ostringstream text;
    text.precision(17);
    text << v << (std::signbit(v) ? " (sign set)" : "");
    return text.str();
}

// Values before a group runs: noise and slice are left alone on a frame without a value.
SpatialValues unmeasured() {
    SpatialValues out;
    out.noise = -123.25;
    out.slice = -123.25;
    return out;
}

// The spatial values of the reference value functions, through their reference groups.
SpatialValues referenceValues(const Frame& f) {
    SpatialValues out = unmeasured();
    for (const KernelGroup* group :
         {&referenceBlockinessGroup, &referenceSpatialActivityGroup, &referenceLetterboxGroup, &referencePillarboxGroup,
          &referenceExposureGroup, &referenceInterlaceGroup, &referenceNoiseGroup, &referenceSliceGroup,
          &referenceBlackoutGroup, &referenceContrastGroup}) {
        group->run(f.view(), {}, out);
    }
    Image image = makeImage(f.w, f.h, const_cast<uint8_t*>(f.pixels.data()));
    out.gridSeam = gridSeamValue(&image);
    return out;
}

SpatialValues fastValues(const LumaView& view) {
    SpatialValues out = unmeasured();
    for (const KernelGroup* group : {&fusedPassGroup, &bandsGroup, &gridSeamGroup}) {
        std::vector<std::byte> scratch(group->scratchBytes(view.w, view.h) + 64);
        // Scratch is 64-byte aligned and holds whatever the previous frame left.
        std::byte* aligned = reinterpret_cast<std::byte*>((reinterpret_cast<uintptr_t>(scratch.data()) + 63) / 64 * 64);
        std::fill(aligned, aligned + group->scratchBytes(view.w, view.h), std::byte{0xA7});
        group->run(view, std::span<std::byte>(aligned, group->scratchBytes(view.w, view.h)), out);
    }
    return out;
}

// Every difference between two sets of spatial values, one line each; empty when identical.
std::string differences(const SpatialValues& expected, const SpatialValues& actual) {
    std::string text;
    auto field = [&](const char* name, double e, double a) {
        if (!sameBits(e, a)) {
            text += std::string(" ") + name + ": reference " + show(e) + ", fast " + show(a) + ";";
        }
    };
    using Field = double SpatialValues::*;
    const std::pair<const char*, Field> doubles[] = {
        {"blockiness", &SpatialValues::blockiness}, {"spatialActivity", &SpatialValues::spatialActivity},
        {"letterbox", &SpatialValues::letterbox},   {"pillarbox", &SpatialValues::pillarbox},
        {"exposure", &SpatialValues::exposure},     {"interlace", &SpatialValues::interlace},
        {"contrast", &SpatialValues::contrast},     {"noise", &SpatialValues::noise},
        {"slice", &SpatialValues::slice},           {"gridSeam", &SpatialValues::gridSeam}};
    for (const auto& [name, member] : doubles) {
        field(name, expected.*member, actual.*member);
    }
    field("blackout", expected.blackout, actual.blackout);
    field("hasNoise", expected.hasNoise, actual.hasNoise);
    field("hasSlice", expected.hasSlice, actual.hasSlice);
    return text;
}

// Runs `check` once on each available target and once more after going back to "auto".
void onEveryTarget(const std::function<void(const std::string& target)>& check) {
    const std::vector<std::string> targets = availableTargets();
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.back(), "scalar");
    for (const std::string& target : targets) {
        ASSERT_TRUE(selectTarget(target)) << target;
        ASSERT_EQ(activeTarget(), target);
        check(target);
    }
    ASSERT_TRUE(selectTarget("auto"));
    EXPECT_EQ(activeTarget(), targets.front());
    check("auto");
}

struct Mismatches {
    int count = 0;
    void report(const std::string& what) {
        if (++count <= 25) {
            ADD_FAILURE() << what;
        }
    }
    ~Mismatches() { EXPECT_EQ(count, 0) << "mismatching cases in all"; }
};

// Each frame against the reference on every target, packed before a guard page and at an odd
// offset with padding after each row.
void checkFrames(const std::vector<std::pair<std::string, Frame>>& frames) {
    std::vector<SpatialValues> expected;
    for (const auto& [label, frame] : frames) {
        expected.push_back(referenceValues(frame));
    }
    Mismatches mismatches;
    onEveryTarget([&](const std::string& target) {
        for (size_t i = 0; i < frames.size(); ++i) {
            const Frame& f = frames[i].second;
            const size_t offset = 1 + i % 63;
            const size_t padding = 1 + (i * 7) % 29;
            for (const size_t stride : {static_cast<size_t>(f.w), f.w + padding}) {
                const Plane plane(f, offset, stride);
                const std::string diff = differences(expected[i], fastValues(plane.view()));
                if (!diff.empty()) {
                    mismatches.report(target + ", " + frames[i].first + ", stride " + std::to_string(stride) + ":" + diff);
                }
            }
        }
    });
}

std::string sizeLabel(uint32_t w, uint32_t h, const char* pattern) {
    return std::to_string(w) + "x" + std::to_string(h) + " " + pattern;
}

}  // namespace

// Widths and heights on both sides of the block sides 4, 8 and 16 and of the vector widths, under
// every pattern: the vector bodies, their scalar tails and the partial blocks at the edges.
TEST(FastStatistics, MatchTheReferenceOnSmallSizes) {
    std::vector<uint32_t> sides;
    for (uint32_t s = 1; s <= 17; ++s) {
        sides.push_back(s);
    }
    for (uint32_t s : {31u, 32u, 33u, 47u, 48u, 49u, 63u, 64u, 65u}) {
        sides.push_back(s);
    }
    std::vector<std::pair<std::string, Frame>> frames;
    uint32_t seed = 1;
    for (uint32_t w : sides) {
        for (uint32_t h : sides) {
            for (const Pattern& p : patterns()) {
                frames.emplace_back(sizeLabel(w, h, p.name), makeFrame(w, h, p, seed++));
            }
        }
    }
    checkFrames(frames);
}

// Sizes where the metrics change regime or the row loops their shape: one row or column, very
// wide and very tall frames, the slice limits at 16 columns and 48 rows, full-size frames with
// more than 1000 blocks at the noise level, widths that are no multiple of the vector width.
TEST(FastStatistics, MatchTheReferenceOnRegimeSizes) {
    const std::vector<std::pair<uint32_t, uint32_t>> sizes = {
        {4095, 3},  {3, 4095},  {1000, 1},  {1, 1000},  {4096, 16}, {16, 480},  {17, 48},  {16, 48},
        {64, 47},   {257, 255}, {1925, 49}, {720, 576}, {1920, 1080},
    };
    std::vector<std::pair<std::string, Frame>> frames;
    uint32_t seed = 7;
    for (const auto& [w, h] : sizes) {
        for (const char* name : {"random", "noise around 128", "flat blocks of 8", "bars and texture", "full",
                                 "tied block deviations", "comb over texture", "no block at the level"}) {
            frames.emplace_back(sizeLabel(w, h, name), makeFrame(w, h, pattern(name), seed++));
        }
    }
    checkFrames(frames);
}

// One row of 8 x 8 blocks, block k a 0/steps[k] checker over 60.
Frame blocksWithSteps(const std::vector<uint8_t>& steps) {
    Frame f{static_cast<uint32_t>(8 * steps.size()), 8, std::vector<uint8_t>(64 * steps.size())};
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < f.w; ++x) {
            f.pixels[y * f.w + x] = checkerInBlock(x, y, 60, steps[x / 8]);
        }
    }
    return f;
}

bool negativeNan(double v) { return std::isnan(v) && std::signbit(v); }

// Crafted contents whose values are known, so that a fault both sides shared would still show.
TEST(FastStatistics, GiveTheKnownValuesOfCraftedFrames) {
    onEveryTarget([&](const std::string& target) {
        SCOPED_TRACE(target);
        // Deviations 5.04, 7.06, 7.06, 5.04: 7 reaches the highest count first, so the two blocks
        // at 7.06 are measured, just as in a frame of those two blocks alone.
        const SpatialValues tied = fastValues(blocksWithSteps({10, 14, 14, 10}).view());
        const SpatialValues alone = fastValues(blocksWithSteps({14, 14}).view());
        const SpatialValues other = fastValues(blocksWithSteps({10, 10}).view());
        EXPECT_TRUE(tied.hasNoise && alone.hasNoise && other.hasNoise);
        EXPECT_TRUE(sameBits(tied.noise, alone.noise)) << show(tied.noise) << " " << show(alone.noise);
        EXPECT_FALSE(sameBits(tied.noise, other.noise));

        // Every block at 2.52: the level is 3 and no block lies in 3 <= d < 4, so 0 / 0.
        const SpatialValues none = fastValues(blocksWithSteps({5, 5, 5}).view());
        EXPECT_TRUE(none.hasNoise);
        EXPECT_TRUE(negativeNan(none.noise)) << show(none.noise);

        // A flat frame has no noise value.
        EXPECT_FALSE(fastValues(blocksWithSteps({0, 0}).view()).hasNoise);

        const Frame pixel{1, 1, {7}};
        const SpatialValues one = fastValues(pixel.view());
        EXPECT_TRUE(negativeNan(one.letterbox) && negativeNan(one.pillarbox) && negativeNan(one.interlace));
        EXPECT_EQ(one.exposure, 127.5);
        EXPECT_EQ(one.blockiness, 1.0);
        EXPECT_FALSE(one.hasNoise || one.hasSlice);

        const SpatialValues narrow = fastValues(makeFrame(16, 48, pattern("random"), 3).view());
        EXPECT_TRUE(narrow.hasSlice && negativeNan(narrow.slice)) << show(narrow.slice);
        EXPECT_EQ(fastValues(makeFrame(32, 48, pattern("columns"), 1).view()).slice, 0.0);
        EXPECT_EQ(fastValues(makeFrame(32, 48, pattern("rows"), 1).view()).slice, INFINITY);
        EXPECT_FALSE(fastValues(makeFrame(32, 47, pattern("random"), 1).view()).hasSlice);
    });
}

// Above 67 million pixels the 32-bit running sums of blockiness pass 2^31 and read as negative.
// Here every inside step is about 255 and the across steps are small, so the last running sum of
// each direction is near 255 * 8192 * 1055.
TEST(FastStatistics, WrapTheBlockinessRunningSumsAsTheReferenceDoes) {
    constexpr uint32_t w = 8192;
    constexpr uint32_t h = 8448;
    static_assert(250ull * w * (h / 8 - 1) > (1ull << 31));
    Frame f{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
    auto edge = [](uint32_t t) { return t % 8 == 7 || t % 8 == 0; };
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            f.pixels[static_cast<size_t>(y) * w + x] = edge(x) != edge(y) ? static_cast<uint8_t>(255 - (x * y) % 5) : 0;
        }
    }
    Image image = makeImage(w, h, f.pixels.data());
    const double expected = blockinessValue(&image);
    onEveryTarget([&](const std::string& target) {
        const double fast = fastValues(f.view()).blockiness;
        EXPECT_TRUE(sameBits(fast, expected)) << target << ": " << show(fast) << " vs " << show(expected);
    });
}

// The pair kernel against the reference temporal activity and the moves of the reference
// flickering state from still: unchanged, sparsely changed (including pixels outside the whole
// blocks, which move no block), and wholly different frames.
TEST(FastPairKernel, MatchesTheReferenceTemporalParts) {
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (uint32_t w : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 130u}) {
        for (uint32_t h : {1u, 7u, 8u, 9u, 16u, 17u, 33u}) {
            sizes.emplace_back(w, h);
        }
    }
    sizes.emplace_back(4095, 3);
    sizes.emplace_back(1920, 1080);
    Mismatches mismatches;
    onEveryTarget([&](const std::string& target) {
        uint32_t seed = 11;
        for (const auto& [w, h] : sizes) {
            const Frame before = makeFrame(w, h, pattern("random"), seed++);
            std::vector<Frame> afters = {before, makeFrame(w, h, pattern("random"), seed++),
                                         makeFrame(w, h, pattern("full"), seed++)};
            Frame sparse = before;
            std::mt19937 random(seed++);
            for (size_t i = 0; i < sparse.pixels.size() / 50 + 1; ++i) {
                uint8_t& p = sparse.pixels[random() % sparse.pixels.size()];
                p = static_cast<uint8_t>(p + 1 + random() % 255);
            }
            afters.push_back(sparse);
            for (size_t variant = 0; variant < afters.size(); ++variant) {
                const Frame& after = afters[variant];
                Image current = makeImage(w, h, const_cast<uint8_t*>(after.pixels.data()));
                Image previous = makeImage(w, h, const_cast<uint8_t*>(before.pixels.data()));
                const double expectedActivity = temporalActivity(&current, &previous);
                Image counts = callocImage(w / 8, h / 8);
                Image flags = callocImage(w / 8, h / 8);
                ImageDouble means = callocImageDouble(w / 8, h / 8);
                calculateFlickering(&current, &previous, &counts, &flags, &means, 8, 0.0111);

                const Plane a(after, 1 + variant, w + 3);
                const Plane b(before, 5 + variant, w);
                std::vector<uint8_t> changed(changedBlockCount(w, h), 0xEE);
                std::vector<uint32_t> blocks(changeBlockCount(w, h), 0xEEEEEEEEu);
                PairValues pair;
                pair.changedBlocks = changed;
                pair.blockDifferences = blocks;
                vectorPairKernel(a.view(), b.view(), nullptr, pair);
                const double activity =
                    std::sqrt(static_cast<double>(pair.squaredDifferences)) /
                    std::sqrt(static_cast<double>(static_cast<uint64_t>(h) * w));
                const std::vector<uint8_t> expectedChanged(flags.data, flags.data + changed.size());
                if (!sameBits(activity, expectedActivity) || changed != expectedChanged) {
                    mismatches.report(target + ", " + std::to_string(w) + "x" + std::to_string(h) + " variant " +
                                      std::to_string(variant) + ": activity " + show(activity) + " vs " +
                                      show(expectedActivity));
                }
                freeImage(&counts);
                freeImage(&flags);
                freeImageDouble(&means);
            }
        }
    });
}

// The temporal measures after the fixed tables, through the pair kernel and the in-order stage,
// against their reference functions over three frames (the frame, the one before, the one before
// that): sizes around the 16-pixel blocks and grid lines and the vector widths, and triples that
// reach the sums' extremes, change one pixel or one block, make a one-frame glitch or a seam.
TEST(FastPairKernel, GivesTheReferenceMeasuresAfterTheTables) {
    std::vector<std::pair<uint32_t, uint32_t>> sizes = {{1, 1}, {7, 5}, {17, 9}, {4095, 3}, {1920, 1080}, {720, 576}};
    for (uint32_t w : {15u, 16u, 17u, 31u, 32u, 33u, 47u, 63u, 65u, 100u}) {
        for (uint32_t h : {15u, 16u, 17u, 18u, 19u, 33u, 34u, 35u, 50u}) {
            sizes.emplace_back(w, h);
        }
    }
    struct Triple {
        const char* name;
        std::function<std::vector<Frame>(uint32_t w, uint32_t h, uint32_t seed)> frames;  // oldest first
    };
    auto changedBlock = [](Frame f, uint32_t x0, uint32_t y0, uint8_t value) {
        for (uint32_t y = y0; y < std::min(f.h, y0 + 16); ++y) {
            for (uint32_t x = x0; x < std::min(f.w, x0 + 16); ++x) {
                f.pixels[static_cast<size_t>(y) * f.w + x] = value;
            }
        }
        return f;
    };
    const std::vector<Triple> triples = {
        {"three random", [](uint32_t w, uint32_t h, uint32_t seed) {
             return std::vector<Frame>{makeFrame(w, h, pattern("random"), seed), makeFrame(w, h, pattern("random"), seed + 1),
                                       makeFrame(w, h, pattern("random"), seed + 2)};
         }},
        {"zeros, full, zeros", [](uint32_t w, uint32_t h, uint32_t seed) {
             return std::vector<Frame>{makeFrame(w, h, pattern("zeros"), seed), makeFrame(w, h, pattern("full"), seed),
                                       makeFrame(w, h, pattern("zeros"), seed)};
         }},
        {"held", [](uint32_t w, uint32_t h, uint32_t seed) {
             const Frame f = makeFrame(w, h, pattern("noise around 128"), seed);
             return std::vector<Frame>{f, f, f};
         }},
        {"one pixel changed", [](uint32_t w, uint32_t h, uint32_t seed) {
             const Frame f = makeFrame(w, h, pattern("ramp"), seed);
             Frame g = f;
             g.pixels[g.pixels.size() / 2] = static_cast<uint8_t>(g.pixels[g.pixels.size() / 2] ^ 0x80);
             return std::vector<Frame>{f, f, g};
         }},
        {"a glitch block between alike frames", [&](uint32_t w, uint32_t h, uint32_t seed) {
             const Frame f = makeFrame(w, h, pattern("noise around 128"), seed);
             return std::vector<Frame>{f, changedBlock(f, w / 2 / 16 * 16, h / 2 / 16 * 16, 250), f};
         }},
        {"the lower part held over a moving picture", [](uint32_t w, uint32_t h, uint32_t seed) {
             const Frame f = makeFrame(w, h, pattern("comb over texture"), seed);
             Frame g = makeFrame(w, h, pattern("random"), seed + 1);
             std::copy(f.pixels.begin() + static_cast<size_t>(h / 32 * 16) * w, f.pixels.end(),
                       g.pixels.begin() + static_cast<size_t>(h / 32 * 16) * w);
             return std::vector<Frame>{makeFrame(w, h, pattern("random"), seed + 2), f, g};
         }},
    };
    const Metric measures[] = {Metric::mafd, Metric::mafdBlockMax, Metric::gridSeamChange, Metric::previousHit};
    Mismatches mismatches;
    onEveryTarget([&](const std::string& target) {
        uint32_t seed = 5;
        for (const auto& [w, h] : sizes) {
            for (const Triple& triple : triples) {
                std::vector<Frame> frames = triple.frames(w, h, seed++);
                Image oldest = makeImage(w, h, frames[0].pixels.data());
                Image middle = makeImage(w, h, frames[1].pixels.data());
                Image newest = makeImage(w, h, frames[2].pixels.data());
                const Plane a(frames[0], 3, w);
                const Plane b(frames[1], 7, w + 5);
                const Plane c(frames[2], 1, w + 1);
                // Kernel buffers start as garbage, as a slot's do.
                std::vector<uint8_t> changed(changedBlockCount(w, h), 0xEE);
                std::vector<uint32_t> blocks(changeBlockCount(w, h), 0xEEEEEEEEu);
                std::vector<uint32_t> twoBack(changeBlockCount(w, h), 0xEEEEEEEEu);
                PairValues pair;
                pair.changedBlocks = changed;
                pair.blockDifferences = blocks;
                pair.twoBackDifferences = twoBack;
                InOrderStage stage(w, h, 25.0, 0);
                const Row first = stage.finish(0, SpatialValues{}, nullptr);
                vectorPairKernel(b.view(), a.view(), nullptr, pair);
                const Row second = stage.finish(1, SpatialValues{}, &pair);
                vectorPairKernel(c.view(), b.view(), &a.view(), pair);
                const Row third = stage.finish(2, SpatialValues{}, &pair);
                const std::string label = target + ", " + std::to_string(w) + "x" + std::to_string(h) + " " + triple.name;
                for (const Metric metric : measures) {
                    const MetricDescriptor& d = descriptorOf(metric);
                    const double expected[3] = {d.referenceTemporal(&oldest, nullptr, nullptr),
                                                d.referenceTemporal(&middle, &oldest, nullptr),
                                                d.referenceTemporal(&newest, &middle, &oldest)};
                    const Row* rows[3] = {&first, &second, &third};
                    for (int r = 0; r < 3; ++r) {
                        if (!sameBits((*rows[r])[metric], expected[r])) {
                            mismatches.report(label + ", frame " + std::to_string(r) + " " + d.column + ": " +
                                              show((*rows[r])[metric]) + " vs " + show(expected[r]));
                        }
                    }
                }
            }
        }
    });
}

// Known values, so that a fault the kernel and the reference shared would show: a held picture
// has no change, one 16 x 16 block lit by 240 levels on one frame between two alike ones is a hit
// of 240 * 256 / (0 + 4 * 256) = 60 and its block's mean difference is 240, and a picture whose
// lower half is held while the upper half changes has a seam along the whole grid line between.
TEST(FastPairKernel, GivesTheKnownValuesOfCraftedTriples) {
    constexpr uint32_t w = 64;
    constexpr uint32_t h = 64;
    const Frame flat = makeFrame(w, h, pattern("zeros"), 1);
    Frame lit = flat;
    for (uint32_t y = 16; y < 32; ++y) {
        for (uint32_t x = 32; x < 48; ++x) {
            lit.pixels[y * w + x] = 240;
        }
    }
    // Above row 32 every pixel changes by 100 (a flat change has no steps of its own); below it
    // nothing changes: the line y = 32 steps 100 on each of its 4 segments, the lines beside 0.
    Frame upper = flat;
    std::fill(upper.pixels.begin(), upper.pixels.begin() + 32 * w, 100);
    auto run = [&](const Frame& oldest, const Frame& middle, const Frame& newest) {
        std::vector<uint8_t> changed(changedBlockCount(w, h));
        std::vector<uint32_t> blocks(changeBlockCount(w, h));
        std::vector<uint32_t> twoBack(changeBlockCount(w, h));
        PairValues pair;
        pair.changedBlocks = changed;
        pair.blockDifferences = blocks;
        pair.twoBackDifferences = twoBack;
        InOrderStage stage(w, h, 25.0, 0);
        stage.finish(0, SpatialValues{}, nullptr);
        vectorPairKernel(middle.view(), oldest.view(), nullptr, pair);
        const Row second = stage.finish(1, SpatialValues{}, &pair);
        const LumaView before = oldest.view();
        vectorPairKernel(newest.view(), middle.view(), &before, pair);
        return std::pair(second, stage.finish(2, SpatialValues{}, &pair));
    };
    onEveryTarget([&](const std::string& target) {
        SCOPED_TRACE(target);
        const auto [heldSecond, held] = run(flat, flat, flat);
        EXPECT_EQ(held[Metric::mafd], 0.0);
        EXPECT_EQ(held[Metric::mafdBlockMax], 0.0);
        EXPECT_EQ(held[Metric::gridSeamChange], 0.0);
        EXPECT_EQ(held[Metric::previousHit], 0.0);
        EXPECT_TRUE(std::isnan(heldSecond[Metric::previousHit]));

        const auto [glitchSecond, glitch] = run(flat, lit, flat);
        EXPECT_EQ(glitchSecond[Metric::mafdBlockMax], 240.0);
        EXPECT_EQ(glitchSecond[Metric::mafd], 240.0 / 16);
        EXPECT_EQ(glitch[Metric::previousHit], 60.0);

        const auto [seamSecond, seam] = run(flat, flat, upper);
        // Each segment: 2 * 16 * 100 across, 0 beside, less 64: (3200 - 64) / 32 = 98 levels.
        EXPECT_EQ(seam[Metric::gridSeamChange], 98.0);
        EXPECT_EQ(seam[Metric::mafd], 50.0);
    });
}
