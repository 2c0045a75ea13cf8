// Deviation statistics, the block filter and the per-block flickering state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tools/definitions.h"

// ---- calculateStdDevs --------------------------------------------------------------------------

TEST(CalculateStdDevs, SampleDeviationOfEveryBlock) {
    // 6 x 4 image, 3 x 2 blocks, grid 2 x 2; each block has a deviation worked out by hand.
    std::vector<uint8_t> pixels = {
        1, 2, 3, 7, 7, 7,
        4, 5, 6, 7, 7, 7,
        0, 0, 0, 255, 255, 255,
        0, 0, 6, 0, 0, 0,
    };
    // Both totals begin at zero because calculateStdDevs adds to what the grids already hold. The
    // deviations begin at -1, which no square root yields, so a cell left unwritten would show.
    std::vector<int32_t> sums(4, 0), squares(4, 0);
    std::vector<double> deviations(4, -1.0);
    // The records work on the vectors' own storage, since the results are read back from the
    // vectors. These must stay alive and keep their size while the records are in use.
    Image src = makeImage(6, 4, pixels.data());
    Image32 sumGrid = makeImage32(2, 2, sums.data()), squareGrid = makeImage32(2, 2, squares.data());
    ImageDouble deviationGrid = makeImageDouble(2, 2, deviations.data());
    calculateStdDevs(&src, &sumGrid, &squareGrid, &deviationGrid, 3, 2);
    // Cells follow row order: 1 + 2 + ... + 6 = 21 at the top left, 6 * 7 = 42 at the top right,
    // then 6 and 3 * 255 = 765 below.
    EXPECT_EQ(sums, (std::vector<int32_t>{21, 42, 6, 765}));
    EXPECT_EQ(squares, (std::vector<int32_t>{91, 294, 36, 195075}));
    // These comparisons are exact, without a tolerance. The divisor is n - 1 = 5, the sample form,
    // and 17.5 / 5 = 3.5 has no rounding, so the root must match to the last bit.
    EXPECT_EQ(deviations[0], std::sqrt(3.5));      // (91 - 441/6) / 5
    EXPECT_EQ(deviations[1], 0.0);                 // equal pixels
    EXPECT_EQ(deviations[2], std::sqrt(6.0));      // (36 - 36/6) / 5
    EXPECT_EQ(deviations[3], std::sqrt(19507.5));  // (195075 - 585225/6) / 5
}

// In the 16 x 16 block of 255s, S = 256 * 255 = 65,280 fits an int32_t cell, but S^2 exceeds the
// int32_t limit of 2,147,483,647. The square has to be formed in a type with more range, or the
// deviation would not come out as 0.
TEST(CalculateStdDevs, LargeBlocksFormTheSquaredSumExactly) {
    struct Case {
        const char* name;
        uint64_t side;
        bool halfBright;  // the first half of the pixels 0, the rest 255
        double expected;
    };
    // For the half-dark 8 x 8 block S = 32 * 255 = 8,160 and Q = 32 * 65,025 = 2,080,800, so Q -
    // S^2 / 64 = 1,040,400, over 63. The 16 x 16 one gives 8,323,200 - 4,161,600 = 4,161,600, over
    // 255.
    const Case cases[] = {
        {"16 x 16 of 255s", 16, false, 0.0},  // S^2 = 4,261,478,400
        {"8 x 8 half dark", 8, true, std::sqrt(1040400.0 / 63.0)},
        {"16 x 16 half dark", 16, true, std::sqrt(4161600.0 / 255.0)},
    };
    for (const Case& c : cases) {
        const uint64_t n = c.side * c.side;
        std::vector<uint8_t> pixels(n, 255);
        if (c.halfBright) {
            std::fill(pixels.begin(), pixels.begin() + n / 2, 0);
        }
        // New totals for each case; carried-over ones would mix the blocks, as the function
        // accumulates.
        std::vector<int32_t> sums(1, 0), squares(1, 0);
        std::vector<double> deviation(1, -1.0);
        Image src = makeImage(c.side, c.side, pixels.data());
        Image32 sumGrid = makeImage32(1, 1, sums.data()), squareGrid = makeImage32(1, 1, squares.data());
        ImageDouble deviationGrid = makeImageDouble(1, 1, deviation.data());
        // The block is as large as the image, so a grid of one cell covers it.
        calculateStdDevs(&src, &sumGrid, &squareGrid, &deviationGrid, c.side, c.side);
        EXPECT_EQ(deviation[0], c.expected) << c.name;
    }
}

