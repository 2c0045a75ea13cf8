#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analyzer/analyzer.h"
#include "frames.h"

namespace {

// A picture in which no row is flat and no column equals its neighbour.
Frame picture(uint32_t w, uint32_t h) {
    Frame f{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            f.at(x, y) = static_cast<uint8_t>((x * 7 + y * 13) % 251);
        }
    }
    return f;
}

void fillRow(Frame& f, uint32_t y, uint8_t value) {
    for (uint32_t x = 0; x < f.w; ++x) {
        f.at(x, y) = value;
    }
}

double runLetterbox(Frame& f) {
    Image image = makeImage(f.w, f.h, f.pixels.data());
    Results.letterbox = -1.0;
    letterbox(&image);
    return Results.letterbox;
}

double runPillarbox(Frame& f) {
    Image image = makeImage(f.w, f.h, f.pixels.data());
    Results.pillarbox = -1.0;
    pillarbox(&image);
    return Results.pillarbox;
}

std::string printed(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%f", x);
    return text;
}

}  // namespace

TEST(Bands, FrameOfOneValueIsAllBand) {
    const struct {
        uint32_t w, h;
        uint8_t value;
    } cases[] = {{176, 144, 16}, {176, 144, 0}, {176, 144, 255}, {3, 5, 77}, {2, 2, 128}, {1, 9, 5}, {9, 1, 5}};
    for (const auto& c : cases) {
        Frame f{c.w, c.h, std::vector<uint8_t>(static_cast<size_t>(c.w) * c.h, c.value)};
        if (c.h >= 2) {
            EXPECT_EQ(runLetterbox(f), 1.0) << c.w << "x" << c.h << " value " << int(c.value);
        }
        if (c.w >= 2) {
            EXPECT_EQ(runPillarbox(f), 1.0) << c.w << "x" << c.h << " value " << int(c.value);
        }
    }
}

TEST(Letterbox, CountsFlatRowPairsFromBothEdgesUpToTheNarrowerBand) {
    const struct {
        uint32_t top, bottom;
        uint8_t topValue, bottomValue;
        double expected;
    } cases[] = {
        {18, 18, 16, 16, 18.0 / 72},
        {18, 10, 16, 16, 10.0 / 72},
        {10, 18, 16, 16, 10.0 / 72},
        {18, 18, 16, 235, 18.0 / 72},  // the two bands need not share a value
        {18, 18, 200, 200, 18.0 / 72},  // nor be black
        {1, 0, 16, 16, 0.0},            // a flat top row alone is no band
        {0, 5, 16, 16, 0.0},
    };
    for (const auto& c : cases) {
        Frame f = picture(176, 144);
        for (uint32_t y = 0; y < c.top; ++y) {
            fillRow(f, y, c.topValue);
        }
        for (uint32_t y = 0; y < c.bottom; ++y) {
            fillRow(f, 143 - y, c.bottomValue);
        }
        EXPECT_EQ(runLetterbox(f), c.expected) << "top " << c.top << " bottom " << c.bottom;
    }
}

TEST(Letterbox, ScanStopsAtTheFirstPairThatIsNotFlat) {
    // Flat rows 0, 1, 3 and their mirrors, but row 2 is not: only two pairs count.
    Frame f = picture(20, 40);
    for (uint32_t y : {0u, 1u, 3u, 36u, 37u, 38u, 39u}) {
        fillRow(f, y, 16);
    }
    EXPECT_EQ(runLetterbox(f), 2.0 / 20);
}

TEST(Letterbox, MiddleRowOfAnOddHeightIsNotExamined) {
    Frame f = picture(6, 5);
    for (uint32_t y : {0u, 1u, 3u, 4u}) {
        fillRow(f, y, 9);
    }
    EXPECT_EQ(runLetterbox(f), 1.0);
}

TEST(Letterbox, OnePixelWideRowsAreFlat) {
    Frame f = picture(1, 10);
    EXPECT_EQ(runLetterbox(f), 1.0);
}

