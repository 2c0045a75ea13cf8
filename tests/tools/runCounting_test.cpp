// Run counting: runs above a threshold per block, along rows and down columns, and the
// whole-image counters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tools/definitions.h"

namespace {

const double nanThreshold = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(CountSeqsH, CountsRunsPerBlock) {
    const std::vector<int32_t> row = {0, 5, 5, 5, 0, 5, 5, 5, 5, 5, 0, 0, 5, 5, 5, 5};
    struct Case {
        const char* name;
        uint64_t blockWidth, gridW;
        double threshold;
        int32_t minLength;
        std::vector<int32_t> expected;
    };
    const std::vector<Case> cases = {
        {"three runs of 3, 5, 4", 16, 1, 4.0, 3, {3}},
        {"only the run of 5", 16, 1, 4.0, 5, {1}},
        {"length 1 counts every run", 16, 1, 4.0, 1, {3}},
        {"longer than every run", 16, 1, 4.0, 6, {0}},
        {"the run of five is cut at the block edge", 8, 2, 4.0, 3, {2, 1}},
        {"each block judges its part of a run", 8, 2, 4.0, 2, {2, 2}},
        {"equal to the threshold is not above", 16, 1, 5.0, 1, {0}},
        {"just below the values", 16, 1, 4.999, 3, {3}},
        {"minLength 0 counts nothing", 16, 1, 4.0, 0, {0}},
        {"negative minLength counts nothing", 16, 1, 4.0, -1, {0}},
        {"NaN threshold puts nothing above", 16, 1, nanThreshold, 1, {0}},
        {"the last column lies outside the grid", 5, 3, 4.0, 4, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> values = row, cells(c.gridW, 0);
        Image32 src = makeImage32(16, 1, values.data());
        Image32 dest = makeImage32(c.gridW, 1, cells.data());
        countSeqsH(&src, &dest, c.blockWidth, 1, c.threshold, c.minLength);
        EXPECT_EQ(cells, c.expected) << c.name;
    }
}

TEST(CountSeqsH, CollectsTheRowsOfEachBlockAndAddsToTheGrid) {
    // 6 x 5 image, 3 x 2 blocks, grid 2 x 2: row 4 lies below the grid and is never read.
    const std::vector<int32_t> values = {
        9, 9, 0, 9, 9, 9,
        9, 9, 9, 0, 0, 0,
        0, 9, 9, 9, 9, 9,
        9, 0, 9, 9, 0, 9,
        9, 9, 9, 9, 9, 9,
    };
    std::vector<int32_t> pixels = values, cells = {0, 0, 0, 0};
    Image32 src = makeImage32(6, 5, pixels.data());
    Image32 dest = makeImage32(2, 2, cells.data());
    countSeqsH(&src, &dest, 3, 2, 1.0, 2);
    EXPECT_EQ(cells, (std::vector<int32_t>{2, 1, 1, 1}));
    countSeqsH(&src, &dest, 3, 2, 1.0, 2);
    EXPECT_EQ(cells, (std::vector<int32_t>{4, 2, 2, 2}));
}

TEST(CountSeqsV, RunsAreCutAtTheLowerEdgeOfEachBlockRow) {
    // One column of 12 rows, above the threshold in rows 2..9; blocks of 1 x 4.
    std::vector<int32_t> values(12, 0);
    for (int y = 2; y <= 9; ++y) {
        values[y] = 10;
    }
    struct Case {
        int32_t minLength;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {3, {0, 1, 0}},
        {2, {1, 1, 1}},  // the run of rows 2 and 3 reaches 2 in the block row's last row
        {4, {0, 1, 0}},
        {5, {0, 0, 0}},
        {0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> cells(3, 0), counter(1, 0);
        Image32 src = makeImage32(1, 12, values.data());
        Image32 dest = makeImage32(1, 3, cells.data());
        Image32 counters = makeImage32(1, 1, counter.data());
        countSeqsV(&src, &dest, &counters, 1, 4, 5.0, c.minLength);
        EXPECT_EQ(cells, c.expected) << "minLength " << c.minLength;
        EXPECT_EQ(counter[0], 0) << "minLength " << c.minLength;
    }
}

TEST(CountSeqsV, CollectsTheColumnsOfEachBlockAndLeavesCountersZero) {
    // 5 x 4 image, 2 x 4 blocks, grid 2 x 1: column 4 is never read.
    const std::vector<int32_t> values = {
        7, 7, 0, 7, 7,
        7, 7, 7, 7, 7,
        0, 7, 7, 7, 7,
        7, 0, 7, 0, 7,
    };
    std::vector<int32_t> pixels = values, cells = {0, 0}, counter(5, 0);
    Image32 src = makeImage32(5, 4, pixels.data());
    Image32 dest = makeImage32(2, 1, cells.data());
    Image32 counters = makeImage32(5, 1, counter.data());
    // Column runs: col 0 of length 2 and 1, col 1 of 3, col 2 of 3, col 3 of 3.
    countSeqsV(&src, &dest, &counters, 2, 4, 6.5, 2);
    EXPECT_EQ(cells, (std::vector<int32_t>{2, 2}));
    EXPECT_EQ(counter, std::vector<int32_t>(5, 0));

    // The same counters again: the same counts are added once more.
    countSeqsV(&src, &dest, &counters, 2, 4, 6.5, 2);
    EXPECT_EQ(cells, (std::vector<int32_t>{4, 4}));
    EXPECT_EQ(counter, std::vector<int32_t>(5, 0));
}

TEST(CountSeqsV, KeepsOneCounterPerColumn) {
    // A diagonal has no vertical run of 2; a full-height column in block column 1 has one.
    const std::vector<int32_t> values = {
        1, 0, 0, 1,
        0, 1, 0, 1,
        0, 0, 1, 1,
    };
    std::vector<int32_t> pixels = values, cells = {0, 0}, counter(4, 0);
    Image32 src = makeImage32(4, 3, pixels.data());
    Image32 dest = makeImage32(2, 1, cells.data());
    Image32 counters = makeImage32(2, 2, counter.data());  // only the flat buffer is used
    countSeqsV(&src, &dest, &counters, 2, 3, 0.5, 2);
    EXPECT_EQ(cells, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(counter, std::vector<int32_t>(4, 0));
}

TEST(TempCountSeqsH, MeasuresRunsInTheFirstRowOnly) {
    struct Case {
        const char* name;
        uint64_t w, h;
        std::vector<int32_t> values;
        int32_t threshold, minLength;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"nothing above", 4, 2, {1, 2, 3, 3, 0, 0, 3, 1}, 3, 1, 0},
        // Run of 2 ended by an element: measured 3. Run of 1 at the end of the row: measured 1.
        {"ending element is measured", 5, 1, {9, 9, 0, 0, 9}, 3, 3, 1},
        {"run at the end of the row", 5, 1, {0, 0, 9, 9, 9}, 3, 3, 1},
        {"short run at the end", 5, 1, {0, 0, 0, 9, 9}, 3, 3, 0},
        // From row 1 on, each element above measures 1.
        {"later rows measure one", 3, 2, {0, 0, 0, 9, 9, 9}, 3, 1, 3},
        {"later rows never reach two", 3, 2, {0, 0, 0, 9, 9, 9}, 3, 2, 0},
        {"equal to the threshold is not above", 3, 1, {3, 3, 3}, 3, 1, 0},
        {"empty image", 0, 3, {}, 0, 1, 0},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> values = c.values;
        Image32 src = makeImage32(c.w, c.h, values.data());
        EXPECT_EQ(tempCountSeqsH(&src, nullptr, c.threshold, 7, 7, c.minLength), c.expected) << c.name;
    }
}

TEST(TempCountSeqsH2, CountsRunsOfEveryRow) {
    struct Case {
        const char* name;
        uint64_t w, h;
        std::vector<int32_t> values;
        int32_t threshold;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"empty", 0, 0, {}, 0, 0},
        {"no rows", 4, 0, {}, 0, 0},
        {"nothing above", 3, 1, {1, 2, 2}, 2, 0},
        {"runs of any length", 7, 1, {5, 0, 5, 5, 5, 0, 5}, 2, 3},
        {"a run ends with its row", 3, 2, {0, 5, 5, 5, 5, 0}, 2, 2},
        {"negative threshold", 2, 2, {0, -1, -3, -2}, -3, 2},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> values = c.values;
        Image32 src = makeImage32(c.w, c.h, values.data());
        EXPECT_EQ(tempCountSeqsH2(&src, nullptr, c.threshold), c.expected) << c.name;
    }
}