TEST(CalculateStdDevs, ReadsOnlyTheGridAndAddsToTheSums) {
    // 17 x 17 of 10s with 200 in the last row and column; 8 x 8 blocks, grid 2 x 2.
    std::vector<uint8_t> pixels(17 * 17, 10);
    // 17 = 2 * 8 + 1, so row 16 and column 16 are the remainder that no whole block covers. A 200
    // read by mistake would raise a sum above 640.
    for (int i = 0; i < 17; ++i) {
        pixels[16 * 17 + i] = 200;
        pixels[i * 17 + 16] = 200;
    }
    std::vector<int32_t> sums(4, 0), squares(4, 0);
    std::vector<double> deviations(4, -1.0);
    Image src = makeImage(17, 17, pixels.data());
    Image32 sumGrid = makeImage32(2, 2, sums.data()), squareGrid = makeImage32(2, 2, squares.data());
    ImageDouble deviationGrid = makeImageDouble(2, 2, deviations.data());
    calculateStdDevs(&src, &sumGrid, &squareGrid, &deviationGrid, 8, 8);
    // Each block has 64 pixels of 10: S = 640 and Q = 6,400. Then Q - S^2 / 64 = 6,400 - 6,400 =
    // 0, hence the zero deviations below.
    EXPECT_EQ(sums, std::vector<int32_t>(4, 640));
    EXPECT_EQ(squares, std::vector<int32_t>(4, 6400));
    EXPECT_EQ(deviations, std::vector<double>(4, 0.0));

    // A second call on the same sums: S = 1280, Q = 12800, so Q - S^2/64 = -12800 and the
    // deviation comes out as NaN.
    calculateStdDevs(&src, &sumGrid, &squareGrid, &deviationGrid, 8, 8);
    EXPECT_EQ(sums, std::vector<int32_t>(4, 1280));
    EXPECT_EQ(squares, std::vector<int32_t>(4, 12800));
    // NaN compares unequal even to itself, so an equality check could not confirm it.
    for (double d : deviations) {
        EXPECT_TRUE(std::isnan(d));
    }
}

// Both deviation functions have to take the block count from the grid's width and height, not from
// how many blocks fit into the source. Otherwise they would write past the end of a grid that is
// smaller than the source allows.
TEST(Deviations, TheGridRecordDecidesHowManyBlocksThereAre) {
    // A 16 x 8 source holds two 8 x 8 blocks, but the grids have one cell; the cell after it
    // in each buffer must stay as it was.
    std::vector<uint8_t> pixels(16 * 8);
    std::vector<double> values(16 * 8);
    for (uint64_t i = 0; i < pixels.size(); ++i) {
        // The width is even, so the pattern repeats in each row: even columns are dark and odd
        // columns bright. An 8 x 8 block has 4 bright pixels per row, 32 in all.
        pixels[i] = static_cast<uint8_t>(i % 2 == 0 ? 0 : 255);
        values[i] = (i % 2 == 0) ? 0.0 : 1.0;
    }
    Image src = makeImage(16, 8, pixels.data());
    // The second element lies just past the 1 x 1 grid. Its -7 is a guard that a write for the
    // second block would change.
    std::vector<int32_t> sums = {0, -7}, squares = {0, -7};
    std::vector<double> deviations = {0.0, -7.0};
    Image32 sumGrid = makeImage32(1, 1, sums.data()), squareGrid = makeImage32(1, 1, squares.data());
    ImageDouble deviationGrid = makeImageDouble(1, 1, deviations.data());
    calculateStdDevs(&src, &sumGrid, &squareGrid, &deviationGrid, 8, 8);
    EXPECT_EQ(sums, (std::vector<int32_t>{32 * 255, -7}));
    EXPECT_EQ(squares, (std::vector<int32_t>{32 * 255 * 255, -7}));
    EXPECT_EQ(deviations[1], -7.0);

    ImageDouble srcDouble = makeImageDouble(16, 8, values.data());
    // The weights are zero, yet the sums below come to 18: this function uses the kernel for its
    // size, which sets the margin, and does not multiply by it.
    std::vector<double> weights(9, 0.0);
    ImageDouble kernel = makeImageDouble(3, 3, weights.data());
    std::vector<double> doubleSums = {0.0, -7.0}, doubleSquares = {0.0, -7.0}, doubleDeviations = {0.0, -7.0};
    ImageDouble doubleSumGrid = makeImageDouble(1, 1, doubleSums.data());
    ImageDouble doubleSquareGrid = makeImageDouble(1, 1, doubleSquares.data());
    ImageDouble doubleDeviationGrid = makeImageDouble(1, 1, doubleDeviations.data());
    calculateStdDevsDouble_ommitZeros(&srcDouble, &doubleSumGrid, &doubleSquareGrid, &doubleDeviationGrid,
                                      &kernel, 8, 8);
    // A 3 x 3 kernel leaves rows and columns 1 to 6 of the block. Columns 1, 3 and 5 hold 1.0
    // there, so 3 * 6 = 18, and the squares add up to the same because 1 * 1 = 1.
    EXPECT_EQ(doubleSums, (std::vector<double>{18.0, -7.0}));
    EXPECT_EQ(doubleSquares, (std::vector<double>{18.0, -7.0}));
    EXPECT_EQ(doubleDeviations[1], -7.0);
}

