// End-to-end runs of the built analyzer: command line, start messages, headers, rows, files and
// exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runAnalyzer.h"

namespace {

const std::string consoleHeader =
    "Frame: \tBlockiness: \tSpatial Activity: \tLetterbox: \tPillarbox: \tBlockloss: \tBlur: \t\t"
    "TemporalAct: \tBlackout: \tFreezing: \tExposure(bri): \tContrast: \tInterlace: \tNoise: \t\t"
    "Slice: \t\tFlickering:\n";
const std::string fileHeader =
    "Frame: \tBlockiness: \tSA: \tLetterbox: \tPillarbox: \tBlockloss: \tBlur: \tTA: \tBlackout: \t"
    "Freezing: \tExposure(bri): \tContrast: \tInterlace: \tNoise: \tSlice: \tFlickering:\n";
const std::string closing = "\nFile stream closed\n\n";

// Frames of one value each, for exact temporal values: frame k is all `values[k]`.
std::vector<std::vector<uint8_t>> flatFrames(uint64_t w, uint64_t h, const std::vector<uint8_t>& values) {
    std::vector<std::vector<uint8_t>> frames;
    for (uint8_t v : values) {
        frames.emplace_back(w * h, v);
    }
    return frames;
}

std::string startMessages(const std::string& name, int w, int h, const std::string& fps, int frames, int start) {
    return "Video file " + name + " opened successfully!\n\n" + "Width = " + std::to_string(w) +
           ", Height = " + std::to_string(h) + ", FPS = " + fps + ", Number of Frames = " +
           std::to_string(frames) + ", Start Frame = " + std::to_string(start) + "\n\n";
}

void truncateFile(const std::string& path, uint64_t size) { std::filesystem::resize_file(path, size); }

}  // namespace

