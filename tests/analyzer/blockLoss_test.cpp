#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "analyzer/analyzer.h"

namespace {

// A frame of value 0 with rectangles of value 200 painted on it.
struct Rect {
    uint64_t x0;
    uint64_t y0;
    uint64_t x1;  // first column after the rectangle
    uint64_t y1;  // first row after the rectangle
};

std::vector<uint8_t> paint(uint64_t w, uint64_t h, const std::vector<Rect>& rects) {
    std::vector<uint8_t> pixels(w * h, 0);
    for (const Rect& r : rects) {
        for (uint64_t y = r.y0; y < r.y1; ++y) {
            for (uint64_t x = r.x0; x < r.x1; ++x) {
                pixels[y * w + x] = 200;
            }
        }
    }
    return pixels;
}

double blockLossOf(uint64_t w, uint64_t h, std::vector<uint8_t>& pixels) {
    Image frame = makeImage(w, h, pixels.data());
    Results.blockLoss = 123.5;
    blockLoss(&frame);
    return Results.blockLoss;
}

}  // namespace

TEST(BlockLoss, FrameWithoutAWholeProcessingBlockScoresMinusOne) {
    struct Size {
        uint64_t w;
        uint64_t h;
    };
    for (const Size size : {Size{255, 1000}, Size{1000, 255}, Size{255, 255}, Size{0, 0}}) {
        std::vector<uint8_t> pixels = paint(size.w, size.h, {{0, 0, size.w / 2, size.h / 2}});
        EXPECT_EQ(blockLossOf(size.w, size.h, pixels), -1.0) << size.w << " x " << size.h;
    }
}

// Every edge of a rectangle of 200 on 0 that lies on the 16-pixel grid carries an energy of
// 80000 along its length (40000 at its two ends), far above six times the frame's mean energy.
TEST(BlockLoss, MeanOverProcessingBlocksOfHorizontalTimesVerticalRuns) {
    struct Case {
        const char* name;
        uint64_t w;
        uint64_t h;
        std::vector<Rect> rects;
        double expected;
    };
    const std::vector<Case> cases = {
        {"uniform", 256, 256, {}, 0.0},
        // One processing block, two long edges in each direction.
        {"square", 256, 256, {{32, 48, 96, 112}}, 4.0},
        // A horizontal edge over columns x0 ... x1 (its end element included) is x1 - x0 + 1
        // long; only the left side lies on the grid. 10 columns wide: runs of 11, not counted;
        // 11 columns wide: runs of exactly 12, counted.
        {"runs of 11", 256, 256, {{32, 48, 42, 112}}, 0.0},
        {"runs of 12", 256, 256, {{32, 48, 43, 112}}, 2.0},
        // Horizontal edges without vertical ones add nothing.
        {"stripes", 256, 256, {{0, 16, 256, 32}, {0, 64, 256, 80}}, 0.0},
        // The only edge is the vertical boundary at column 256, first boundary column of
        // processing-block column 1: one vertical run per block of that column, no horizontal run.
        {"edge at column 256", 1920, 1080, {{256, 0, 1920, 1080}}, 0.0},
        // An edge down column 256 from row 512 and one along row 512 from column 256: block
        // (column 1, row 2) has one run of each; block (1, 3) has a vertical run only.
        {"corner at (256, 512)", 1920, 1080, {{256, 512, 1920, 1080}}, 1.0 / 28.0},
        // Block (2, 1): the rectangle's four grid-aligned edges, and the top of a bar whose sides
        // are off the grid and whose bottom, row 512, belongs to the next block row: 3 x 2.
        {"three by two", 1920, 1080, {{528, 272, 720, 336}, {530, 400, 700, 512}}, 6.0 / 28.0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels = paint(c.w, c.h, c.rects);
        EXPECT_EQ(blockLossOf(c.w, c.h, pixels), c.expected) << c.name;
    }
}

TEST(BlockLoss, ThresholdIsTakenOverTheWholeFrame) {
    // 300 x 256: one processing block, and 44 columns that belong to no processing block.
    std::vector<uint8_t> square = paint(300, 256, {{32, 48, 96, 112}});
    EXPECT_EQ(blockLossOf(300, 256, square), 4.0);
    // Columns 256 ... 299 alternate 0 and 255: every pixel there has an energy of 130050, which
    // lifts six times the frame's mean (about 114000) above the square's edges.
    std::vector<uint8_t> striped = square;
    for (uint64_t y = 0; y < 256; ++y) {
        for (uint64_t x = 256; x < 300; ++x) {
            striped[y * 300 + x] = x % 2 == 0 ? 255 : 0;
        }
    }
    EXPECT_EQ(blockLossOf(300, 256, striped), 0.0);
}

namespace {

// Sum of the Roberts energies of every pixel with an upper and a left neighbour.
int64_t frameEnergy(uint64_t w, uint64_t h, const std::vector<uint8_t>& p) {
    int64_t total = 0;
    for (uint64_t y = 1; y < h; ++y) {
        for (uint64_t x = 1; x < w; ++x) {
            const int64_t gx = int64_t{p[(y - 1) * w + x - 1]} - p[y * w + x];
            const int64_t gy = int64_t{p[(y - 1) * w + x]} - p[y * w + x - 1];
            total += gx * gx + gy * gy;
        }
    }
    return total;
}

// 512 x 256 (two processing blocks): a square of 150 in block 0, whose grid-aligned edges carry
// 45000 (22500 at their ends), and `fullDots` isolated dots of 255 followed by dots of 184, 16,
// 3 and 2 in block 1. A dot of value v adds 4 v^2 to the frame's energy and no run.
std::vector<uint8_t> squareAndDots(int fullDots) {
    const uint64_t w = 512;
    std::vector<uint8_t> pixels = paint(w, 256, {});
    for (uint64_t y = 48; y < 112; ++y) {
        for (uint64_t x = 32; x < 96; ++x) {
            pixels[y * w + x] = 150;
        }
    }
    std::vector<uint8_t> dots(fullDots, 255);
    dots.insert(dots.end(), {184, 16, 3, 2});
    for (size_t i = 0; i < dots.size(); ++i) {
        const uint64_t x = 258 + 3 * (i % 84);
        const uint64_t y = 2 + 3 * (i / 84);
        pixels[y * w + x] = dots[i];
    }
    return pixels;
}

}  // namespace

TEST(BlockLoss, AnEnergyEqualToTheThresholdIsNotStrong) {
    // With 3735 full dots the frame's energy is 983,040,000: six times its mean over 131072
    // pixels is exactly 45000, the energy along the square's edges.
    std::vector<uint8_t> atThreshold = squareAndDots(3735);
    ASSERT_EQ(frameEnergy(512, 256, atThreshold), 983040000);
    EXPECT_EQ(blockLossOf(512, 256, atThreshold), 0.0);
    // One full dot less puts the threshold just below 45000: 2 x 2 runs in one of two blocks.
    std::vector<uint8_t> belowThreshold = squareAndDots(3734);
    ASSERT_EQ(frameEnergy(512, 256, belowThreshold), 983040000 - 260100);
    EXPECT_EQ(blockLossOf(512, 256, belowThreshold), 2.0);
}