// ---- filter ------------------------------------------------------------------------------------

namespace {

// GoogleTest constructs a new fixture object for each test, so writes to the destination in one
// test do not reach the next.
struct FilterFixture : testing::Test {
    // Two 8 x 8 blocks side by side, random pixels; dest starts at -1 everywhere.
    static constexpr uint64_t w = 16, h = 8;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(w * h);
    std::vector<double> out = std::vector<double>(w * h, -1.0);
    Image src{};
    ImageDouble dest{};

    void SetUp() override {
        // The fixed seed gives the same pixels in each test and each run, so a failure can be
        // repeated.
        std::mt19937 random(9);
        for (uint8_t& p : pixels) {
            p = static_cast<uint8_t>(random());
        }
        // The vectors are already built when SetUp runs, so their data pointers are final. A test
        // that resized them would leave these records pointing at old storage.
        src = makeImage(w, h, pixels.data());
        dest = makeImageDouble(w, h, out.data());
    }

    // Returning double keeps the expected sums in the same arithmetic as the destination. There is
    // no range check, so callers must stay inside the 16 x 8 image.
    double pixel(uint64_t x, uint64_t y) const { return pixels[y * w + x]; }
};

}  // namespace

TEST_F(FilterFixture, WritesTheInnerRegionOfEveryBlock) {
    // Integer weights keep every sum exact.
    std::vector<double> weights = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    ImageDouble kernel = makeImageDouble(3, 3, weights.data());
    // The arguments after the kernel are the block count, block width and block height; 0 is the
    // success status.
    EXPECT_EQ(filter(&src, &dest, &kernel, 2, 8, 8), 0);
    for (uint64_t y = 0; y < h; ++y) {
        for (uint64_t x = 0; x < w; ++x) {
            const uint64_t inBlock = x % 8;
            // The 3 x 3 kernel reaches one pixel to each side, so an 8 x 8 block has 6 x 6
            // positions where it fits. Columns 7 and 8 have neighbours in the image but lie on
            // block edges, so they must keep the marker.
            const bool inner = y >= 1 && y <= 6 && inBlock >= 1 && inBlock <= 6;
            double expected = -1.0;
            if (inner) {
                // The sum is not divided by the total weight of 16. With pixels up to 255 it can
                // reach 4,080, which a double holds exactly.
                expected = pixel(x - 1, y - 1) + 2 * pixel(x, y - 1) + pixel(x + 1, y - 1) +
                           2 * pixel(x - 1, y) + 4 * pixel(x, y) + 2 * pixel(x + 1, y) +
                           pixel(x - 1, y + 1) + 2 * pixel(x, y + 1) + pixel(x + 1, y + 1);
            }
            EXPECT_EQ(out[y * w + x], expected) << x << "," << y;
        }
    }
}

