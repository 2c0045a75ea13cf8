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

// Why Chromium cannot open a page here, or "" when it can.
std::string chromiumMissing(const ScratchDir& dir) {
    if (access(chromium, X_OK) != 0) {
        return std::string("Chromium is not installed at ") + chromium + " (scripts/install-deps.sh installs it)";
    }
    std::ofstream(dir.file("probe.html")) << "<!DOCTYPE html><p id=probe>ready</p>";
    const RunResult probe = runChromium(dir, {"--dump-dom", "file://" + dir.file("probe.html")});
    if (probe.status != 0 || probe.out.find("ready") == std::string::npos) {
        return "Chromium cannot run here (status " + std::to_string(probe.status) +
               "): " + probe.err.substr(probe.err.size() > 600 ? probe.err.size() - 600 : 0);
    }
    return "";
}

TEST(ReportInChromium, LoadsCleanlyWithAChartPerIndicatorAndABandPerEvent) {
    ScratchDir dir;
    if (const std::string why = chromiumMissing(dir); !why.empty()) {
        GTEST_SKIP() << why;
    }

    const std::string page = dir.file("report.html");
    const size_t events = writeDemoReport(dir, page);
    ASSERT_EQ(events, 2u);  // the freeze and the black stretch of the demo clip

    const RunResult dom = runChromium(dir, {"--dump-dom", "file://" + page});
    ASSERT_EQ(dom.status, 0) << dom.err;
    // The page writes what went wrong into its error element; Chromium logs console messages.
    EXPECT_NE(dom.out.find("<pre id=\"errors\"></pre>"), std::string::npos)
        << dom.out.substr(dom.out.find("id=\"errors\""), 400);
    EXPECT_EQ(count(dom.err, ":CONSOLE"), 0u) << dom.err;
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

// A saved run far from frame 0, whose frames differ by less than the precision of their times: the
// page still draws its axes and charts, and ends.
TEST(ReportInChromium, DrawsASavedRunFarFromTheStart) {
    ScratchDir dir;
    if (const std::string why = chromiumMissing(dir); !why.empty()) {
        GTEST_SKIP() << why;
    }
    std::ofstream saved(dir.file("saved.jsonl"));
    for (int64_t frame = (int64_t{1} << 53) - 4; frame < int64_t{1} << 53; ++frame) {
        saved << R"({"type":"frame","frame":)" << frame << R"(,"time_s":360287970189639.6,"blur":)" << frame % 3
              << R"(,"contrast":1e300})" << "\n";
    }
    saved.close();
    const RunResult report = runProgram(NRVQA_REPORT_BINARY, dir.path.string(), {"saved.jsonl", "report.html"});
    ASSERT_EQ(report.status, 0) << report.err;
    const RunResult dom = runChromium(dir, {"--dump-dom", "file://" + dir.file("report.html")});
    ASSERT_EQ(dom.status, 0) << dom.err;
    EXPECT_NE(dom.out.find("<pre id=\"errors\"></pre>"), std::string::npos)
        << dom.out.substr(dom.out.find("id=\"errors\""), 400);
    EXPECT_EQ(count(dom.err, ":CONSOLE"), 0u) << dom.err;
    EXPECT_EQ(count(dom.out, "<figure class=\"chart\""), nrvqa::metricCount);
}

// The clock labels of the page's time axes (the timeline's, then each chart's), in order.
std::vector<std::string> clockLabels(const std::string& dom) {
    std::vector<std::string> labels;
    const std::regex label(R"(<text[^>]*>([0-9]{2,}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?)</text>)");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), label); it != std::sregex_iterator(); ++it) {
        labels.push_back((*it)[1]);
    }
    return labels;
}

