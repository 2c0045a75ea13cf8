// The fast blur and block-loss groups against the reference value functions, bit for bit, on
// every instruction-set target this machine runs: frame sizes around every vector width and
// around the 256-pixel processing blocks, rows that start at odd addresses with bytes after
// them that must not be read, scratch full of garbage, and content chosen to reach every branch
// of the metrics (no edges, edges everywhere, ties with the thresholds, long walks, runs on the
// block grid that cross the processing blocks' edges).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "analyzer/analyzer.h"
#include "kernels/dispatch.h"
#include "kernels/groups.h"

namespace {

using nrvqa::KernelGroup;
using nrvqa::LumaView;
using nrvqa::SpatialValues;

struct Plane {
    uint32_t w;
    uint32_t h;
    std::vector<uint8_t> pixels;  // packed rows
    uint8_t& at(uint32_t x, uint32_t y) { return pixels[static_cast<size_t>(y) * w + x]; }
};

// A small deterministic generator, so that every run sees the same frames.
struct Random {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

using Painter = std::function<void(Plane&)>;

struct Content {
    const char* name;
    Painter paint;
};

void fill(Plane& p, const std::function<uint8_t(uint32_t, uint32_t)>& value) {
    for (uint32_t y = 0; y < p.h; ++y) {
        for (uint32_t x = 0; x < p.w; ++x) {
            p.at(x, y) = value(x, y);
        }
    }
}

// Rows that rise and fall by steps of 1 and 3 over 32 columns, on every 13th row of a flat frame:
// the mean energy stays low, so every 3-step is an edge pixel (a vertical peak) whose walks
// follow the whole slope.
void longSlopes(Plane& p) {
    fill(p, [](uint32_t, uint32_t) { return uint8_t{90}; });
    for (uint32_t y = 1; y < p.h; y += 13) {
        int32_t v = 60;
        for (uint32_t x = 0; x < p.w; ++x) {
            const int32_t step = (x % 2 == 0) ? 1 : 3;
            v += ((x / 32) % 2 == 0) ? step : -step;
            p.at(x, y) = static_cast<uint8_t>(v);
        }
    }
}

// Slanted edges 64 columns apart between dark and bright levels, each a ramp 1 to 3 pixels wide
// (sparse enough for the ramps of 2 to pass the blur threshold).
void softEdges(Plane& p) {
    auto level = [](uint32_t segment) {
        return static_cast<int32_t>((segment % 2 ? 180 : 30) + ((segment * 2654435761u) >> 27));
    };
    fill(p, [&](uint32_t x, uint32_t y) {
        const uint32_t u = x + y / 4 + 64;
        const uint32_t segment = u / 64;
        const int32_t position = static_cast<int32_t>(u % 64);
        const int32_t width = 1 + static_cast<int32_t>(segment % 3);
        const int32_t from = level(segment - 1);
        const int32_t to = level(segment);
        return static_cast<uint8_t>(position < width ? from + (to - from) * (position + 1) / width : to);
    });
}

// Steps in the first two rows of a black frame: row 0 steps by 200 where row 1 ramps up by two
// steps of 100. Row 1's first step is a vertical peak only because the reference counts row 0's
// energy as 0.
void topRowSteps(Plane& p) {
    fill(p, [](uint32_t x, uint32_t y) {
        const uint32_t phase = x % 16;
        if (y == 0) {
            return uint8_t(phase >= 8 ? 200 : 0);
        }
        if (y == 1) {
            return uint8_t(phase == 8 ? 100 : phase > 8 ? 200 : 0);
        }
        return uint8_t{0};
    });
}

// Flat 16 x 16 blocks of random levels (often the extremes): strong edges along the whole grid.
void gridBlocks(Plane& p) {
    Random random{7};
    std::vector<uint8_t> levels((p.w / 16 + 1) * (p.h / 16 + 1));
    for (uint8_t& level : levels) {
        const uint32_t pick = random.below(4);
        level = pick == 0 ? 0 : pick == 1 ? 255 : static_cast<uint8_t>(random.below(256));
    }
    fill(p, [&](uint32_t x, uint32_t y) { return levels[(y / 16) * (p.w / 16 + 1) + x / 16]; });
}

// A flat frame with bright segments on the grid lines: in every row 16 i one from column i % 2,
// 11 to 13 pixels long, about as long as the shortest run that counts, then segments of random
// length (5 to 44) and place, some across the 256-pixel edges; the same down the columns 16 j;
// and one down column 0, which has no boundary.
void gridSegments(Plane& p) {
    Random random{11};
    fill(p, [](uint32_t, uint32_t) { return uint8_t{40}; });
    auto paintRun = [&](uint32_t from, uint32_t length, uint32_t end, const std::function<uint8_t&(uint32_t)>& at) {
        for (uint32_t k = from; k < std::min(end, from + length); ++k) {
            at(k) = 230;
        }
    };
    for (uint32_t y = 16; y < p.h; y += 16) {
        const uint32_t i = y / 16;
        auto at = [&](uint32_t x) -> uint8_t& { return p.at(x, y); };
        paintRun(i % 2, 11 + i % 3, p.w, at);
        for (uint32_t x = 20 + random.below(64); x < p.w; x += 20 + random.below(120)) {
            paintRun(x, 5 + random.below(40), p.w, at);
        }
    }
    for (uint32_t x = 0; x < p.w; x += 16) {
        const uint32_t j = x / 16;
        auto at = [&](uint32_t y) -> uint8_t& { return p.at(x, y); };
        if (x == 0) {
            paintRun(20, 40, p.h, at);
            continue;
        }
        paintRun(j % 2, 11 + j % 3, p.h, at);
        for (uint32_t y = 20 + random.below(64); y < p.h; y += 20 + random.below(120)) {
            paintRun(y, 5 + random.below(40), p.h, at);
        }
    }
}

const std::vector<Content>& contents() {
    static const std::vector<Content> all = {
        {"all 0", [](Plane& p) { fill(p, [](uint32_t, uint32_t) { return uint8_t{0}; }); }},
        {"all 255", [](Plane& p) { fill(p, [](uint32_t, uint32_t) { return uint8_t{255}; }); }},
        {"0/1 checkerboard", [](Plane& p) { fill(p, [](uint32_t x, uint32_t y) { return uint8_t((x + y) % 2); }); }},
        {"254/255 checkerboard",
         [](Plane& p) { fill(p, [](uint32_t x, uint32_t y) { return uint8_t(254 + (x + y) % 2); }); }},
        {"0/255 columns", [](Plane& p) { fill(p, [](uint32_t x, uint32_t) { return uint8_t(x % 2 ? 255 : 0); }); }},
        {"stripes 5 columns wide",
         [](Plane& p) { fill(p, [](uint32_t x, uint32_t) { return uint8_t((x / 5) % 2 ? 220 : 30); }); }},
        {"stripes 3 rows high",
         [](Plane& p) { fill(p, [](uint32_t, uint32_t y) { return uint8_t((y / 3) % 2 ? 200 : 10); }); }},
        // The blur threshold of a 12 x 4 frame is exactly the step's energy.
        {"one step at mid width",
         [](Plane& p) { fill(p, [&](uint32_t x, uint32_t) { return uint8_t(x >= p.w / 2 ? 100 : 0); }); }},
        {"random",
         [](Plane& p) {
             Random random{3};
             fill(p, [&](uint32_t, uint32_t) { return static_cast<uint8_t>(random.next()); });
         }},
        {"texture",
         [](Plane& p) {
             Random random{5};
             fill(p, [&](uint32_t x, uint32_t y) {
                 return static_cast<uint8_t>(40 + ((x / 8) * 7 + (y / 8) * 5) % 150 + random.below(8));
             });
         }},
        {"soft edges", softEdges},
        {"steps in the top rows", topRowSteps},
        {"long slopes", longSlopes},
        {"16 x 16 blocks", gridBlocks},
        // About an eighth of the pixels at the largest energy: the block-loss limit lies above
        // 65535, the lines between black and white are strong, those between black and the
        // grey of every fifth bright block are not.
        {"16 x 16 checkerboard",
         [](Plane& p) {
             fill(p, [](uint32_t x, uint32_t y) {
                 const uint32_t bx = x / 16;
                 const uint32_t by = y / 16;
                 return uint8_t((bx + by) % 2 == 0 ? 0 : (bx + 2 * by) % 5 == 0 ? 128 : 255);
             });
         }},
        {"segments on the grid", gridSegments},
    };
    return all;
}

Plane paint(const Content& content, uint32_t w, uint32_t h) {
    Plane p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
    content.paint(p);
    return p;
}

// The plane copied `offset` bytes past a 64-byte boundary with rows `stride` bytes apart; the
// bytes between and after the rows are 0xFF and 0x00 alternately, which would change the values
// of any kernel that read them.
struct PlacedPlane {
    uint8_t* memory;
    LumaView view;
    PlacedPlane(const Plane& p, size_t offset, size_t stride) {
        const size_t bytes = offset + stride * p.h + 64;
        memory = static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
        for (size_t i = 0; i < bytes; ++i) {
            memory[i] = (i % 2) ? 0xFF : 0x00;
        }
        for (uint32_t y = 0; y < p.h; ++y) {
            std::copy_n(p.pixels.data() + static_cast<size_t>(y) * p.w, p.w, memory + offset + y * stride);
        }
        view = LumaView{memory + offset, stride, p.w, p.h};
    }
    ~PlacedPlane() { std::free(memory); }
    PlacedPlane(const PlacedPlane&) = delete;
    PlacedPlane& operator=(const PlacedPlane&) = delete;
};

// Runs a group as the engine does, on a 64-byte aligned scratch that holds garbage.
SpatialValues runGroup(const KernelGroup& group, const LumaView& view) {
    const size_t bytes = group.scratchBytes(view.w, view.h);
    std::vector<std::byte> storage(bytes + 64, std::byte{0xA5});
    void* start = storage.data();
    size_t space = storage.size();
    std::align(64, bytes, start, space);
    SpatialValues out;
    out.blur = 1234.5;
    out.blockLoss = 1234.5;
    group.run(view, std::span<std::byte>(static_cast<std::byte*>(start), bytes), out);
    return out;
}

std::string bits(double value) { return std::to_string(std::bit_cast<uint64_t>(value)) + " (" + std::to_string(value) + ")"; }

// Compares every fast group with the reference values of the frame on every target, the frame
// placed as `layout` says.
void checkFrame(Plane& plane, const std::string& name, uint32_t layout) {
    Image image = makeImage(plane.w, plane.h, plane.pixels.data());
    const double blur = blurValue(&image);
    const double blockLoss = blockLossValue(&image);
    const size_t offset = 1 + (layout * 13) % 63;
    const size_t stride = plane.w + 1 + layout % 40;
    const PlacedPlane placed(plane, offset, stride);
    for (const std::string& target : nrvqa::availableTargets()) {
        ASSERT_TRUE(nrvqa::selectTarget(target)) << target;
        const std::string where = target + ", " + name + ", " + std::to_string(plane.w) + " x " +
                                  std::to_string(plane.h) + ", offset " + std::to_string(offset) + ", stride " +
                                  std::to_string(stride);
        const SpatialValues blurOnly = runGroup(nrvqa::fastBlurGroup, placed.view);
        const SpatialValues blockLossOnly = runGroup(nrvqa::fastBlockLossGroup, placed.view);
        const SpatialValues both = runGroup(nrvqa::fastEdgesGroup, placed.view);
        EXPECT_EQ(bits(blurOnly.blur), bits(blur)) << "blur group: " << where;
        EXPECT_EQ(bits(blockLossOnly.blockLoss), bits(blockLoss)) << "block loss group: " << where;
        EXPECT_EQ(bits(both.blur), bits(blur)) << "edges group, blur: " << where;
        EXPECT_EQ(bits(both.blockLoss), bits(blockLoss)) << "edges group, block loss: " << where;
    }
    ASSERT_TRUE(nrvqa::selectTarget("auto"));
}

// Every content at every size of widths x heights.
void checkSizes(const std::vector<uint32_t>& widths, const std::vector<uint32_t>& heights) {
    uint32_t layout = 0;
    for (uint32_t w : widths) {
        for (uint32_t h : heights) {
            for (const Content& content : contents()) {
                Plane plane = paint(content, w, h);
                checkFrame(plane, content.name, ++layout);
            }
        }
    }
}

const std::vector<uint32_t> smallSides = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                          13, 14, 15, 16, 17, 31, 32, 33, 63, 64, 65};
const std::vector<uint32_t> processingSides = {255, 256, 257, 511, 512, 513};

TEST(EdgeKernels, BitIdenticalOnSmallFrames) { checkSizes(smallSides, smallSides); }

TEST(EdgeKernels, BitIdenticalAroundProcessingBlocks) { checkSizes(processingSides, processingSides); }

// Rows longer than the first pass adds up in 32-bit lanes before it empties them, and frames with
// several rows of processing blocks.
TEST(EdgeKernels, BitIdenticalOnWideAndTallFrames) {
    checkSizes({33000}, {3, 257});
    checkSizes({300}, {1030});
}

// A black 256 x 258 frame (6 S / (w h) = S / 11008) with one line of 1 along a horizontal and
// one down a vertical block boundary, both 40 pixels long (energy 2 inside, S = 320 together),
// and `dots` isolated dots of 1 (energy 4 each) away from them: 4000 dots put the block-loss
// threshold at 1.48, where the lines are strong, and 5424 dots at exactly 2.0, where they are not.
Plane linesAndDots(uint32_t dots) {
    Plane p{256, 258, std::vector<uint8_t>(256 * 258, 0)};
    for (uint32_t x = 1; x < 41; ++x) {
        p.at(x, 16) = 1;
    }
    for (uint32_t y = 30; y < 70; ++y) {
        p.at(48, y) = 1;
    }
    auto nearLines = [](uint32_t x, uint32_t y) {
        return (y >= 13 && y <= 20 && x <= 45) || (y >= 27 && y <= 73 && x >= 45 && x <= 52);
    };
    for (uint32_t y = 1; y + 2 < p.h && dots > 0; y += 3) {
        for (uint32_t x = 1; x + 2 < p.w && dots > 0; x += 3) {
            if (!nearLines(x, y)) {
                p.at(x, y) = 1;
                --dots;
            }
        }
    }
    return p;
}

TEST(EdgeKernels, BitIdenticalAtTheBlockLossThreshold) {
    struct Case {
        uint32_t dots;
        double blockLoss;
    };
    uint32_t layout = 0;
    for (const Case& c : {Case{4000, 1.0}, Case{5424, 0.0}}) {
        Plane plane = linesAndDots(c.dots);
        Image image = makeImage(plane.w, plane.h, plane.pixels.data());
        EXPECT_EQ(blockLossValue(&image), c.blockLoss) << c.dots << " dots";
        checkFrame(plane, std::to_string(c.dots) + " dots", ++layout);
    }
}

// The comparisons above are only as strong as the values they compare: the content reaches edge
// widths above one and block-loss runs in both directions.
TEST(EdgeKernels, ContentReachesEveryStageOfTheMetrics) {
    auto reference = [](const char* name, uint32_t w, uint32_t h, double (*value)(const Image*)) {
        for (const Content& content : contents()) {
            if (std::string(content.name) == name) {
                Plane plane = paint(content, w, h);
                Image image = makeImage(w, h, plane.pixels.data());
                return value(&image);
            }
        }
        ADD_FAILURE() << name;
        return 0.0;
    };
    EXPECT_GT(reference("long slopes", 65, 65, blurValue), 10.0);
    EXPECT_GT(reference("soft edges", 512, 512, blurValue), 1.2);
    EXPECT_EQ(reference("one step at mid width", 12, 4, blurValue), 0.0);  // the tie
    EXPECT_EQ(reference("one step at mid width", 13, 4, blurValue), 1.0);
    EXPECT_GT(reference("16 x 16 blocks", 513, 513, blockLossValue), 10.0);
    EXPECT_GT(reference("segments on the grid", 513, 513, blockLossValue), 0.0);
}

}  // namespace