// Weight 0 belongs to the neighbour at (x - 1, y - 1). A kernel mirrored as in a mathematical
// convolution would instead bring the lower-right neighbour, pixel(2, 2), to position (1, 1).
TEST_F(FilterFixture, AppliesTheKernelWithoutMirroring) {
    // Only the top-left weight set: each inner pixel receives its upper-left neighbour.
    std::vector<double> weights = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    ImageDouble kernel = makeImageDouble(3, 3, weights.data());
    EXPECT_EQ(filter(&src, &dest, &kernel, 2, 8, 8), 0);
    EXPECT_EQ(out[1 * w + 1], pixel(0, 0));
    // Position (14, 6) is the last inner pixel of the second block. The next check, at (9, 3),
    // takes its value from column 8, which shows that margin pixels are read although they are not
    // written.
    EXPECT_EQ(out[6 * w + 14], pixel(13, 5));
    EXPECT_EQ(out[3 * w + 9], pixel(8, 2));
}

TEST_F(FilterFixture, LeavesBlocksAloneWhenThereIsNothingToFilter) {
    std::vector<double> weights(9, 1.0);
    ImageDouble kernel = makeImageDouble(3, 3, weights.data());
    struct Case {
        uint32_t blockCount, blockWidth, blockHeight;
    };
    // A block side of 2 is shorter than the kernel side of 3, so no position fits. That counts as
    // success with nothing written, not as an error.
    const Case cases[] = {{0, 8, 8}, {2, 2, 8}, {2, 8, 2}};  // no blocks, too narrow, too low
    for (const Case& c : cases) {
        EXPECT_EQ(filter(&src, &dest, &kernel, c.blockCount, c.blockWidth, c.blockHeight), 0);
        // The cases share one destination, which works because none of them may write to it; the
        // whole buffer is compared after each.
        EXPECT_EQ(out, std::vector<double>(w * h, -1.0)) << c.blockCount << " " << c.blockWidth << "x" << c.blockHeight;
    }
    // Only the blocks asked for: one block leaves the second alone.
    EXPECT_EQ(filter(&src, &dest, &kernel, 1, 8, 8), 0);
    // With weights of 1 the result is a sum of pixel values and so at least 0. It can't be
    // mistaken for the -1 marker.
    EXPECT_NE(out[1 * w + 1], -1.0);
    for (uint64_t y = 0; y < h; ++y) {
        for (uint64_t x = 8; x < w; ++x) {
            EXPECT_EQ(out[y * w + x], -1.0);
        }
    }
}

