// Block sums, whole-image sums, the summed-area table and the block sums read from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tools/definitions.h"

namespace {

// Checks the block sums in a chain: blockSums against a plain loop over the definition, then the
// two variants that read a summed-area table against blockSums. The table comes from integrate,
// which therefore has to run before either variant. Grids for blockSums normally start at zero
// because it adds to its cells, whereas the variants replace what the cells held. The random
// images come from engines with fixed seeds, so a failing case comes back on the next run with the
// same standard library.
std::vector<uint8_t> randomPixels(std::mt19937& random, uint64_t count) {
    std::vector<uint8_t> pixels(count);
    for (uint8_t& p : pixels) {
        // The cast keeps the low 8 bits of each draw, so pixels cover 0 to 255. The engine is
        // taken by reference, so successive images continue one sequence instead of repeating.
        p = static_cast<uint8_t>(random());
    }
    return pixels;
}

// The pixel sum of block (i, k), straight from its definition.
int32_t blockSumOf(const std::vector<uint8_t>& pixels, uint64_t w, uint64_t i, uint64_t k, uint64_t bw, uint64_t bh) {
    int32_t sum = 0;
    // i counts blocks down and k across: with 8 x 8 blocks, cell (1, 0) covers rows 8 to 15 and
    // columns 0 to 7. The block must lie inside the image, as the index is not checked.
    for (uint64_t y = i * bh; y < (i + 1) * bh; ++y) {
        for (uint64_t x = k * bw; x < (k + 1) * bw; ++x) {
            sum += pixels[y * w + x];
        }
    }
    return sum;
}

}  // namespace

TEST(BlockSums, EachCellIsItsBlocksSum) {
    struct Case {
        uint64_t w, h, bw, bh, gridW, gridH;
    };
    // Most grids hold every whole block that fits: 9 x 6 with 4 x 3 blocks gives 2 x 2 cells and
    // leaves column 8 over. The last source has room for 4 x 3 blocks, but its grid asks for two.
    const Case cases[] = {
        {16, 16, 8, 8, 2, 2},
        {17, 17, 8, 8, 2, 2},   // the 17th row and column are not read
        {20, 48, 20, 16, 1, 3},  // strips of whole rows
        {7, 5, 1, 1, 7, 5},
        {9, 6, 4, 3, 2, 2},
        {5, 5, 5, 5, 1, 1},
        {16, 12, 4, 4, 2, 1},   // the grid, not the source, decides how many blocks there are
    };
    std::mt19937 random(1);
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels = randomPixels(random, c.w * c.h);
        const uint64_t gridW = c.gridW, gridH = c.gridH;
        std::vector<int32_t> cells(gridW * gridH, 0);
        Image src = makeImage(c.w, c.h, pixels.data());
        Image32 dest = makeImage32(gridW, gridH, cells.data());
        blockSums(&src, &dest, c.bw, c.bh);
        for (uint64_t i = 0; i < gridH; ++i) {
            for (uint64_t k = 0; k < gridW; ++k) {
                EXPECT_EQ(cells[i * gridW + k], blockSumOf(pixels, c.w, i, k, c.bw, c.bh))
                    << c.w << "x" << c.h << " blocks " << c.bw << "x" << c.bh << " cell " << i << "," << k;
            }
        }
    }
}

TEST(BlockSums, PartialBlocksAreNeverRead) {
    // 17 x 17 of 1s with 255 in the last row and column: every 8 x 8 cell is 64.
    std::vector<uint8_t> pixels(17 * 17, 1);
    for (int i = 0; i < 17; ++i) {
        // With 17 pixels to a row, this index walks the last row and the next one the last column;
        // they meet at 288 when i is 16.
        pixels[16 * 17 + i] = 255;
        pixels[i * 17 + 16] = 255;
    }
    std::vector<int32_t> cells(4, 0);
    Image src = makeImage(17, 17, pixels.data());
    Image32 dest = makeImage32(2, 2, cells.data());
    blockSums(&src, &dest, 8, 8);
    EXPECT_EQ(cells, (std::vector<int32_t>{64, 64, 64, 64}));
}

TEST(BlockSums, AddsToTheGrid) {
    std::vector<uint8_t> a = {1, 2, 3, 4}, b = {10, 20, 30, 40};
    std::vector<int32_t> cells = {0, 0};
    Image imageA = makeImage(4, 1, a.data()), imageB = makeImage(4, 1, b.data());
    Image32 dest = makeImage32(2, 1, cells.data());
    blockSums(&imageA, &dest, 2, 1);
    blockSums(&imageB, &dest, 2, 1);
    // The first call leaves 3 and 7, and the second adds 30 and 70.
    EXPECT_EQ(cells, (std::vector<int32_t>{33, 77}));
}

