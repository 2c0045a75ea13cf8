// Every input form through the built analyzer: the results file and the console rows are those of
// the same frames read from a raw file, and the header line says what is known of the count.
#include <gtest/gtest.h>

#include "sourceFixtures.h"

namespace {

struct CommandLineForm {
    const char* name;
    const char* command;      // a shell command run in the clip's directory; $NRVQA is the analyzer
    const char* frameCount;   // what the header line gives as the Number of Frames
    bool container;           // needs FFmpeg in the build
};

void PrintTo(const CommandLineForm& form, std::ostream* out) { *out << form.name; }

const CommandLineForm commandLineForms[] = {
    {"StandardInput", "cat clip.yuv | \"$NRVQA\" - 352 288", "unknown", false},
    {"DevStdinWithFrameCount", "cat clip.yuv | \"$NRVQA\" /dev/stdin 352 288 25 40", "40", false},
    {"Y4mFile", "\"$NRVQA\" clip.y4m", "40", false},
    {"Y4mOnStandardInput", "\"$NRVQA\" - < clip.y4m", "40", false},
    {"Y4mThroughAPipe", "cat clip.y4m | \"$NRVQA\" -", "unknown", false},
    {"Mkv", "\"$NRVQA\" clip.mkv", "unknown", true},
    {"FfmpegPipedIntoTheAnalyzer", "ffmpeg -loglevel error -nostdin -i clip.mkv -f yuv4mpegpipe - | \"$NRVQA\" -",
     "unknown", true},
};

class CommandLine : public testing::TestWithParam<CommandLineForm> {};

// The console and results-file rows of a run in `dir`, which must succeed; the header line too.
struct Outputs {
    std::vector<std::string> console;
    std::string resultsFile;
    std::string header;
};

Outputs runShell(const ScratchDir& dir, const std::string& command) {
    const std::string script = "NRVQA='" + std::string(NRVQA_BINARY) + "'; " + command;
    const RunResult run = runProgram("/bin/sh", dir.path.string(), {"-c", script});
    EXPECT_EQ(run.status, 0) << command << "\n" << run.err;
    Outputs outputs;
    outputs.console = consoleRows(run.out);
    outputs.resultsFile = readWholeFile(dir.file("metricsResultsCSV.txt"));
    for (const std::string& line : splitLines(run.out)) {
        if (line.rfind("Width = ", 0) == 0) {
            outputs.header = line;
        }
    }
    return outputs;
}

TEST_P(CommandLine, GivesTheRowsOfTheRawFile) {
    const CommandLineForm& form = GetParam();
    if (form.container && !nrvqa::containersSupported()) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    ScratchDir dir;
    writeSampleClip(dir);
    writeBytes(dir.file("clip.y4m"), y4mOf(readWholeFile(dir.file("clip.yuv")), false, false));
    if (form.container) {
        std::vector<std::string> args = rawClipInput(dir.file("clip.yuv"));
        args.insert(args.end(), {"-c:v", "ffv1", dir.file("clip.mkv")});
        std::string log;
        ASSERT_TRUE(ffmpeg(dir, args, &log)) << log;
    }
    const Outputs raw = runShell(dir, "\"$NRVQA\" clip.yuv 352 288");
    ASSERT_EQ(raw.console.size(), 40u);
    const Outputs other = runShell(dir, form.command);
    EXPECT_EQ(other.console, raw.console);
    EXPECT_EQ(other.resultsFile, raw.resultsFile);
    EXPECT_EQ(other.header, "Width = 352, Height = 288, FPS = 25.00, Number of Frames = " +
                                std::string(form.frameCount) + ", Start Frame = 0");
}

// What the analyzer tells about its input on standard error, and how a damaged input ends the
// run: the rows of the whole frames before the damage stay, and the status says it failed.
TEST(CommandLineReports, InputProblemsOnStandardErrorWithTheirStatus) {
    ScratchDir dir;
    writeSampleClip(dir);
    std::string y4m = y4mOf(readWholeFile(dir.file("clip.yuv")), false, false);
    writeBytes(dir.file("clip.y4m"), y4m);
    size_t at = y4m.find("FRAME");
    at = y4m.find("FRAME", at + 1);
    at = y4m.find("FRAME", at + 1);
    y4m[at + 4] = 'X';  // the header of frame 2
    writeBytes(dir.file("bad.y4m"), y4m);
    const std::string frame = std::to_string(clipLuma * 3 / 2);
    struct Case {
        const char* command;
        int status;
        size_t rows;        // in the results file
        const char* error;  // the first line on standard error begins so
    };
    const Case cases[] = {
        {"\"$NRVQA\" -q -v clip.y4m", 0, 40, "clip.y4m: y4m, yuv420p, 352 x 288, 25 fps"},
        {"\"$NRVQA\" -q -v clip.yuv 352 288", 0, 40, "clip.yuv: raw, yuv420p, 352 x 288"},
        {"head -c $((3 * FRAME + 1000)) clip.yuv | \"$NRVQA\" -q - 352 288", 3, 3,
         "nrvqa: -: the input ends inside frame 3 (1000 of its"},
        {"\"$NRVQA\" -q bad.y4m", 3, 2, "nrvqa: bad.y4m: frame 2: no \"FRAME\" header"},
    };
    for (const Case& c : cases) {
        const std::string script = "NRVQA='" + std::string(NRVQA_BINARY) + "'; FRAME=" + frame + "; " + c.command;
        const RunResult run = runProgram("/bin/sh", dir.path.string(), {"-c", script});
        EXPECT_EQ(run.status, c.status) << c.command << "\n" << run.err;
        EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << c.command << "\n" << run.err;
        EXPECT_EQ(splitLines(readWholeFile(dir.file("metricsResultsCSV.txt"))).size(), c.rows + 1) << c.command;
    }
}

// An input named alone that cannot be opened or holds no video says so in one line on standard
// error; standard output carries nothing it was not asked for, with -q or a machine-readable
// output on it as much as with the console table. Only too few arguments for raw frames still
// give the usage text.
TEST(CommandLineReports, AnInputThatCannotBeOpenedLeavesStandardOutputAlone) {
    ScratchDir dir;
    std::string log;
    ASSERT_TRUE(ffmpeg(dir, {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=8000", "-t", "1", "-c:v", "mpeg4", "-c:a", "aac",
                             "both.mp4"},
                       &log))
        << log;
    ASSERT_TRUE(ffmpeg(dir, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t", "1", "audio.m4a"}, &log))
        << log;
    const std::string mp4 = readWholeFile(dir.file("both.mp4"));
    writeBytes(dir.file("nomoov.mp4"), mp4.substr(0, mp4.find("moov") - 4));  // cut before its index
    writeBytes(dir.file("empty.mp4"), "");
    std::filesystem::create_directory(dir.file("folder"));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* error;  // the one line on standard error begins so
    };
    const Case cases[] = {
        {{"missing.mp4"}, 255, "nrvqa: missing.mp4: "},
        {{"folder"}, 255, "nrvqa: folder: "},
        {{"empty.mp4"}, 3, "nrvqa: empty.mp4: "},
        {{"audio.m4a"}, 3, "nrvqa: audio.m4a: "},
        {{"nomoov.mp4"}, 3, "nrvqa: nomoov.mp4: "},
        {{"both.mp4", "--stream", "1"}, 3, "nrvqa: both.mp4: "},
        {{"both.mp4", "other.mp4"}, 2, "nrvqa: one input is analysed; 'other.mp4' was given too; nrvqa-batch takes many"},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string> extra :
             {std::vector<std::string>{}, std::vector<std::string>{"-q"}, std::vector<std::string>{"--csv", "-"}}) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), extra.begin(), extra.end());
            std::string line;
            for (const std::string& arg : args) {
                line += arg + " ";
            }
            SCOPED_TRACE(line);
            const RunResult run = runNrvqa(dir, args);
            EXPECT_EQ(run.status, c.status);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(splitLines(run.err).size(), 1u) << run.err;
            EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
        }
    }
    // Raw frames without their size: too few arguments, as ever.
    writeSampleClip(dir);
    const RunResult raw = runNrvqa(dir, {"clip.yuv"});
    EXPECT_EQ(raw.status, 255);
    EXPECT_EQ(raw.out.rfind("Not enough parameters\n\nUsage : ", 0), 0u) << raw.out;
}

INSTANTIATE_TEST_SUITE_P(Sources, CommandLine, testing::ValuesIn(commandLineForms),
                         [](const testing::TestParamInfo<CommandLineForm>& info) { return std::string(info.param.name); });

}  // namespace