// The time axis at every length: round steps in one format, HH:MM:SS with decimals only for an
// input of a few seconds, and a tick at the end of the input.
TEST(ReportInChromium, TimeAxesStepRoundlyToTheEndOfTheInput) {
    ScratchDir dir;
    if (const std::string why = chromiumMissing(dir); !why.empty()) {
        GTEST_SKIP() << why;
    }
    struct Case {
        int64_t lastFrame;  // at 25 frames per second
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {74, {"00:00:00.0", "00:00:00.5", "00:00:01.0", "00:00:01.5", "00:00:02.0", "00:00:02.5", "00:00:03.0"}},
        {57, {"00:00:00.0", "00:00:00.5", "00:00:01.0", "00:00:01.5", "00:00:02.0", "00:00:02.3"}},
        {925, {"00:00:00", "00:00:05", "00:00:10", "00:00:15", "00:00:20", "00:00:25", "00:00:30", "00:00:37"}},
        {89999, {"00:00:00", "00:10:00", "00:20:00", "00:30:00", "00:40:00", "00:50:00", "01:00:00"}},
        {899999,
         {"00:00:00", "01:00:00", "02:00:00", "03:00:00", "04:00:00", "05:00:00", "06:00:00", "07:00:00", "08:00:00",
          "09:00:00", "10:00:00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("last frame " + std::to_string(c.lastFrame));
        // Rows may skip frames: the first two set the rate, the last the length.
        std::ofstream(dir.file("saved.jsonl"))
            << R"({"frame":0,"time_s":0,"blur":1})" << "\n" << R"({"frame":1,"time_s":0.04,"blur":2})" << "\n"
            << R"({"frame":)" << c.lastFrame << R"(,"time_s":)" << std::to_string(static_cast<double>(c.lastFrame) / 25)
            << R"(,"blur":3})" << "\n";
        const RunResult report = runProgram(NRVQA_REPORT_BINARY, dir.path.string(), {"saved.jsonl", "report.html"});
        ASSERT_EQ(report.status, 0) << report.err;
        const RunResult dom =
            runChromium(dir, {"--window-size=1200,900", "--hide-scrollbars", "--dump-dom", "file://" + dir.file("report.html")});
        ASSERT_EQ(dom.status, 0) << dom.err;
        EXPECT_NE(dom.out.find("<pre id=\"errors\"></pre>"), std::string::npos);
        std::vector<std::string> expected;
        for (size_t axis = 0; axis < nrvqa::metricCount + 1; ++axis) {  // the timeline and a chart per column
            expected.insert(expected.end(), c.labels.begin(), c.labels.end());
        }
        EXPECT_EQ(clockLabels(dom.out), expected);
    }
}

// The timeline and the charts take the width of the page, and are drawn again when it changes.
TEST(ReportInChromium, ChartsFollowTheWidthOfThePage) {
    ScratchDir dir;
    if (const std::string why = chromiumMissing(dir); !why.empty()) {
        GTEST_SKIP() << why;
    }
    writeDemoReport(dir, dir.file("report.html"));
    std::string page = readWholeFile(dir.file("report.html"));
    std::ofstream(dir.file("wide.html")) << page;
    // The same page, narrowed once it has loaded.
    page.insert(page.rfind("</body>"),
                R"(<script>addEventListener("load", () => { document.querySelector("main").style.width = "600px"; });</script>)");
    std::ofstream(dir.file("narrowed.html")) << page;
    const std::regex svgWidth(R"re(<svg width="([0-9]+)")re");
    for (const auto& [file, width] : {std::pair<std::string, std::string>{"wide.html", "1144"}, {"narrowed.html", "544"}}) {
        SCOPED_TRACE(file);
        const RunResult dom = runChromium(dir, {"--window-size=1200,900", "--hide-scrollbars", "--virtual-time-budget=3000",
                                                "--dump-dom", "file://" + dir.file(file)});
        ASSERT_EQ(dom.status, 0) << dom.err;
        std::vector<std::string> widths;
        for (auto it = std::sregex_iterator(dom.out.begin(), dom.out.end(), svgWidth); it != std::sregex_iterator(); ++it) {
            widths.push_back((*it)[1]);
        }
        // The timeline (1144 = 1200 - 2 x 28 of padding) and a chart per column.
        EXPECT_EQ(widths, std::vector<std::string>(nrvqa::metricCount + 1, width));
    }
}

}  // namespace