TEST(BlockSums, EmptyGridOrBlockSizeLeavesTheGridAlone) {
    std::vector<uint8_t> pixels(16, 9);
    Image src = makeImage(4, 4, pixels.data());
    struct Case {
        uint64_t gridW, gridH, bw, bh;
    };
    // Each case sets one of the four sizes to zero and keeps the others usable.
    const Case cases[] = {{0, 2, 2, 2}, {2, 0, 2, 2}, {2, 2, 0, 2}, {2, 2, 2, 0}};
    for (const Case& c : cases) {
        // Four cells are allocated even where the record has none, so a stray write lands in the
        // buffer and is seen.
        std::vector<int32_t> cells(4, -7);
        Image32 dest = makeImage32(c.gridW, c.gridH, cells.data());
        blockSums(&src, &dest, c.bw, c.bh);
        EXPECT_EQ(cells, std::vector<int32_t>(4, -7)) << c.gridW << "x" << c.gridH << " " << c.bw << "x" << c.bh;
    }
    // The integral-image variants write nothing into a grid without cells.
    std::vector<int32_t> table(16, 0), cells(1, -7);
    Image32 sat = makeImage32(4, 4, table.data());
    for (const auto& [gridW, gridH] : std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}, {1, 0}}) {
        Image32 dest = makeImage32(gridW, gridH, cells.data());
        // The block size is valid here, so only the empty grid can prevent a write. Any block read
        // from the all-zero table would store 0 over the -7.
        blockSumsInteg(&sat, &dest, 2, 2);
        blockSumsInteg2(&sat, &dest, 2, 2);
        EXPECT_EQ(cells[0], -7);
    }
}

TEST(SumHV, SameTotalInEitherOrder) {
    std::mt19937 random(2);
    // Single pixels, rows and columns reach the loop limits, and 33 x 17 leaves a remainder for
    // any loop that takes 2, 4 or 8 pixels at a time in either direction.
    for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {5, 3}, {3, 5}, {64, 1}, {1, 64}, {33, 17}}) {
        std::vector<uint8_t> pixels = randomPixels(random, static_cast<uint64_t>(w) * h);
        int32_t expected = 0;
        for (uint8_t p : pixels) {
            expected += p;
        }
        EXPECT_EQ(sumH(pixels.data(), w, h), expected) << w << "x" << h;
        EXPECT_EQ(sumV(pixels.data(), w, h), expected) << w << "x" << h;
    }
}

TEST(SumHV, NoPixelsGiveZero) {
    std::vector<uint8_t> pixels(4, 200);
    // The sizes are signed, so a negative one must count as no pixels; taken as unsigned it would
    // become a huge count. The 200s in the buffer make any pixel that is read show in the sum.
    for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {4, 0}, {0, 0}, {-1, 4}, {4, -1}}) {
        EXPECT_EQ(sumH(pixels.data(), w, h), 0) << w << "x" << h;
        EXPECT_EQ(sumV(pixels.data(), w, h), 0) << w << "x" << h;
    }
}

TEST(Integrate, SummedAreaTable) {
    struct Case {
        uint64_t w, h;
        std::vector<uint8_t> pixels;
        std::vector<int32_t> expected;
    };
    // Each cell is the sum of the pixels at or above it and at or left of it. For 1 2 over 3 4
    // that gives 1, 1 + 2 = 3, 1 + 3 = 4 and 10 for all four.
    const std::vector<Case> cases = {
        {2, 2, {1, 2, 3, 4}, {1, 3, 4, 10}},
        {4, 1, {5, 0, 7, 255}, {5, 5, 12, 267}},
        {1, 4, {5, 0, 7, 255}, {5, 5, 12, 267}},
        {3, 2, {1, 1, 1, 2, 2, 2}, {1, 2, 3, 3, 6, 9}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels = c.pixels;
        std::vector<int32_t> table(c.w * c.h, -1);
        Image src = makeImage(c.w, c.h, pixels.data());
        Image32 dest = makeImage32(c.w, c.h, table.data());
        integrate(&src, &dest);
        EXPECT_EQ(table, c.expected) << c.w << "x" << c.h;
    }
}

TEST(OnlyCopy, CopiesThePixelsInTheSourceLayout) {
    std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6}, out(8, 0);
    Image src = makeImage(3, 2, pixels.data());
    Image dest = makeImage(1, 1, out.data());  // its own sizes are not consulted
    onlyCopy(&src, &dest);
    // The source's 3 x 2 decides the length, so dest's buffer must have room for six bytes
    // whatever its record says. The two zeros left show that the copy ends there.
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0}));
}

