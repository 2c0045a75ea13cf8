// Every input form through the built analyzer: the results file and the console rows are those of
// the same frames read from a raw file, and the header line says what is known of the count.
#include <gtest/gtest.h>

#include <filesystem>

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
// run: the rows of the whole frames before the damage stay; a header that is no frame header
// fails the run, a cut input is a warning (its status says truncated).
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
        {"head -c $((3 * FRAME + 1000)) clip.yuv | \"$NRVQA\" -q - 352 288", 0, 3,
         "Warning: -: the input ends inside frame 3 (1000 of its"},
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
        {{"both.mp4", "--stream", "v:1"}, 3,
         "nrvqa: both.mp4: there is no video stream v:1 (it has 1 video stream, numbered from 0)"},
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

// With one of FFmpeg's libraries that cannot be loaded (the loader's test hook), an input that
// begins with a container's signature is refused, a size given or not, with the library and the
// loader's reason; input without a signature is still read as raw frames, and Y4M as Y4M.
TEST(CommandLineReports, ContainersAreNeverReadAsRawWithoutFfmpegsLibraries) {
    ScratchDir dir;
    const std::string raw = writeSampleClip(dir);
    writeBytes(dir.file("clip.y4m"), y4mOf(readWholeFile(raw), false, false));
    writeBytes(dir.file("clip.bin"), readWholeFile(raw));
    struct Case {
        const char* file;
        std::vector<std::string> encoding;  // ffmpeg's output options; none: the file is there
        const char* kind;                   // what its first bytes are; null: no container
        const char* library = "avcodec";    // the one that cannot be loaded
        bool size = true;                   // 352 288 given
        int status = 3;
        size_t rows = 0;
    };
    const Case cases[] = {
        {"clip.mkv", {"-c:v", "ffv1"}, "a Matroska or WebM file"},
        {"clip.mkv", {}, "a Matroska or WebM file", "swscale", false, 3},
        {"clip.webm", {"-c:v", "libvpx"}, "a Matroska or WebM file", "avformat"},
        {"clip.mp4", {"-c:v", "mpeg4"}, "an MP4 or QuickTime file"},
        {"clip.mov", {"-c:v", "mpeg4"}, "an MP4 or QuickTime file", "avutil"},
        {"clip.ts", {"-c:v", "mpeg2video"}, "an MPEG transport stream"},
        {"clip.m2ts", {"-c:v", "mpeg2video", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}, "an MPEG transport stream"},
        {"clip.mpg", {"-c:v", "mpeg2video"}, "an MPEG program stream"},
        {"clip.m2v", {"-c:v", "mpeg2video"}, "an MPEG-1 or MPEG-2 video stream"},
        {"clip.avi", {"-c:v", "mpeg4"}, "an AVI file"},
        {"clip.flv", {"-c:v", "flv"}, "an FLV file"},
        {"clip.ogv", {"-c:v", "libtheora"}, "an Ogg file"},
        {"clip.mxf", {"-c:v", "mpeg2video", "-s", "720x576"}, "an MXF file"},
        {"clip.asf", {"-c:v", "wmv2"}, "an ASF (WMV) file"},
        {"clip.nut", {"-c:v", "ffv1"}, "a NUT file"},
        {"clip.ivf", {"-c:v", "libvpx"}, "an IVF file"},
        {"clip.rm", {"-c:v", "rv20"}, "a RealMedia file"},
        {"clip.gif", {}, "a GIF image"},
        {"clip.png", {"-frames:v", "1"}, "a PNG image"},
        {"clip.bin", {}, nullptr, "avcodec", true, 0, 40},
        {"clip.bin", {}, nullptr, "avcodec", false, 255},
        {"clip.y4m", {}, nullptr, "avcodec", false, 0, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.size ? " 352 288" : "") + ", lib" + c.library + " unloadable");
        if (!std::filesystem::exists(dir.file(c.file))) {
            std::vector<std::string> args = rawClipInput(raw);
            args.insert(args.end(), {"-frames:v", "3"});
            args.insert(args.end(), c.encoding.begin(), c.encoding.end());
            args.push_back(dir.file(c.file));
            std::string log;
            ASSERT_TRUE(ffmpeg(dir, args, &log)) << log;
        }
        std::filesystem::remove(dir.file("metricsResultsCSV.txt"));
        std::vector<std::string> args = {std::string("NRVQA_TEST_UNLOADABLE_FFMPEG=") + c.library, NRVQA_BINARY, c.file};
        if (c.size) {
            args.insert(args.end(), {"352", "288"});
        }
        const RunResult run = runProgram("/usr/bin/env", dir.path.string(), args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(consoleRows(run.out).size(), c.rows);
        EXPECT_EQ(splitLines(readWholeFile(dir.file("metricsResultsCSV.txt"))).size(), c.rows + (c.rows > 0));
        const std::string why = nrvqa::containersSupported()
                                    ? std::string("FFmpeg's library lib") + c.library + " cannot be loaded (lib" +
                                          c.library + ".so."
                                    : std::string("this build reads no containers");
        if (c.kind != nullptr) {
            EXPECT_EQ(run.err.rfind(std::string("nrvqa: ") + c.file + ": its first bytes are those of " + c.kind +
                                        ", but " + why,
                                    0),
                      0u)
                << run.err;
            EXPECT_NE(run.err.find(": cannot open shared object file: No such file or directory)\n"), std::string::npos)
                << run.err;
        } else if (c.rows == 0) {
            EXPECT_EQ(run.err.rfind(std::string("nrvqa: ") + c.file + ": not a Y4M stream, and " + why, 0), 0u)
                << run.err;
        } else {
            EXPECT_EQ(run.err, "") << run.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, CommandLine, testing::ValuesIn(commandLineForms),
                         [](const testing::TestParamInfo<CommandLineForm>& info) { return std::string(info.param.name); });

}  // namespace