TEST(CheckLetterBar, TestsARowAndItsMirrorForFlatnessOnly) {
    // Row pairs k = 0 (rows 0 and 3) and k = 1 (rows 1 and 2) of a 4 x 4 frame.
    const struct {
        std::vector<uint8_t> pixels;
        uint32_t k;
        uint32_t expected;
    } cases[] = {
        {{5, 5, 5, 5, 1, 2, 3, 4, 1, 2, 3, 4, 9, 9, 9, 9}, 0, 1},
        {{5, 5, 5, 5, 1, 2, 3, 4, 1, 2, 3, 4, 9, 9, 9, 8}, 0, 0},  // last pixel of the bottom row
        {{6, 5, 5, 5, 1, 2, 3, 4, 1, 2, 3, 4, 9, 9, 9, 9}, 0, 0},  // first pixel of the top row
        {{5, 5, 5, 5, 1, 2, 3, 4, 1, 2, 3, 4, 9, 9, 9, 9}, 1, 0},
        {{0, 0, 0, 0, 7, 7, 7, 7, 8, 8, 8, 8, 0, 0, 0, 0}, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkLetterBar(c.pixels.data(), 4, 4, c.k), c.expected) << "k " << c.k;
    }
    const uint8_t column[] = {1, 2, 3};
    EXPECT_EQ(checkLetterBar(column, 1, 3, 0), 1u);
}

TEST(Pillarbox, CountsIdenticalNeighbourColumnsFromTheLeftEdgeOnly) {
    // 22 identical columns at the left edge: 21 equal neighbour pairs out of 88.
    Frame left = picture(176, 144);
    for (uint32_t y = 0; y < 144; ++y) {
        for (uint32_t x = 0; x < 22; ++x) {
            left.at(x, y) = static_cast<uint8_t>(y);  // identical columns, not flat ones
        }
    }
    EXPECT_EQ(runPillarbox(left), 21.0 / 88);

    // The same band at the right edge does not count.
    Frame right = picture(176, 144);
    for (uint32_t y = 0; y < 144; ++y) {
        for (uint32_t x = 154; x < 176; ++x) {
            right.at(x, y) = 16;
        }
    }
    EXPECT_EQ(runPillarbox(right), 0.0);
}

TEST(Pillarbox, OnePixelHighFrameIsAllBand) {
    Frame f = picture(10, 1);
    EXPECT_EQ(runPillarbox(f), 1.0);
}

TEST(CheckPillarBar, OneDifferingRowAnywhereSeparatesTheColumns) {
    // Columns 1 and 2 of a 4 x 5 frame, equal but for the row `differs`.
    for (uint32_t differs = 0; differs < 5; ++differs) {
        Frame f = picture(4, 5);
        for (uint32_t y = 0; y < 5; ++y) {
            f.at(2, y) = f.at(1, y);
        }
        EXPECT_EQ(checkPillarBar(f.pixels.data(), 4, 5, 1), 1u);
        f.at(2, differs) = static_cast<uint8_t>(f.at(1, differs) + 1);
        EXPECT_EQ(checkPillarBar(f.pixels.data(), 4, 5, 1), 0u) << "row " << differs;
        EXPECT_EQ(checkPillarBar(f.pixels.data(), 4, 5, 0), 0u);
    }
    const uint8_t row[] = {4, 7};
    EXPECT_EQ(checkPillarBar(row, 2, 1, 0), 1u);
}

TEST(Bands, FramesWithoutAPairStoreTheNaNOfZeroOverZero) {
    Frame oneRow = picture(8, 1);
    const double letter = runLetterbox(oneRow);
    EXPECT_TRUE(std::isnan(letter));
    EXPECT_EQ(printed(letter), "-nan");

    Frame oneColumn = picture(1, 8);
    const double pillar = runPillarbox(oneColumn);
    EXPECT_TRUE(std::isnan(pillar));
    EXPECT_EQ(printed(pillar), "-nan");
}
