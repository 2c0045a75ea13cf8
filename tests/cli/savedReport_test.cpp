// nrvqa-report on crafted saved streams: the exit status and the one line that names the refused
// line and why, or a page of the rows it took; and its help.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "runAnalyzer.h"

namespace {

// A row as --json writes it, with a few of its columns: the report makes do with fewer.
std::string row(const std::string& frame, const std::string& time, const std::string& slice = "1.5") {
    return R"({"type":"frame","frame":)" + frame + R"(,"time_s":)" + time + R"(,"blur":2,"slice":)" + slice + "}\n";
}

// Rows of frames 0 to 3 at 25 frames per second; slice infinite from frame 3 on, which a gap after
// it stretches into a run of infinite values over every frame skipped.
const std::string start = row("0", "0") + row("1", "0.04") + row("2", "0.08") + row("3", "0.12", R"("inf")");

TEST(SavedReport, RefusesWhatItCannotChartNamingTheLine) {
    struct Case {
        const char* what;
        std::string stream;
        int status;
        std::string message;  // standard error, the name of the input and a line end left out
        std::string shown;    // a text the page holds, when made
    };
    const std::string increase = ": the frames of the rows must increase";
    const std::string range = "the frame of a row must be a whole number from 0 to 9007199254740991, ";
    const std::string notEvent =
        "not an event: it needs a kind, start_frame and end_frame as whole numbers from 0 in order, a severity of "
        "warning or error, and start_s, end_s and peak";
    const std::string padding(1 << 20, ' ');
    const std::vector<Case> cases = {
        {"frames in reverse order", row("5", "0.2") + row("3", "0.12"), 1, ":2: frame 3 after frame 5" + increase, ""},
        {"a frame given twice", start + row("3", "0.12"), 1, ":5: frame 3 after frame 3" + increase, ""},
        {"a negative frame", row("0", "0") + row("-3", "0"), 1, ":2: " + range + "not -3", ""},
        {"a frame of 10^18", start + row("1000000000000000000", "4e16", R"("inf")"), 1,
         ":5: " + range + "not 1000000000000000000", ""},
        {"a frame past the signed range", row("18446744073709551615", "1"), 1,
         ":1: " + range + "not 18446744073709551615", ""},
        {"a frame that is not whole", row("1.5", "0.06"), 1, ":1: " + range + "not 1.5", ""},
        {"a row without a frame", R"({"type":"frame","time_s":0})" "\n", 1, ":1: " + range + "and this row has none",
         ""},
        {"a type that is not a string", start + R"({"type":5})" "\n", 1, ":5: its type is 5, not a string", ""},
        {"an event without its fields", start + R"({"type":"event","kind":"freeze"})" "\n", 1, ":5: " + notEvent, ""},
        {"an event that ends before it starts",
         start + R"({"type":"event","kind":"blur","start_frame":3,"end_frame":2,"start_s":0.12,"end_s":0.12,)"
                 R"("severity":"error","peak":9})" "\n",
         1, ":5: " + notEvent, ""},
        {"a time that makes no rate", row("0", "0") + row("1", "0"), 1,
         ":2: frame 1 at time_s 0 makes a frame rate of inf, not one from 1e-06 to 1e+09 frames per second", ""},
        {"a line longer than 1 MiB", start + R"({"type":"frame","frame":4,"note":")" + padding + "\"}\n", 1,
         ":5: longer than 1048576 bytes, which no row or event takes", ""},
        // What the reader takes.
        {"a summary longer than 1 MiB", start + R"({"type":"summary","freezing":")" + padding + "\"}\n", 0, "",
         R"x(["frames","4 (0 to 3)"])x"},
        {"a gap", start + row("1000", "40", R"("inf")"), 0, "", R"x(["frames","5 (0 to 1000)"])x"},
        {"a gap to the last frame charted", start + row("9007199254740991", "360287970189639.64", R"("inf")"), 0, "",
         R"x(["frames","5 (0 to 9007199254740991)"])x"},
        {"rows without times", R"({"frame":7,"blur":2})" "\n" R"({"frame":9})" "\n", 0, "",
         R"x(["frame rate","25 frames per second"])x"},
        {"objects of no use to the report", R"({"note":"x"})" "\n" R"({"type":"header"})" "\n" + start, 0, "",
         R"x(["frames","4 (0 to 3)"])x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::ofstream(dir.file("saved.jsonl"), std::ios::binary) << c.stream;
        const RunResult run = runProgram(NRVQA_REPORT_BINARY, dir.path.string(), {"saved.jsonl", "report.html"});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.message.empty() ? "" : "saved.jsonl" + c.message + "\n");
        const std::string page = readWholeFile(dir.file("report.html"));
        if (c.shown.empty()) {
            EXPECT_EQ(page, "");
        } else {
            EXPECT_NE(page.find(c.shown), std::string::npos);
        }
    }
}

TEST(SavedReport, HelpOnStandardOutputAndUsageErrors) {
    ScratchDir dir;
    const RunResult help = runProgram(NRVQA_REPORT_BINARY, dir.path.string(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: nrvqa-report SAVED.jsonl REPORT.html [PROFILE.toml]\n", 0), 0u);
    EXPECT_EQ(help.err, "");
    const RunResult wrong = runProgram(NRVQA_REPORT_BINARY, dir.path.string(), {"saved.jsonl"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "usage: nrvqa-report SAVED.jsonl REPORT.html [PROFILE.toml]\n");
}

}  // namespace
