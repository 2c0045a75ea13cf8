// The report of the demo clip opened in headless Chromium: the page loads without errors, draws
// one chart per indicator and one band per event, and a screenshot of it can be taken.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>

#include "engine/row.h"
#include "runAnalyzer.h"

namespace {

constexpr const char* chromium = "/usr/bin/chromium";

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

// Chromium with the switches that keep it from the network and from any state of its own.
RunResult runChromium(const ScratchDir& dir, std::vector<std::string> args) {
    std::vector<std::string> command = {"120", chromium, "--headless", "--disable-gpu", "--no-first-run",
                                        "--disable-background-networking", "--disable-component-update",
                                        "--disable-sync", "--disable-quic", "--enable-logging=stderr", "--v=0",
                                        "--user-data-dir=" + dir.file("chromium-profile")};
    if (geteuid() == 0) {
        command.push_back("--no-sandbox");  // Chromium refuses to run as root with its sandbox
    }
    command.insert(command.end(), args.begin(), args.end());
    return runProgram("/usr/bin/timeout", dir.path.string(), command);
}

// The report of the demo clip, from a run of the command line; the number of its events.
size_t writeDemoReport(const ScratchDir& dir, const std::string& path) {
    EXPECT_EQ(runProgram(NRVQA_SAMPLE_BINARY, dir.path.string(), {dir.file("sample.yuv")}).status, 0);
    const RunResult run =
        runNrvqa(dir, {"sample.yuv", "352", "288", "--report", path, "--events", "events.jsonl", "-q", "--no-results"});
    EXPECT_EQ(run.status, 0) << run.err;
    return splitLines(readWholeFile(dir.file("events.jsonl"))).size();
}

TEST(ReportInChromium, LoadsCleanlyWithAChartPerIndicatorAndABandPerEvent) {
    ScratchDir dir;
    if (access(chromium, X_OK) != 0) {
        GTEST_SKIP() << "Chromium is not installed at " << chromium << " (scripts/install-deps.sh installs it)";
    }
    std::ofstream(dir.file("probe.html")) << "<!DOCTYPE html><p id=probe>ready</p>";
    const RunResult probe = runChromium(dir, {"--dump-dom", "file://" + dir.file("probe.html")});
    if (probe.status != 0 || probe.out.find("ready") == std::string::npos) {
        GTEST_SKIP() << "Chromium cannot run here (status " << probe.status << "): "
                     << probe.err.substr(probe.err.size() > 600 ? probe.err.size() - 600 : 0);
    }

    const std::string page = dir.file("report.html");
    const size_t events = writeDemoReport(dir, page);
    ASSERT_EQ(events, 2u);  // the freeze and the black stretch of the demo clip

    const RunResult dom = runChromium(dir, {"--dump-dom", "file://" + page});
    ASSERT_EQ(dom.status, 0) << dom.err;
    // The page writes what went wrong into its error element; Chromium logs console messages.
    EXPECT_NE(dom.out.find("<pre id=\"errors\"></pre>"), std::string::npos)
        << dom.out.substr(dom.out.find("id=\"errors\""), 400);
    EXPECT_EQ(count(dom.err, ":CONSOLE("), 0u) << dom.err;
    EXPECT_EQ(count(dom.out, "<figure class=\"chart\""), nrvqa::metricCount);  // one per column
    EXPECT_EQ(count(dom.out, "class=\"band "), events);
    EXPECT_EQ(count(dom.out, "<img class=\"thumb\""), events);
    EXPECT_NE(dom.out.find("2 events: 0 errors, 2 warnings"), std::string::npos);
    EXPECT_NE(dom.out.find("00:00:00.640"), std::string::npos);  // the freeze starts at frame 16
    EXPECT_NE(dom.out.find("00:00:01.280"), std::string::npos);  // the black stretch ends with frame 31

    const std::string shot = dir.file("report.png");
    const RunResult screenshot =
        runChromium(dir, {"--window-size=1200,1600", "--hide-scrollbars", "--screenshot=" + shot, "file://" + page});
    ASSERT_EQ(screenshot.status, 0) << screenshot.err;
    const std::string png = readWholeFile(shot);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_GT(png.size(), 20000u);
}

}  // namespace