// A refused call has three visible effects to hold together: the exact message on standard output,
// the status -1 and an untouched destination.
TEST_F(FilterFixture, RefusesMismatchedSizesWithAMessage) {
    std::vector<double> weights(9, 1.0);
    ImageDouble kernel = makeImageDouble(3, 3, weights.data());
    std::vector<double> wider(17 * 8, -1.0), lower(16 * 2, -1.0);
    ImageDouble tooWide = makeImageDouble(17, 8, wider.data());
    ImageDouble tooLow = makeImageDouble(16, 7, lower.data());
    struct Case {
        const Image* src;
        ImageDouble* dest;
        const char* message;
    };
    // This is a view of the first two rows of the fixture's pixels. Its destination has the same
    // size, so the size comparison passes and the refusal comes from 2 rows being fewer than the
    // kernel's 3.
    Image lowSrc = makeImage(16, 2, pixels.data());
    ImageDouble lowDest = makeImageDouble(16, 2, lower.data());
    const Case cases[] = {
        {&src, &tooWide, "Source and destination images do not match with their size!\n"},
        {&src, &tooLow, "Source and destination images do not match with their size!\n"},
        {&lowSrc, &lowDest, "Source image is to small for that kernel!\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        // The block height of 2 is no reason for refusal by itself: the test above gets 0 for such
        // blocks. The -1 therefore depends on the image sizes. The status is kept in a variable so
        // that the capture ends before anything is checked.
        const int32_t status = filter(c.src, c.dest, &kernel, 2, 8, 2);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(status, -1);
    }
    EXPECT_EQ(wider, std::vector<double>(17 * 8, -1.0));
    EXPECT_EQ(lower, std::vector<double>(16 * 2, -1.0));

    // Success prints nothing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(filter(&src, &dest, &kernel, 2, 8, 8), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---- calculateStdDevsDouble_ommitZeros ---------------------------------------------------------

namespace {

// Three grids of equal size with the storage behind them. The records point into this object's own
// vectors, so a copy would still refer to the buffers of the original.
struct InnerDeviations {
    std::vector<double> sums, squares, deviations;
    ImageDouble sumGrid, squareGrid, deviationGrid;
    // Totals need a start of 0 for a plain result, because the function adds to them. Another
    // start serves as a marker when nothing may be written.
    InnerDeviations(uint64_t gridW, uint64_t gridH, double start)
        : sums(gridW * gridH, start), squares(gridW * gridH, start), deviations(gridW * gridH, start) {
        sumGrid = makeImageDouble(gridW, gridH, sums.data());
        squareGrid = makeImageDouble(gridW, gridH, squares.data());
        deviationGrid = makeImageDouble(gridW, gridH, deviations.data());
    }
};

}  // namespace

TEST(CalculateStdDevsDoubleOmmitZeros, UsesTheInnerRegionOfEveryBlock) {
    // 16 x 8 source, two 8 x 8 blocks; the margins hold 1000, which must not count.
    const uint64_t w = 16, h = 8;
    // One margin value taken in would push a sum far beyond the expected 72 or 18.
    std::vector<double> values(w * h, 1000.0);
    for (uint64_t y = 1; y <= 6; ++y) {
        for (uint64_t x = 1; x <= 6; ++x) {
            // The checkerboard of 18 ones and 18 threes gives 18 + 54 = 72, and squares of 18 +
            // 162 = 180.
            values[y * w + x] = ((x + y) % 2 == 0) ? 1.0 : 3.0;  // 18 of each
            values[y * w + 8 + x] = 0.5;
        }
    }
    std::vector<double> weights(9, 0.0);
    ImageDouble src = makeImageDouble(w, h, values.data());
    ImageDouble kernel = makeImageDouble(3, 3, weights.data());
    InnerDeviations grids(2, 1, 0.0);
    // Output is captured to show that a square kernel is accepted without any message.
    testing::internal::CaptureStdout();
    calculateStdDevsDouble_ommitZeros(&src, &grids.sumGrid, &grids.squareGrid, &grids.deviationGrid, &kernel, 8, 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(grids.sums, (std::vector<double>{72.0, 18.0}));
    EXPECT_EQ(grids.squares, (std::vector<double>{180.0, 9.0}));
    // The pixel count is that of the inner region, 6 * 6 = 36, and not the 64 of the whole block.
    EXPECT_EQ(grids.deviations[0], std::sqrt(36.0 / 35.0));  // (180 - 72 * 72 / 36) / 35
    EXPECT_EQ(grids.deviations[1], 0.0);
}

// Floating-point addition depends on order, so changing the loop nesting can change results. This
// test fixes the order in which the inner pixels are added.
TEST(CalculateStdDevsDoubleOmmitZeros, SumsInRowOrderWithinTheBlock) {
    // 4 x 4 block, inner 2 x 2 of 1e16, 1, -1e16, 1. In row order 1e16 + 1 rounds back to 1e16,
    // so the sum is 1; column order would give 2.
    std::vector<double> values = {
        0, 0, 0, 0,
        0, 1e16, 1, 0,
        0, -1e16, 1, 0,
        0, 0, 0, 0,
    };
    std::vector<double> weights(9, 0.0);
    ImageDouble src = makeImageDouble(4, 4, values.data());
    ImageDouble kernel = makeImageDouble(3, 3, weights.data());
    InnerDeviations grids(1, 1, 0.0);
    calculateStdDevsDouble_ommitZeros(&src, &grids.sumGrid, &grids.squareGrid, &grids.deviationGrid, &kernel, 4, 4);
    // Step by step: 1e16, then 1e16 again after adding 1, then 0 after -1e16, then 1. By columns
    // the large values would cancel first and both ones would survive.
    EXPECT_EQ(grids.sums[0], 1.0);
}

TEST(CalculateStdDevsDoubleOmmitZeros, AddsToTheSums) {
    // Inner values 1..4 of a 4 x 4 block on sums that already hold 10 and 100.
    std::vector<double> values = {
        9, 9, 9, 9,
        9, 1, 2, 9,
        9, 3, 4, 9,
        9, 9, 9, 9,
    };
    std::vector<double> weights(9, 0.0);
    ImageDouble src = makeImageDouble(4, 4, values.data());
    ImageDouble kernel = makeImageDouble(3, 3, weights.data());
    InnerDeviations grids(1, 1, 0.0);
    // Writing to the vector changes the grid cell, as the record refers to the same storage.
    grids.sums[0] = 10.0;
    grids.squares[0] = 100.0;
    calculateStdDevsDouble_ommitZeros(&src, &grids.sumGrid, &grids.squareGrid, &grids.deviationGrid, &kernel, 4, 4);
    // 10 + (1 + 2 + 3 + 4) = 20 and 100 + (1 + 4 + 9 + 16) = 130. The deviation is taken from
    // these running totals; the four values alone would give the root of 5/3.
    EXPECT_EQ(grids.sums[0], 20.0);
    EXPECT_EQ(grids.squares[0], 130.0);
    EXPECT_EQ(grids.deviations[0], std::sqrt(10.0));  // (130 - 400 / 4) / 3
}

// The kernel is 3 wide and 2 high. The refusal shows as a message, here without a line break at
// its end, and as grids that keep their starting -7.
TEST(CalculateStdDevsDoubleOmmitZeros, RefusesAKernelThatIsNotSquare) {
    std::vector<double> values(64, 1.0), weights(6, 1.0);
    ImageDouble src = makeImageDouble(8, 8, values.data());
    ImageDouble kernel = makeImageDouble(3, 2, weights.data());
    InnerDeviations grids(1, 1, -7.0);
    testing::internal::CaptureStdout();
    calculateStdDevsDouble_ommitZeros(&src, &grids.sumGrid, &grids.squareGrid, &grids.deviationGrid, &kernel, 8, 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Provided kernel is not symmetric!");
    EXPECT_EQ(grids.sums[0], -7.0);
    EXPECT_EQ(grids.squares[0], -7.0);
    EXPECT_EQ(grids.deviations[0], -7.0);
}

// ---- calculateFlickering -----------------------------------------------------------------------

namespace {

// One flicker grid with its work record.
struct FlickerState {
    // One byte per block for both. A count therefore goes from 255 back to 0, which the state
    // machine test relies on.
    std::vector<uint8_t> counts, flags;
    std::vector<double> means;
    Image countGrid, flagGrid;
    ImageDouble meanGrid;
    FlickerState(uint64_t gridW, uint64_t gridH)
        : counts(gridW * gridH, 0), flags(gridW * gridH, 0), means(gridW * gridH, 0.0) {
        countGrid = makeImage(gridW, gridH, counts.data());
        flagGrid = makeImage(gridW, gridH, flags.data());
        meanGrid = makeImageDouble(gridW, gridH, means.data());
    }
    // Compares one pair of frames. Counts and flags stay from earlier calls, so a series of runs
    // behaves like a sequence of frames and their order matters.
    void run(const Image* current, const Image* previous, int32_t side, double threshold) {
        // calculateFlickering adds to the means it finds, so leftovers from the previous pair
        // would distort the new ones.
        std::fill(means.begin(), means.end(), 0.0);
        calculateFlickering(current, previous, &countGrid, &flagGrid, &meanGrid, side, threshold);
    }
};

}  // namespace

// A still block (flag 0) turns changing when its mean difference reaches the threshold. A changing
// block (flag 1) does not turn still at a mean of 0.25, though that is below the threshold; it
// does at 0. Each turn in either direction adds one to the count.
TEST(CalculateFlickering, StateMachineOfOneBlock) {
    // One 2 x 2 block; the current frame differs from a zero frame by `difference`.
    struct Case {
        const char* name;
        uint8_t flag, count;
        uint8_t difference[4];
        uint8_t expectedFlag, expectedCount;
        double expectedMean;
    };
    // The mean is the summed difference over 4 pixels. In the first case (1 + 1) / 4 = 0.5 equals
    // the threshold and already counts as reaching it.
    const Case cases[] = {
        {"still reaches the threshold", 0, 3, {1, 1, 0, 0}, 1, 4, 0.5},
        {"still below the threshold", 0, 3, {1, 0, 0, 0}, 0, 3, 0.25},
        {"still and identical", 0, 3, {0, 0, 0, 0}, 0, 3, 0.0},
        {"changing and identical", 1, 3, {0, 0, 0, 0}, 0, 4, 0.0},
        {"changing below the threshold", 1, 3, {0, 0, 1, 0}, 1, 3, 0.25},
        {"changing keeps changing", 1, 3, {9, 9, 9, 9}, 1, 3, 9.0},
        {"counter wraps on turning changing", 0, 255, {2, 2, 0, 0}, 1, 0, 1.0},
        {"counter wraps on turning still", 1, 255, {0, 0, 0, 0}, 0, 0, 0.0},
    };
    std::vector<uint8_t> zeros(4, 0);
    for (const Case& c : cases) {
        // The case is const while makeImage takes a pointer to writable bytes, hence the copy.
        std::vector<uint8_t> now(c.difference, c.difference + 4);
        Image current = makeImage(2, 2, now.data()), previous = makeImage(2, 2, zeros.data());
        FlickerState state(1, 1);
        state.flags[0] = c.flag;
        state.counts[0] = c.count;
        state.run(&current, &previous, 2, 0.5);
        EXPECT_EQ(state.flags[0], c.expectedFlag) << c.name;
        EXPECT_EQ(state.counts[0], c.expectedCount) << c.name;
        EXPECT_EQ(state.means[0], c.expectedMean) << c.name;

        // The difference is taken without sign: swapping the frames changes nothing.
        FlickerState swapped(1, 1);
        swapped.flags[0] = c.flag;
        swapped.counts[0] = c.count;
        // With the zero frame as the current one, each subtraction goes below zero. A difference
        // kept in an unsigned byte would turn 0 - 1 into 255 and change the outcome.
        swapped.run(&previous, &current, 2, 0.5);
        EXPECT_EQ(swapped.flags[0], c.expectedFlag) << c.name << " swapped";
        EXPECT_EQ(swapped.counts[0], c.expectedCount) << c.name << " swapped";
    }
}

TEST(CalculateFlickering, EightByEightBlocksOverSeveralFrames) {
    // 17 x 9 frames: grid 2 x 1 of 8 x 8 blocks, the 17th column and 9th row outside it.
    const uint64_t w = 17, h = 9;
    // The declarators are initialised from left to right, so both copies are taken from the
    // finished base frame.
    std::vector<uint8_t> base(w * h, 100), oneOff = base, outside = base;
    oneOff[3 * w + 5] = 101;       // block 0, by 1: mean 1/64
    outside[8 * w + 2] = 0;        // row 8, outside the grid
    outside[4 * w + 16] = 0;       // column 16, outside the grid
    Image a = makeImage(w, h, base.data()), b = makeImage(w, h, oneOff.data());
    Image c = makeImage(w, h, outside.data());
    FlickerState state(2, 1);

    // Block 0 has a mean of 1/64 = 0.015625, above 0.0111, so it turns changing and its count
    // becomes 1. The value is a power of two, so the exact comparison holds.
    state.run(&b, &a, 8, 0.0111);
    EXPECT_EQ(state.means, (std::vector<double>{0.015625, 0.0}));
    EXPECT_EQ(state.flags, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(state.counts, (std::vector<uint8_t>{1, 0}));

    state.run(&b, &a, 8, 0.0111);  // still changing: no new transition
    EXPECT_EQ(state.counts, (std::vector<uint8_t>{1, 0}));

    // The count goes to 2 because turning still is a transition too. The state comes from the two
    // runs before, so these calls can't be reordered.
    state.run(&c, &a, 8, 0.0111);  // only pixels outside the grid differ: block 0 turns still
    EXPECT_EQ(state.means, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(state.flags, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(state.counts, (std::vector<uint8_t>{2, 0}));
}

TEST(CalculateFlickering, AddsToTheMeansBeforeScaling) {
    std::vector<uint8_t> now = {4, 0, 0, 0}, before = {0, 0, 0, 0};
    Image current = makeImage(2, 2, now.data()), previous = makeImage(2, 2, before.data());
    FlickerState state(1, 1);
    state.means[0] = 8.0;
    // Called directly, since run() would reset the mean of 8 first. The threshold of 100 is far
    // above the result, so the block stays still.
    calculateFlickering(&current, &previous, &state.countGrid, &state.flagGrid, &state.meanGrid, 2, 100.0);
    EXPECT_EQ(state.means[0], 3.0);  // (8 + 4) / 4
    EXPECT_EQ(state.flags[0], 0);
}