TEST(Driver, AnalysesEveryWholeFrameOfTheFileWithDefaults) {
    ScratchDir dir;
    writeYuv(dir.file("clip.yuv"), 176, 144, flatFrames(176, 144, {10, 20, 40}));
    ASSERT_EQ(std::filesystem::file_size(dir.file("clip.yuv")), 114048u);

    RunResult run = runNrvqa(dir, {"clip.yuv", "176", "144"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string expectedStart = startMessages("clip.yuv", 176, 144, "25.00", 3, 0) + consoleHeader;
    ASSERT_EQ(run.out.substr(0, expectedStart.size()), expectedStart);
    EXPECT_EQ(run.out.substr(run.out.size() - closing.size()), closing);

    std::vector<std::string> rows = consoleRows(run.out);
    ASSERT_EQ(rows.size(), 3u);
    // Frame number, then temporal activity (8th), blackout, freezing and flickering (16th): flat
    // frames are blackouts, and flickering reports only every eighth frame pair.
    const std::vector<std::vector<std::string>> expected = {
        {"00000", "0.00000", "1", "0", "0.00000"},
        {"00001", "10.00000", "1", "0", "-1.00000"},
        {"00002", "20.00000", "1", "0", "-1.00000"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        std::vector<std::string> fields = rowFields(rows[i]);
        ASSERT_EQ(fields.size(), 16u) << rows[i];
        EXPECT_EQ(fields[0], expected[i][0]);
        EXPECT_EQ(fields[7], expected[i][1]);
        EXPECT_EQ(fields[8], expected[i][2]);
        EXPECT_EQ(fields[9], expected[i][3]);
        EXPECT_EQ(fields[15], expected[i][4]);
        EXPECT_EQ(fields[10].substr(0, 6).find_first_not_of("0123456789 "), std::string::npos);
    }

    const std::string file = readWholeFile(dir.file("metricsResultsCSV.txt"));
    ASSERT_EQ(file.substr(0, fileHeader.size()), fileHeader);
    EXPECT_EQ(fileHeader.size(), 163u);
    EXPECT_EQ(splitLines(file).size(), 4u);
}

TEST(Driver, ConsoleAndFileRowsCarryTheSameValuesInTheirOwnLayouts) {
    ScratchDir dir;
    writeYuv(dir.file("clip.yuv"), 16, 16, flatFrames(16, 16, {0, 255}));
    RunResult run = runNrvqa(dir, {"clip.yuv", "16", "16"});
    ASSERT_EQ(run.status, 0);
    std::vector<std::string> rows = consoleRows(run.out);
    std::vector<std::string> fileLines = splitLines(readWholeFile(dir.file("metricsResultsCSV.txt")));
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(fileLines.size(), 3u);
    // The second row: a 255 frame after a 0 frame moves every pixel by 255.
    const std::string& console = rows[1];
    const std::string& file = fileLines[2];
    EXPECT_EQ(console.substr(0, 6), "00001 ");
    EXPECT_NE(console.find(" \t255.00000 \t"), std::string::npos) << console;
    EXPECT_NE(file.find(" \t255.00000 \t"), std::string::npos) << file;
    // Console columns 4, 10, 11 and 12 follow two tabs; the file uses one tab everywhere.
    EXPECT_EQ(file.find("\t\t"), std::string::npos) << file;
    size_t doubleTabs = 0;
    for (size_t at = console.find("\t\t"); at != std::string::npos; at = console.find("\t\t", at + 2)) {
        ++doubleTabs;
    }
    EXPECT_EQ(doubleTabs, 4u) << console;
    EXPECT_NE(console.back(), '\t');
    // The same values, but for the padding and the precision of the noise column.
    std::vector<std::string> consoleValues = rowFields(console);
    std::vector<std::string> fileValues = rowFields(file);
    ASSERT_EQ(consoleValues.size(), 16u);
    ASSERT_EQ(fileValues.size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
        std::string a = consoleValues[i];
        std::string b = fileValues[i];
        a.erase(a.find_last_not_of(' ') + 1);
        b.erase(b.find_last_not_of(' ') + 1);
        if (i != 13) {
            EXPECT_EQ(a, b) << "column " << i + 1;
        }
    }
}

// The partial frame is dropped, and the user is told how much of the file that leaves out: a cut
// last frame and a wrong width look the same from the rows alone.
TEST(Driver, DropsATrailingPartialFrameWithAWarning) {
    ScratchDir dir;
    writeYuv(dir.file("clip.yuv"), 176, 144, flatFrames(176, 144, {10, 20, 40}));
    truncateFile(dir.file("clip.yuv"), 114047);
    RunResult run = runNrvqa(dir, {"clip.yuv", "176", "144"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Number of Frames = 2, Start Frame = 0"), std::string::npos);
    EXPECT_EQ(consoleRows(run.out).size(), 2u);
    EXPECT_EQ(run.err,
              "Warning: clip.yuv: the file size 114047 is not a whole number of 38016-byte frames: the last 38015 "
              "bytes are left out\n");
}

TEST(Driver, OptionalArgumentsSetFpsFrameCountAndStartFrame) {
    ScratchDir dir;
    writeYuv(dir.file("clip.yuv"), 32, 32, flatFrames(32, 32, {1, 2, 3, 5, 8, 13}));
    struct Case {
        std::vector<std::string> args;
        std::string fps;
        int frames;
        int start;
        std::vector<std::string> numbers;
    };
    const std::vector<Case> cases = {
        {{"clip.yuv", "32", "32", "29.97"}, "29.97", 6, 0, {"00000", "00001", "00002", "00003", "00004", "00005"}},
        {{"clip.yuv", "32", "32", "30", "2"}, "30.00", 2, 0, {"00000", "00001"}},
        {{"clip.yuv", "32", "32", "25", "3", "2"}, "25.00", 3, 2, {"00002", "00003", "00004"}},
        {{"clip.yuv", "32", "32", "25", "1", "5", "ignored"}, "25.00", 1, 5, {"00005"}},
    };
    for (const Case& c : cases) {
        RunResult run = runNrvqa(dir, c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find(startMessages("clip.yuv", 32, 32, c.fps, c.frames, c.start)), std::string::npos)
            << run.out;
        std::vector<std::string> rows = consoleRows(run.out);
        ASSERT_EQ(rows.size(), c.numbers.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            std::vector<std::string> fields = rowFields(rows[i]);
            EXPECT_EQ(fields[0], c.numbers[i]);
        }
        // The first analysed frame has no predecessor, whatever its number.
        std::vector<std::string> first = rowFields(rows[0]);
        EXPECT_EQ(first[7], "0.00000");
        EXPECT_EQ(first[9], "0");
        EXPECT_EQ(first[15], "0.00000");
    }
    // Frame 3 (value 5) after frame 2 (value 3): a difference of 2 at every pixel.
    RunResult run = runNrvqa(dir, {"clip.yuv", "32", "32", "25", "2", "2"});
    EXPECT_EQ(rowFields(consoleRows(run.out)[1])[7], "2.00000");
}

TEST(Driver, FrameCountZeroRunsToTheEndOfTheInputAndANegativeOneIsRefused) {
    ScratchDir dir;
    writeYuv(dir.file("clip.yuv"), 32, 32, flatFrames(32, 32, {1, 2}));
    RunResult all = runNrvqa(dir, {"clip.yuv", "32", "32", "25", "0"});
    EXPECT_EQ(all.status, 0);
    EXPECT_NE(all.out.find(startMessages("clip.yuv", 32, 32, "25.00", 2, 0) + consoleHeader), std::string::npos);
    EXPECT_EQ(consoleRows(all.out).size(), 2u);
    EXPECT_EQ(splitLines(readWholeFile(dir.file("metricsResultsCSV.txt"))).size(), 3u);

    std::filesystem::remove(dir.file("metricsResultsCSV.txt"));
    RunResult negative = runNrvqa(dir, {"clip.yuv", "32", "32", "25", "-4"});
    EXPECT_EQ(negative.status, 2);
    EXPECT_EQ(negative.out, "");
    EXPECT_NE(negative.err.find("\"-4\""), std::string::npos) << negative.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("metricsResultsCSV.txt")));
}

// A missing input is reported; the results file is not made, and an earlier run's stays as it was.
TEST(Driver, MissingInputIsReportedAndLeavesTheResultsFileAlone) {
    ScratchDir dir;
    RunResult run = runNrvqa(dir, {"absent.yuv", "176", "144"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error opening file.\n\n: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("metricsResultsCSV.txt")));
    std::ofstream(dir.file("metricsResultsCSV.txt")) << "rows of an earlier run\n";
    EXPECT_EQ(runNrvqa(dir, {"absent.yuv", "176", "144"}).status, 255);
    EXPECT_EQ(readWholeFile(dir.file("metricsResultsCSV.txt")), "rows of an earlier run\n");
}

TEST(Driver, TooFewArgumentsPrintUsageAndCreateNothing) {
    ScratchDir dir;
    RunResult run = runNrvqa(dir, {"clip.yuv", "176"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, std::string("Not enough parameters\n\nUsage : ") + NRVQA_BINARY +
                           " nameOfTheMovie.yuv WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]\n"
                           ", where [***] is optional parameter.\n\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(Driver, GoesOnWithoutTheResultsFileWhenItCannotBeCreated) {
    ScratchDir dir;
    writeYuv(dir.file("clip.yuv"), 16, 16, flatFrames(16, 16, {7, 7}));
    // A directory of that name cannot be opened for writing, whoever runs the test.
    std::filesystem::create_directory(dir.file("metricsResultsCSV.txt"));
    RunResult run = runNrvqa(dir, {"clip.yuv", "16", "16"});
    EXPECT_EQ(run.status, 0);
    const std::string expectedStart =
        startMessages("clip.yuv", 16, 16, "25.00", 2, 0) + consoleHeader + "\n\n Could not create a log file\n\n";
    ASSERT_EQ(run.out.substr(0, expectedStart.size()), expectedStart);
    EXPECT_EQ(consoleRows(run.out).size(), 2u);
    EXPECT_EQ(run.out.substr(run.out.size() - closing.size()), closing);
}

TEST(Driver, RefusesSizesAndStartFramesThatDescribeNoFrame) {
    ScratchDir dir;
    writeYuv(dir.file("clip.yuv"), 16, 16, flatFrames(16, 16, {7}));
    struct Case {
        std::vector<std::string> args;
        std::string named;
    };
    const std::vector<Case> cases = {
        {{"clip.yuv", "0", "16"}, "\"0\""},
        {{"clip.yuv", "-16", "16"}, "\"-16\""},
        {{"clip.yuv", "abc", "16"}, "\"abc\""},
        {{"clip.yuv", "16", "0"}, "\"0\""},
        {{"clip.yuv", "16", "x16"}, "\"x16\""},
        {{"clip.yuv", "40000", "20000"}, "40000 x 20000"},
        {{"clip.yuv", "16", "16", "25", "1", "-1"}, "\"-1\""},
    };
    for (const Case& c : cases) {
        RunResult run = runNrvqa(dir, c.args);
        EXPECT_EQ(run.status, 2) << c.args[1] << " " << c.args[2];
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_EQ(splitLines(run.err).size(), 1u) << run.err;
    }
}

TEST(Driver, StopsAtTheEndOfTheInputWithAWarning) {
    ScratchDir dir;
    writeYuv(dir.file("clip.yuv"), 16, 16, flatFrames(16, 16, {1, 2, 3}));
    struct Case {
        std::vector<std::string> args;
        size_t rows;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {{"clip.yuv", "16", "16", "25", "5"}, 3, "3 of 5 requested frames analysed"},
        {{"clip.yuv", "16", "16", "25", "4", "2"}, 1, "1 of 4 requested frames analysed"},
    };
    for (const Case& c : cases) {
        RunResult run = runNrvqa(dir, c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(consoleRows(run.out).size(), c.rows);
        EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
        EXPECT_EQ(splitLines(run.err).size(), 1u);
        EXPECT_EQ(run.out.substr(run.out.size() - closing.size()), closing);
        EXPECT_EQ(splitLines(readWholeFile(dir.file("metricsResultsCSV.txt"))).size(), c.rows + 1);
    }
    // Past the end no frame is analysed at all: that is a failure, and the run does not end normally;
    // the results of the run before stay.
    const std::string earlier = readWholeFile(dir.file("metricsResultsCSV.txt"));
    RunResult past = runNrvqa(dir, {"clip.yuv", "16", "16", "25", "2", "7"});
    EXPECT_EQ(past.status, 3);
    EXPECT_EQ(consoleRows(past.out).size(), 0u);
    EXPECT_EQ(past.err, "nrvqa: no frame analysed: the input ends before frame 7\n");
    EXPECT_EQ(past.out.find("File stream closed"), std::string::npos);
    EXPECT_EQ(readWholeFile(dir.file("metricsResultsCSV.txt")), earlier);

    // A frame whose luma is whole but whose chroma is cut short is not analysed either: the file
    // is cut there, as its bytes on a pipe are.
    truncateFile(dir.file("clip.yuv"), 2 * 384 + 256 + 10);
    RunResult run = runNrvqa(dir, {"clip.yuv", "16", "16", "25", "3"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(consoleRows(run.out).size(), 2u);
    EXPECT_NE(run.err.find("the last 266 bytes are left out"), std::string::npos) << run.err;
}

TEST(Driver, DirectoryIsRefusedAsAnInputThatCannotBeOpened) {
    ScratchDir dir;
    // A directory opens for reading, but it holds no frames: it is refused before anything is read.
    std::filesystem::create_directory(dir.file("folder.yuv"));
    RunResult run = runNrvqa(dir, {"folder.yuv", "16", "16", "25", "2"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "Error opening file.\n\n: Is a directory\n");
    EXPECT_EQ(run.out, "");
}

TEST(Driver, ResourceExhaustionEndsTheRunWithAMessage) {
    if (!sanitizer.empty()) {
        GTEST_SKIP() << "An address-space limit stops a program built with " << sanitizer << " before it starts";
    }
    ScratchDir dir;
    writeYuv(dir.file("clip.yuv"), 64, 64, flatFrames(64, 64, {1, 2}));
    // 40 MB of address space holds the program but not the stacks of twelve worker threads, which
    // the reference engine starts for every frame. The fast engine works with the threads it gets.
    RunResult threads = runNrvqa(dir, {"--engine=reference", "clip.yuv", "64", "64"}, 40u << 20);
    EXPECT_EQ(threads.status, 255);
    EXPECT_EQ(threads.err, "Cannot start the worker threads for frame 0\n");
    EXPECT_EQ(consoleRows(threads.out).size(), 0u);
    EXPECT_EQ(threads.out.find("File stream closed"), std::string::npos);

    // Two 400-megapixel frame buffers do not fit in 200 MB. The clip holds one whole frame of that
    // size (sparse: it takes no room on the disk), since a file shorter than a frame is refused.
    writeYuv(dir.file("huge.yuv"), 64, 64, flatFrames(64, 64, {1}));
    truncateFile(dir.file("huge.yuv"), 600000000);
    for (const std::string engine : {"--engine=reference", "--engine=fast"}) {
        RunResult memory = runNrvqa(dir, {engine, "huge.yuv", "20000", "20000", "25", "1"}, 200u << 20);
        EXPECT_EQ(memory.status, 255) << engine;
        EXPECT_NE(memory.err.find("Out of memory"), std::string::npos) << memory.err;
        EXPECT_EQ(splitLines(memory.err).size(), 1u) << memory.err;
        EXPECT_EQ(consoleRows(memory.out).size(), 0u);
    }
}
