// The command line through the built binary: option order, --, refusals of unknown options and bad
// values (status, the one line that names the argument, and a results file left untouched), help,
// version, and the install rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "runAnalyzer.h"

namespace {

// Stands for the output of an earlier run. Finding this exact text again after a run shows that
// the file was neither truncated nor rewritten.
const std::string previousResults = "rows of an earlier run\n";
// Ends the messages of arguments refused with status 2.
const char* const hint = " (see nrvqa --help)";

// Six 32 x 32 frames of values 1, 2, 3, 5, 8, 13.
void writeClip(const std::string& path) {
    // Only the 1024 brightness values of each frame are given here. The file still comes to 9216
    // bytes, six yuv420p frames of 32 * 32 * 3 / 2 = 1536 bytes, a size that the cases below rely
    // on.
    std::vector<std::vector<uint8_t>> frames;
    for (uint8_t value : {1, 2, 3, 5, 8, 13}) {
        // Builds a vector of 1024 equal bytes in place: the first argument is the count, the
        // second the value.
        frames.emplace_back(32 * 32, value);
    }
    writeYuv(path, 32, 32, frames);
}

// Without a line end, find gives npos and substr returns the whole text, so empty output yields
// "", which is what a case without a message expects.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

// Runs the binary once per table row, all in one directory, and after each run checks the status,
// both output streams and the files that must have survived. A new case may use the files set up
// here, but must not change clip.yuv or results.txt, because later rows depend on them.
TEST(CommandLine, ReadsEveryArgumentWholeAndRefusesWhatItCannotUse) {
    ScratchDir dir;
    writeClip(dir.file("clip.yuv"));
    // The leading dash makes this name look like an option, so it can only be passed after --.
    writeClip(dir.file("-odd.yuv"));
    // Has to exist for ./sub/../shared.txt to resolve to the same place as shared.txt.
    std::filesystem::create_directory(dir.file("sub"));
    {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the link is made and before the first run.
        std::ofstream(dir.file("results.txt")) << previousResults;
    }
    // A second name for the same inode. Comparing paths, even normalised ones, cannot tell that
    // hard.txt and results.txt are one file, so the case that uses both needs a comparison of the
    // files themselves.
    std::filesystem::create_hard_link(dir.file("results.txt"), dir.file("hard.txt"));
    struct Case {
        std::vector<std::string> args;
        // In the table, 2 stands for refused arguments, 3 for an input that yields no frame to
        // analyse, 4 for an output that cannot be created, and 255 for too few arguments or an
        // input that cannot be opened. A warning alone, as for the odd frame size, leaves the
        // status at 0.
        int status;
        std::string message;  // the first line on standard error, "" for none
        int resultRows;       // rows of the results file afterwards; -1: left as it was
        std::string shown;    // a text standard output holds, "" for any
    };
    // These endings start with the quote that closes the refused value, so a case writes the
    // message up to and including the value and appends the ending and the hint. Width and height
    // share this one. The refused 4294967328 is 2^32 + 32: cut to 32 bits it would pass as a width
    // of 32.
    const std::string width = "\": it must be a whole number from 1 to 715827882";
    // Both limits are themselves accepted: 0.001 runs and is shown as 0.00 with two decimals, and
    // 1000000/1 runs too. The limits apply to the quotient of a fraction, so 1/1001, about
    // 0.000999, is refused although both of its parts are ordinary numbers.
    const std::string fps = "\": it must be a number from 0.001 to 1000000, such as 25, 29.97 or 30000/1001";
    // Zero means no limit: with 0 frames from start frame 1, the six-frame clip gives 5 rows.
    const std::string frames = "\": it must be a whole number, 0 (until the input ends) or more";
    // The start frame has no upper limit of its own in this text, but it is checked together with
    // the count: start 9223372036854775807, the largest signed 64-bit value, with 2 frames is
    // refused, and the message then names the number of frames.
    const std::string start = "\": it must be a whole number, 0 or more";
    // Extends the start frame's wording, so a change to that text changes the expected stream
    // messages as well.
    const std::string stream = start + ", or v:N for the Nth video stream";
    // Row counts follow from the 9216 bytes of the clip. As yuv420p10 a frame takes 3072 bytes,
    // which leaves 3 frames. At 31 x 32 a frame is taken as 31 * 32 * 3 / 2 = 1488 bytes, so 6
    // whole frames fit and the rest is left over; rounded-up chroma planes would make it 992 + 2 *
    // 16 * 16 = 1504. Starting at frame 4 leaves frames 4 and 5, hence 2 rows.
    const std::vector<Case> cases = {
        // Options and positional arguments in any order; -- ends the options.
        {{"clip.yuv", "32", "32"}, 0, "", 6, "FPS = 25.00, Number of Frames = 6, Start Frame = 0"},
        {{"--fps", "30", "clip.yuv", "32", "32"}, 0, "", 6, "FPS = 30.00"},
        {{"clip.yuv", "--frames", "2", "32", "32"}, 0, "", 2, "Number of Frames = 2"},
        {{"clip.yuv", "32", "32", "--start=4"}, 0, "", 2, "Number of Frames = 2, Start Frame = 4"},
        {{"-s", "32x32", "clip.yuv", "--fps", "30000/1001"}, 0, "", 6, "FPS = 29.97"},
        {{"--width", "32", "clip.yuv", "--height=32", "--engine=reference", "--frames", "3"}, 0, "", 3, ""},
        {{"--threads", "2", "--cpu", "scalar", "clip.yuv", "32", "32", "25", "0", "1"}, 0, "", 5, "Start Frame = 1"},
        {{"--", "-odd.yuv", "32", "32"}, 0, "", 6, "Video file -odd.yuv opened successfully!"},
        {{"clip.yuv", "32", "32", "--no-results"}, 0, "", -1, ""},
        // Start and frame counts are 64-bit: far frames are not wrapped round to near ones.
        {{"clip.yuv", "32", "32", "25", "1000", "2147483000"}, 3,
         "nrvqa: no frame analysed: the input ends before frame 2147483000", -1, ""},
        // A run that ends before its first frame leaves an earlier run's results file as it was.
        {{"missing.yuv", "32", "32"}, 255, "Error opening file.", -1, ""},
        {{"clip.yuv", "32", "32", "--csv", "nodir/out.csv"}, 4,
         "nrvqa: cannot create the CSV output nodir/out.csv: No such file or directory", -1, ""},
        // Sizes by name, as video tools take them: cif is 352 x 288, more than the file holds.
        {{"clip.yuv", "-s", "cif"}, 3,
         "nrvqa: clip.yuv: the file holds 9216 bytes, less than one 152064-byte frame of 352 x 288 yuv420p", -1, ""},
        // Unknown options and missing values.
        {{"clip.yuv", "32", "32", "--bogus"}, 2, std::string("nrvqa: unknown option \"--bogus\"") + hint, -1, ""},
        {{"-x", "clip.yuv", "32", "32"}, 2, std::string("nrvqa: unknown option \"-x\"") + hint, -1, ""},
        {{"clip.yuv", "32", "32", "--csv"}, 2, std::string("nrvqa: option --csv needs a value") + hint, -1, ""},
        {{"clip.yuv", "--fps"}, 2, std::string("nrvqa: option --fps needs a value") + hint, -1, ""},
        {{"--csv=", "clip.yuv", "32", "32"}, 2, std::string("nrvqa: option --csv needs a value") + hint, -1, ""},
        // No output may empty the input.
        {{"clip.yuv", "32", "32", "--csv", "./clip.yuv"}, 2,
         std::string("nrvqa: the CSV output ./clip.yuv is the input itself") + hint, -1, ""},
        {{"clip.yuv", "32", "32", "--results", "clip.yuv"}, 2,
         std::string("nrvqa: the results file clip.yuv is the input itself") + hint, -1, ""},
        // Numbers that were once narrowed, cut short or read as 0.
        {{"clip.yuv", "1e3", "32"}, 2, "nrvqa: invalid width \"1e3" + width + hint, -1, ""},
        {{"clip.yuv", "4294967328", "32"}, 2, "nrvqa: invalid width \"4294967328" + width + hint, -1, ""},
        {{"clip.yuv", "32abc", "32"}, 2, "nrvqa: invalid width \"32abc" + width + hint, -1, ""},
        {{"clip.yuv", " 32", "32"}, 2, "nrvqa: invalid width \" 32" + width + hint, -1, ""},
        {{"clip.yuv", "32", ""}, 2, "nrvqa: invalid height \"" + width + hint, -1, ""},
        {{"clip.yuv", "32", "-32"}, 2, "nrvqa: invalid height \"-32" + width + hint, -1, ""},
        {{"clip.yuv", "40000", "20000"}, 2,
         std::string("nrvqa: invalid frame size \"40000 x 20000\": a frame of that size is too large") + hint, -1, ""},
        {{"clip.yuv", "32", "32", "0"}, 2, "nrvqa: invalid FPS \"0" + fps + hint, -1, ""},
        {{"clip.yuv", "32", "32", "-1"}, 2, "nrvqa: invalid FPS \"-1" + fps + hint, -1, ""},
        {{"clip.yuv", "32", "32", "abc"}, 2, "nrvqa: invalid FPS \"abc" + fps + hint, -1, ""},
        {{"clip.yuv", "32", "32", ""}, 2, "nrvqa: invalid FPS \"" + fps + hint, -1, ""},
        {{"clip.yuv", "32", "32", "nan"}, 2, "nrvqa: invalid FPS \"nan" + fps + hint, -1, ""},
        {{"clip.yuv", "32", "32", "inf"}, 2, "nrvqa: invalid FPS \"inf" + fps + hint, -1, ""},
        {{"clip.yuv", "32", "32", "--fps", "25/0"}, 2, "nrvqa: invalid FPS \"25/0" + fps + hint, -1, ""},
        // Rates that would make times infinite, or durations in frames pass any count.
        {{"clip.yuv", "32", "32", "--fps", "4.9e-324"}, 2, "nrvqa: invalid FPS \"4.9e-324" + fps + hint, -1, ""},
        {{"clip.yuv", "32", "32", "--fps", "0.0009"}, 2, "nrvqa: invalid FPS \"0.0009" + fps + hint, -1, ""},
        {{"clip.yuv", "32", "32", "--fps", "1/1001"}, 2, "nrvqa: invalid FPS \"1/1001" + fps + hint, -1, ""},
        {{"clip.yuv", "32", "32", "--fps", "1e300/1e-300"}, 2, "nrvqa: invalid FPS \"1e300/1e-300" + fps + hint, -1, ""},
        {{"clip.yuv", "32", "32", "1000001"}, 2, "nrvqa: invalid FPS \"1000001" + fps + hint, -1, ""},
        {{"clip.yuv", "32", "32", "0.001"}, 0, "", 6, "FPS = 0.00,"},
        {{"clip.yuv", "32", "32", "--fps", "1000000/1"}, 0, "", 6, "FPS = 1000000.00,"},
        {{"clip.yuv", "32", "32", "25", "-1"}, 2, "nrvqa: invalid number of frames \"-1" + frames + hint, -1, ""},
        {{"clip.yuv", "32", "32", "25", "abc"}, 2, "nrvqa: invalid number of frames \"abc" + frames + hint, -1, ""},
        {{"clip.yuv", "32", "32", "25", "1", "1.5"}, 2, "nrvqa: invalid start frame \"1.5" + start + hint, -1, ""},
        {{"clip.yuv", "32", "32", "--start", "-1"}, 2, "nrvqa: invalid start frame \"-1" + start + hint, -1, ""},
        {{"clip.yuv", "32", "32", "25", "2", "9223372036854775807"}, 2,
         std::string("nrvqa: invalid number of frames \"2\": from start frame 9223372036854775807 it passes the "
                     "largest frame number") +
             hint,
         -1, ""},
        {{"clip.yuv", "-s", "32by32"}, 2,
         std::string("nrvqa: invalid frame size \"32by32\": it must be WIDTHxHEIGHT, two whole numbers from 1 to "
                     "715827882, or a name such as cif or hd1080") +
             hint,
         -1, ""},
        // A misspelt option is named with the one it is close to; one dash where two belong.
        {{"clip.yuv", "32", "32", "--fsp", "25"}, 2,
         std::string("nrvqa: unknown option \"--fsp\"; did you mean --fps?") + hint, -1, ""},
        {{"clip.yuv", "32", "32", "-summary"}, 2,
         std::string("nrvqa: unknown option \"-summary\"; did you mean --summary?") + hint, -1, ""},
        {{"clip.yuv", "32", "32", "--threads", "many"}, 2,
         std::string("nrvqa: invalid number of threads \"many\": it must be a whole number from 1 to 1024, or 0 for "
                     "one per core") +
             hint,
         -1, ""},
        {{"clip.yuv", "32", "32", "--decoder-threads", "-1"}, 2,
         std::string("nrvqa: invalid number of decoder threads \"-1\": it must be a whole number from 1 to 1024, or 0 "
                     "for as many as the decoder chooses") +
             hint,
         -1, ""},
        {{"clip.yuv", "32", "32", "--engine", "slow"}, 2,
         std::string("nrvqa: invalid engine \"slow\": it must be fast or reference") + hint, -1, ""},
        {{"clip.yuv", "32", "32", "--stream", "-1"}, 2, "nrvqa: invalid stream \"-1" + stream + hint, -1, ""},
        {{"clip.yuv", "32", "32", "--stream", "v:"}, 2, "nrvqa: invalid stream \"v:" + stream + hint, -1, ""},
        {{"clip.yuv", "32", "32", "--stream", "a:0"}, 2, "nrvqa: invalid stream \"a:0" + stream + hint, -1, ""},
        // Raw layouts by FFmpeg's short names; an odd size says how frames with rounded-up chroma
        // planes are read.
        {{"clip.yuv", "32", "32", "--pix-fmt", "yuv420p10"}, 0, "", 3, "Number of Frames = 3,"},
        {{"clip.yuv", "32", "32", "--pix-fmt", "yuv420p-ceil"}, 0, "", 6, "Number of Frames = 6,"},
        {{"clip.yuv", "31", "32"}, 0,
         "Warning: clip.yuv: the frame size 31 x 32 is odd: each yuv420p frame is taken as W*H*3/2 = 1488 bytes; "
         "frames written with rounded-up chroma planes, as FFmpeg writes them, have 1504 bytes and are misread: "
         "--pix-fmt yuv420p-ceil reads those, and Y4M states its layout",
         6, "Number of Frames = 6,"},
        // Values given twice, or outputs that exclude each other.
        {{"clip.yuv", "32", "32", "--width", "32"}, 2,
         std::string("nrvqa: the width is given twice, as an argument and with --width") + hint, -1, ""},
        {{"clip.yuv", "32", "32", "25", "--fps", "25"}, 2,
         std::string("nrvqa: the FPS is given twice, as an argument and with --fps") + hint, -1, ""},
        {{"clip.yuv", "--width", "32"}, 2, std::string("nrvqa: the height is missing: give both the width and the height") + hint,
         -1, ""},
        {{"clip.yuv", "32", "32", "--results", "r.txt", "--no-results"}, 2,
         std::string("nrvqa: --results and --no-results exclude each other") + hint, -1, ""},
        {{"clip.yuv", "32", "32", "--csv", "-", "--json", "-"}, 2,
         std::string("nrvqa: standard output takes one output only, not both --csv - and --json -") + hint, -1, ""},
        // Two outputs on one file would mix their formats: told apart by name and by inode.
        {{"clip.yuv", "32", "32", "--csv", "shared.txt", "--json", "./sub/../shared.txt"}, 2,
         std::string("nrvqa: --csv shared.txt and --json ./sub/../shared.txt are one file: each output needs a file "
                     "of its own") +
             hint,
         -1, ""},
        {{"clip.yuv", "32", "32", "--events", "metricsResultsCSV.txt"}, 2,
         std::string("nrvqa: the results file metricsResultsCSV.txt and --events metricsResultsCSV.txt are one file: "
                     "each output needs a file of its own (--results PATH or --no-results moves the results file)") +
             hint,
         -1, ""},
        {{"clip.yuv", "32", "32", "--results", "results.txt", "--report", "hard.txt"}, 2,
         std::string("nrvqa: --results results.txt and --report hard.txt are one file: each output needs a file of "
                     "its own") +
             hint,
         -1, ""},
        // Help and version, whatever else is given, write nothing else.
        {{"clip.yuv", "32", "32", "--help"}, 0, "", -1, "Usage: nrvqa [OPTIONS] FILE"},
        {{"--version", "clip.yuv", "32", "32"}, 0, "", -1, "nrvqa "},
        {{"-version"}, 0, "", -1, "nrvqa "},
        // Too few arguments in the positional form.
        {{"clip.yuv", "32"}, 255, "", -1, "Not enough parameters\n\nUsage : "},
        {{}, 255, "", -1, "Not enough parameters\n\nUsage : "},
    };
    for (const Case& c : cases) {
        std::string line;
        // The brackets make empty arguments and stray spaces visible in a failure report, as in
        // "[clip.yuv] [ 32] [32] ".
        for (const std::string& arg : c.args) {
            line += "[" + arg + "] ";
        }
        SCOPED_TRACE(line);
        {
            // Written anew for each case, since a successful run replaces the default results
            // file. The block closes the stream before the program starts; otherwise the text
            // could still sit in the stream's buffer during the run.
            std::ofstream earlier(dir.file("metricsResultsCSV.txt"));
            earlier << previousResults;
        }
        const RunResult run = runNrvqa(dir, c.args);
        EXPECT_EQ(run.status, c.status);
        // Only the first line is compared here, so that runs which fail later, or only warn, may
        // print more after it.
        EXPECT_EQ(firstLine(run.err), c.message);
        // A refusal has to come before any other output: the message is the whole of standard
        // error, and not even a banner reaches standard output.
        if (c.status == 2) {
            EXPECT_EQ(run.err, c.message + "\n");
            EXPECT_EQ(run.out, "");
        }
        // An empty text is found at position 0, so cases that leave it empty pass with any output.
        EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
        // The clip must keep its full 9216 bytes, above all in the cases that name it as an
        // output: opening it for writing would have cut it to nothing.
        EXPECT_EQ(std::filesystem::file_size(dir.file("clip.yuv")), 6u * 32 * 32 * 3 / 2);
        // The two outputs that share this name must be refused before either is opened, so the
        // file never comes into being.
        EXPECT_FALSE(std::filesystem::exists(dir.file("shared.txt")));
        // Also covers hard.txt, which is the same file under another name.
        EXPECT_EQ(readWholeFile(dir.file("results.txt")), previousResults);
        const std::string results = readWholeFile(dir.file("metricsResultsCSV.txt"));
        // A negative count covers refused and failed runs, help and version, and the successful
        // run with --no-results: in each of them the earlier text must still be there.
        if (c.resultRows < 0) {
            EXPECT_EQ(results, previousResults);
        } else {
            // The extra line is the header. The cast keeps the comparison between unsigned values;
            // it is reached only with counts of 0 or more.
            EXPECT_EQ(splitLines(results).size(), static_cast<size_t>(c.resultRows) + 1) << results;
            // The console must show as many rows as the file, so a row lost from just one of the
            // two outputs is noticed.
            EXPECT_EQ(consoleRows(run.out).size(), static_cast<size_t>(c.resultRows));
        }
    }
}

// Raw video has no header to take a size from. Leaving out both numbers therefore gives the status
// and opening text of a call with too few arguments, plus a single line on standard error that
// mentions the width.
TEST(CommandLine, InputThatCannotTellItsSizeNeedsTheWidthAndHeight) {
    ScratchDir dir;
    writeClip(dir.file("clip.yuv"));
    const RunResult run = runNrvqa(dir, {"clip.yuv"});
    EXPECT_EQ(run.status, 255);
    // 23 characters are the 21 of the sentence and its two line ends; the usage text after them is
    // not compared.
    EXPECT_EQ(run.out.substr(0, 23), "Not enough parameters\n\n");
    ASSERT_EQ(splitLines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("width"), std::string::npos) << run.err;
    // No earlier results file is put in this directory, so finding one would mean that the run had
    // created it.
    EXPECT_FALSE(std::filesystem::exists(dir.file("metricsResultsCSV.txt")));
}

// The clip named in the arguments is never written here, so status 0 also shows that help is given
// without opening the input.
TEST(CommandLine, HelpListsEveryOptionAndTheExitStatuses) {
    ScratchDir dir;
    for (const std::string flag : {"--help", "-h"}) {
        // Help asked for among other arguments: it is all that happens.
        const RunResult help = runNrvqa(dir, {"clip.yuv", "32", "32", flag, "--csv", "out.csv"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(firstLine(help.out), "Usage: nrvqa [OPTIONS] FILE WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]");
        // Looks for plain substrings, so an option counts as listed wherever it stands in the
        // text. An option added to the program has to be added here to be covered.
        for (const char* option :
             {"--size", "--width", "--height", "--fps", "--frames", "--start", "--pix-fmt", "--stream",
              "--allow-playlists", "--verbose", "--results", "--no-results", "--csv", "--json", "--summary", "--quiet",
              "--progress", "--no-progress", "--engine", "--threads", "--cpu", "--help", "--version"}) {
            EXPECT_NE(help.out.find(option), std::string::npos) << option;
        }
        // The line end and indent in front and the space behind tie each number to the start of
        // its own line: "\n  1 " does not match the line for 130, nor a 1 inside a sentence.
        for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  4 ", "\n  130 ", "\n  141 ", "\n  255 "}) {
            EXPECT_NE(help.out.find(status), std::string::npos) << status;
        }
    }
    // Holds after both runs: neither out.csv nor the default results file was created.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// The version text reports the settings that the other arguments select, so those are still read
// and checked when --version is given.
TEST(CommandLine, VersionNamesTheEngineAndTheTargetInUse) {
    ScratchDir dir;
    const RunResult plain = runNrvqa(dir, {"--version"});
    EXPECT_EQ(plain.status, 0);
    // regex_match has to match the whole line, so anything after the three numbers, such as a
    // suffix, would fail.
    EXPECT_TRUE(std::regex_match(firstLine(plain.out), std::regex(R"(nrvqa [0-9]+\.[0-9]+\.[0-9]+)"))) << plain.out;
    EXPECT_NE(plain.out.find("\nengine: fast, one thread per core\n"), std::string::npos) << plain.out;
    // Which target is named by default may differ between machines, so only the label is checked;
    // the run below fixes the target with --cpu and can check its name.
    EXPECT_NE(plain.out.find("\nSIMD target: "), std::string::npos) << plain.out;

    const RunResult chosen = runNrvqa(dir, {"--version", "--engine=reference", "--cpu", "scalar"});
    EXPECT_EQ(chosen.status, 0);
    EXPECT_NE(chosen.out.find("\nengine: reference"), std::string::npos) << chosen.out;
    EXPECT_NE(chosen.out.find("\nSIMD target: scalar ("), std::string::npos) << chosen.out;

    // A bad value is refused even next to --version. The 33 characters compared end right after
    // the colon and space, which leaves the rest of the message open.
    const RunResult unknown = runNrvqa(dir, {"--version", "--cpu", "mmx"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err.substr(0, 33), "nrvqa: invalid CPU target \"mmx\": ") << unknown.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(CommandLine, VerboseDescribesTheInputOnStandardError) {
    ScratchDir dir;
    writeClip(dir.file("clip.yuv"));
    const RunResult run = runNrvqa(dir, {"-v", "clip.yuv", "32", "32"});
    EXPECT_EQ(run.status, 0);
    // Stops the test if the description is not exactly one line. The parts are then looked for
    // separately, so their order and the words between them may change.
    ASSERT_EQ(splitLines(run.err).size(), 1u) << run.err;
    for (const char* part : {"clip.yuv", "32 x 32", "6 frames"}) {
        EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
    }
}

// Installs from the build tree of the binary under test into an empty prefix, then checks the
// files and the text of the manual page. It needs cmake and groff on the search path, as both are
// started through the shell.
TEST(CommandLine, InstallPutsTheProgramAndItsManualPageInPlace) {
    ScratchDir prefix;
    // cmake --install expects the build directory, which is taken to be the one that holds the
    // binary. If the binary were built into a subdirectory, this would have to change.
    const std::string build = std::filesystem::path(NRVQA_BINARY).parent_path().string();
    // The quotes keep paths with spaces in one piece. Only standard output is dropped, so errors
    // from cmake still appear in the test log.
    const std::string install = "cmake --install '" + build + "' --prefix '" + prefix.path.string() + "' >/dev/null";
    // Fatal on failure, because the checks below would only report missing files.
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    EXPECT_TRUE(std::filesystem::exists(prefix.path / "bin" / "nrvqa"));
    const std::filesystem::path page = prefix.path / "share" / "man" / "man1" / "nrvqa.1";
    ASSERT_TRUE(std::filesystem::exists(page));
    // The page renders without a single complaint from the formatter.
    ScratchDir scratch;
    // -ww turns on all of groff's warnings and -z drops the formatted page, so what is left is the
    // complaints, caught in a file outside the prefix. A warning need not change groff's exit
    // status, which is why the file has to be empty as well.
    const std::string render = "groff -man -Tutf8 -ww -z '" + page.string() + "' 2>'" + scratch.file("warnings") + "'";
    EXPECT_EQ(std::system(render.c_str()), 0);
    EXPECT_EQ(readWholeFile(scratch.file("warnings")), "");
    const std::string page_text = readWholeFile(page.string());
    // This searches the page's source, not its rendered text, where the dashes of an option are
    // written as \-; a plain --csv in the source would not be found.
    for (const char* option : {"\\-\\-csv", "\\-\\-json", "\\-\\-summary", "EXIT STATUS"}) {
        EXPECT_NE(page_text.find(option), std::string::npos) << option;
    }
}
