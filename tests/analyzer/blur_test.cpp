// Blur: the mean width of the strong horizontal edges, and its opinion-score mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/analyzer.h"

namespace {

// One row of `w` pixels, piecewise constant: each (column, value) pair sets the value from that
// column on. Columns before the first pair are 0.
std::vector<uint8_t> steps(uint32_t w, const std::vector<std::pair<uint32_t, uint8_t>>& changes) {
    std::vector<uint8_t> row(w, 0);
    for (const auto& [from, value] : changes) {
        for (uint32_t x = from; x < w; ++x) {
            row[x] = value;
        }
    }
    return row;
}

// The row mirrored left to right.
std::vector<uint8_t> mirrored(std::vector<uint8_t> row) { return {row.rbegin(), row.rend()}; }

// Runs the worker on the frame made of `rows` (top first) and returns the score it stored.
double blurOf(const std::vector<std::vector<uint8_t>>& rows) {
    std::vector<uint8_t> pixels;
    for (const auto& row : rows) {
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    Image frame = makeImage(rows.empty() ? 0 : rows[0].size(), rows.size(), pixels.data());
    Results.blur = -7.0;
    blur(&frame);
    return Results.blur;
}

std::vector<std::vector<uint8_t>> repeated(const std::vector<uint8_t>& row, size_t times) {
    return std::vector<std::vector<uint8_t>>(times, row);
}

}  // namespace

TEST(Blur, EdgeWidthsOfSmallFrames) {
    // The 80 x 3 ramp: 0 up to column 18, then 50, 100, 150 and 200 from column 22 on.
    const std::vector<uint8_t> ramp = steps(80, {{19, 50}, {20, 100}, {21, 150}, {22, 200}});
    // The same ramp falling from 200 to 0 over the same columns.
    const std::vector<uint8_t> fallingRamp = steps(80, {{0, 200}, {19, 150}, {20, 100}, {21, 50}, {22, 0}});
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> rows;
        double expected;
    };
    const std::vector<Case> cases = {
        {"uniform frame", repeated(std::vector<uint8_t>(20, 77), 20), 0.0},
        // T = 20000 / 120 * 16: only the step pixel passes, one rising step to its left.
        {"40 x 3 step at column 20", repeated(steps(40, {{20, 100}}), 3), 1.0},
        {"40 x 3 step mirrored left to right", repeated(mirrored(steps(40, {{20, 100}})), 3), 1.0},
        {"40 x 3 step shifted to column 31", repeated(steps(40, {{31, 100}}), 3), 1.0},
        // The edge pixel at column 1 is counted, but the step into column 1 never is.
        {"40 x 3 step at column 1", repeated(steps(40, {{1, 100}}), 3), 0.0},
        // Too narrow: T = 20000 / 24 * 16 exceeds the step's 10000.
        {"8 x 3 step at column 4", repeated(steps(8, {{4, 100}}), 3), 0.0},
        // Columns 19 to 21 have an equal right neighbour; column 22 is the peak, four steps wide.
        {"80 x 3 ramp", repeated(ramp, 3), 4.0},
        {"80 x 3 falling ramp", repeated(fallingRamp, 3), 4.0},
        {"80 x 3 ramp mirrored left to right", repeated(mirrored(ramp), 3), 4.0},
        {"80 x 3 ramp shifted to end at column 78", repeated(steps(80, {{75, 50}, {76, 100}, {77, 150}, {78, 200}}), 3), 4.0},
        // The peak would be at column 79, which is not scanned.
        {"80 x 3 ramp shifted to end at column 79", repeated(steps(80, {{76, 50}, {77, 100}, {78, 150}, {79, 200}}), 3), 0.0},
        // The peak at column 4 walks left over columns 4, 3 and 2 only.
        {"80 x 3 ramp shifted to start at column 1", repeated(steps(80, {{1, 50}, {2, 100}, {3, 150}, {4, 200}}), 3), 3.0},
        // Steps of the edge's direction on both sides of the peak at column 20 count however small.
        {"peak inside a rising ramp", repeated(steps(40, {{19, 1}, {20, 101}, {21, 102}, {22, 103}}), 3), 4.0},
        {"peak inside a falling ramp", repeated(steps(40, {{0, 103}, {19, 102}, {20, 2}, {21, 1}, {22, 0}}), 3), 4.0},
        // A rising step followed by falling ones: the edge is falling, so the left run is empty
        // and the right run counts the two falling steps.
        {"rise then two falls", repeated(steps(40, {{20, 100}, {21, 90}, {22, 80}}), 3), 2.0},
        // The same at the right edge: the step into the last column does not count.
        {"rise then falls into the last column", repeated(steps(40, {{36, 100}, {37, 90}, {38, 80}, {39, 70}}), 3), 2.0},
        // 11 x 3 with a step of 100 at column 7 and one of b at column 3: T = 32 (10000 + b^2) / 33
        // is above the 10000 of the big step for b = 20 and below it for b = 17.
        {"threshold above the step", repeated(steps(11, {{3, 20}, {7, 120}}), 3), 0.0},
        {"threshold below the step", repeated(steps(11, {{3, 17}, {7, 117}}), 3), 1.0},
        // A one-step edge at column 10 and a four-step ramp ending at column 63: (1 + 4) / 2.
        {"two edges", repeated(steps(160, {{10, 50}, {60, 100}, {61, 150}, {62, 200}, {63, 250}}), 3), 2.5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(blurOf(c.rows), c.expected) << c.name;
    }
}

TEST(Blur, PeakTestsAndTheirTies) {
    // Row 1 steps from 0 to 100 at column 20; above it row 0 steps to 255 there, so the step is
    // more vertical than horizontal (|Gy| = 155 > |Gx| = 100) and only the vertical peak test can
    // take it. Row 0's differences are 0, so the pixel peaks vertically when row 2's squared
    // difference is below its own.
    const std::vector<uint8_t> top = steps(40, {{20, 255}});
    const std::vector<uint8_t> middle = steps(40, {{20, 100}});
    EXPECT_EQ(blurOf({top, middle, steps(40, {{20, 50}})}), 1.0);
    // Equal to the lower neighbour: the vertical peak fails as well.
    EXPECT_EQ(blurOf({top, middle, steps(40, {{20, 100}})}), 0.0);
    // |Gy| = |Gx| = 100: the horizontal peak takes an orientation tie.
    EXPECT_EQ(blurOf({steps(40, {{20, 200}}), middle, steps(40, {{20, 100}})}), 1.0);
    // With row 0 at 100 too the step is horizontal and the horizontal peak takes it.
    EXPECT_EQ(blurOf({steps(40, {{20, 100}}), middle, steps(40, {{20, 100}})}), 1.0);
}

TEST(Blur, WalksInsideAndOutsideTheBlockGrid) {
    // 80 x 20: rows 0 to 15 lie in whole 16 x 16 blocks (whose deviations set the walk threshold),
    // rows 16 to 18 outside them. Every scanned row has its peak at column 22, four steps wide.
    const std::vector<uint8_t> ramp = steps(80, {{19, 50}, {20, 100}, {21, 150}, {22, 200}});
    EXPECT_EQ(blurOf(repeated(ramp, 20)), 4.0);
    // 100 x 40 with a 3-step ramp at columns 40 to 42 in rows 0 to 19 and a 1-step edge at column
    // 70 in rows 20 to 39; rows 32 to 38 lie outside the grid. Squared differences: 3600 at three
    // columns of rows 1 to 19 and 32400 at one column of rows 20 to 39, so
    // T = (205200 + 648000) / 4000 * 16 = 3412.8 and the 3600 steps pass.
    // Rows 1 to 18 peak at column 42 only (horizontally), three steps wide. Row 19 peaks
    // vertically at columns 40, 41 and 42 as well (row 20 is flat there); each walks the same three
    // steps. Rows 20 to 38 peak at column 70, one step wide.
    std::vector<std::vector<uint8_t>> rows = repeated(steps(100, {{40, 60}, {41, 120}, {42, 180}}), 20);
    const std::vector<std::vector<uint8_t>> lower = repeated(steps(100, {{70, 180}}), 20);
    rows.insert(rows.end(), lower.begin(), lower.end());
    const double widths = 18 * 3 + 3 * 3 + 19 * 1;
    const double edges = 18 + 3 + 19;
    EXPECT_EQ(blurOf(rows), widths / edges);
}

TEST(Blur, FramesWithoutInteriorPixelsScoreZero) {
    EXPECT_EQ(blurOf(repeated(steps(40, {{20, 100}}), 2)), 0.0);
    EXPECT_EQ(blurOf(repeated(steps(2, {{1, 255}}), 10)), 0.0);
    EXPECT_EQ(blurOf({}), 0.0);
}

TEST(BlurToMOS, LogisticCurveFromFiveDownToZero) {
    struct Point {
        double score;
        double mos;
    };
    const Point points[] = {{0.0, 4.9615}, {1.0, 4.8440}, {2.0, 4.4952}, {4.0, 3.2067}, {10.0, 0.9151}};
    for (const Point& p : points) {
        EXPECT_NEAR(blurToMOS(p.score), p.mos, 5e-5) << p.score;
    }
    // Very sharp scores saturate at 5: e^z is still finite at z = 709.37.
    EXPECT_EQ(blurToMOS(-400.0), 5.0);
    EXPECT_EQ(blurToMOS(-471.0), 5.0);
    // From z = 710.87 on e^z overflows, the ratio is inf / inf, and the result is 0.
    EXPECT_EQ(blurToMOS(-472.0), 0.0);
    EXPECT_EQ(blurToMOS(-500.0), 0.0);
    // Very blurred scores fall to exactly 0.
    EXPECT_EQ(blurToMOS(1000.0), 0.0);
}
