// End-to-end runs of the built analyzer: the Blockloss, Slice and Flickering columns of the rows,
// on the console and in the results file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runAnalyzer.h"

namespace {

constexpr size_t blockLossColumn = 5;
constexpr size_t sliceColumn = 14;
constexpr size_t flickeringColumn = 15;

std::string trimmed(const std::string& text) {
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// One column of every row of a run's output (rows are the lines that start with a frame number).
std::vector<std::string> column(const std::string& text, size_t index) {
    std::vector<std::string> values;
    for (const std::string& line : splitLines(text)) {
        if (line.size() > 5 && line[0] >= '0' && line[0] <= '9' && line.find(" \t") != std::string::npos) {
            const std::vector<std::string> fields = rowFields(line);
            values.push_back(index < fields.size() ? trimmed(fields[index]) : "missing");
        }
    }
    return values;
}

std::vector<std::vector<uint8_t>> flatFrames(uint64_t w, uint64_t h, const std::vector<uint8_t>& values) {
    std::vector<std::vector<uint8_t>> frames;
    for (uint8_t v : values) {
        frames.emplace_back(w * h, v);
    }
    return frames;
}

}  // namespace

TEST(FlickeringRows, FirstReportInTheNinthRowThenEveryEighth) {
    ScratchDir dir;
    // Frames 1 ... 8 change on every other frame pair, so every block moves on all 8 calls of the
    // first period; frames 9 ... 16 repeat frame 8, so nothing moves in the second period.
    writeYuv(dir.file("clip.yuv"), 256, 256,
             flatFrames(256, 256, {10, 20, 20, 30, 30, 40, 40, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50}));
    const RunResult run = runNrvqa(dir, {"clip.yuv", "256", "256"});
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<std::string> expected(18, "-1.00000");
    expected[0] = "0.00000";
    expected[8] = "1.00000";
    expected[16] = "0.00000";
    EXPECT_EQ(column(run.out, flickeringColumn), expected);
    const std::string file = readWholeFile(dir.file("metricsResultsCSV.txt"));
    EXPECT_EQ(column(file, flickeringColumn), expected);

    // A uniform frame with one processing block, and every band repeating both ways.
    EXPECT_EQ(column(run.out, blockLossColumn), std::vector<std::string>(18, "0.00000"));
    EXPECT_EQ(column(run.out, sliceColumn), std::vector<std::string>(18, "1.000"));
}

TEST(FlickeringRows, SmallFramesShowWhatTheyCannotMeasure) {
    struct Case {
        int w;
        int h;
        std::string blockLoss;
        std::string slice;
    };
    const Case cases[] = {
        // No pair 16 columns apart: nothing measurable.
        {16, 48, "-1.00000", "-nan"},
        // Lower than 48 rows: the slice is never stored and keeps its initial value.
        {32, 47, "-1.00000", "0.000"},
        // Too narrow for a processing block, tall enough for one.
        {255, 256, "-1.00000", "1.000"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        writeYuv(dir.file("clip.yuv"), c.w, c.h, flatFrames(c.w, c.h, {90, 90}));
        const RunResult run = runNrvqa(dir, {"clip.yuv", std::to_string(c.w), std::to_string(c.h)});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(column(run.out, blockLossColumn), std::vector<std::string>(2, c.blockLoss)) << c.w << " x " << c.h;
        EXPECT_EQ(column(run.out, sliceColumn), std::vector<std::string>(2, c.slice)) << c.w << " x " << c.h;
        const std::string file = readWholeFile(dir.file("metricsResultsCSV.txt"));
        EXPECT_EQ(column(file, sliceColumn), std::vector<std::string>(2, c.slice)) << c.w << " x " << c.h;
    }
}