TEST(BlockSumsInteg, BothVariantsEqualBlockSumsOnRandomImages) {
    std::mt19937 random(7);
    std::uniform_int_distribution<uint64_t> size(1, 40), block(1, 12);
    for (int round = 0; round < 200; ++round) {
        const uint64_t w = size(random), h = size(random);
        // Clamping the block to the image keeps at least one cell in the grid: a width of 3 with a
        // drawn block of 12 gives bw = 3 and gridW = 1.
        const uint64_t bw = std::min(block(random), w), bh = std::min(block(random), h);
        // Rounds down, so a partial block at the right or bottom gets no cell: 40 pixels in blocks
        // of 12 make 3 cells and leave 4 columns out.
        const uint64_t gridW = w / bw, gridH = h / bh;
        std::vector<uint8_t> pixels = randomPixels(random, w * h);
        Image src = makeImage(w, h, pixels.data());

        std::vector<int32_t> direct(gridW * gridH, 0);
        Image32 directGrid = makeImage32(gridW, gridH, direct.data());
        blockSums(&src, &directGrid, bw, bh);

        std::vector<int32_t> table(w * h);
        Image32 sat = makeImage32(w, h, table.data());
        integrate(&src, &sat);

        // Both overwrite every cell, whatever it held.
        std::vector<int32_t> first(gridW * gridH, 12345), second(gridW * gridH, -12345);
        Image32 firstGrid = makeImage32(gridW, gridH, first.data());
        Image32 secondGrid = makeImage32(gridW, gridH, second.data());
        blockSumsInteg(&sat, &firstGrid, bw, bh);
        blockSumsInteg2(&sat, &secondGrid, bw, bh);
        EXPECT_EQ(first, direct) << w << "x" << h << " blocks " << bw << "x" << bh;
        EXPECT_EQ(second, direct) << w << "x" << h << " blocks " << bw << "x" << bh;
    }
}

TEST(BlockSumsInteg, ExactWhenTheTableWraps) {
    // 4096 x 2160 of 255s: the table's last cells pass 2^31 and wrap, the block sums do not.
    const uint64_t w = 4096, h = 2160, bw = 512, bh = 540;
    std::vector<uint8_t> pixels(w * h, 255);
    std::vector<int32_t> table(w * h);
    Image src = makeImage(w, h, pixels.data());
    Image32 sat = makeImage32(w, h, table.data());
    integrate(&src, &sat);
    // The full total is 2256076800, just above 2^31, and reads as -2038890496.
    EXPECT_LT(table.back(), 0);  // 255 * w * h modulo 2^32, read as signed

    std::vector<int32_t> first(8 * 4, 0), second(8 * 4, 0);
    // 4096 / 512 = 8 and 2160 / 540 = 4, so the grid covers the whole image and its last block
    // ends at the wrapped corner of the table.
    Image32 firstGrid = makeImage32(8, 4, first.data()), secondGrid = makeImage32(8, 4, second.data());
    blockSumsInteg(&sat, &firstGrid, bw, bh);
    blockSumsInteg2(&sat, &secondGrid, bw, bh);
    // Each block holds 70502400. It is a difference of table corners, and differences taken modulo
    // 2^32 come out exact as long as the true result fits 32 bits.
    EXPECT_EQ(first, std::vector<int32_t>(32, 255 * 512 * 540));
    EXPECT_EQ(second, std::vector<int32_t>(32, 255 * 512 * 540));
}

TEST(BlockSumsInteg, ZeroBlockSizeGivesEmptyBlocks) {
    // The summed-area table of the pixels 1 2 over 3 4.
    std::vector<int32_t> table = {1, 3, 4, 10};
    Image32 sat = makeImage32(2, 2, table.data());
    for (const auto& [bw, bh] : std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}, {1, 0}}) {
        std::vector<int32_t> first(4, 9), second(4, 9);
        Image32 firstGrid = makeImage32(2, 2, first.data()), secondGrid = makeImage32(2, 2, second.data());
        blockSumsInteg(&sat, &firstGrid, bw, bh);
        blockSumsInteg2(&sat, &secondGrid, bw, bh);
        // The 9s must become 0: a block without width or height has corners that cancel out, and
        // the cell is still written. blockSums differs here, as it leaves its grid alone for a
        // zero block size.
        EXPECT_EQ(first, std::vector<int32_t>(4, 0));
        EXPECT_EQ(second, std::vector<int32_t>(4, 0));
    }
}
