// Outputs that fail, runs that are stopped, and the progress line, through the built binary: a
// full device, a file-size limit, a path that cannot be created, closed standard streams, SIGINT
// and SIGTERM in mid-run, a reader that goes away (`| head`), and a pseudo-terminal on standard
// error. In each, the status and the one message, and only whole rows in what was written.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cliProcess.h"
#include "engine/registry.h"

namespace {

constexpr size_t resultsFields = 16;  // separated by " \t"
// The frame, its time and every metric of the registry.
constexpr size_t csvFields = 2 + nrvqa::metricCount;

std::string csvHeader() {
    std::string header = "frame,time_s";
    for (const nrvqa::MetricDescriptor& metric : nrvqa::metricRegistry()) {
        header += std::string(",") + metric.column;
    }
    return header;
}

void makeSample(const ScratchDir& dir) {
    const std::string make = std::string(NRVQA_SAMPLE_BINARY) + " '" + dir.file("sample.yuv") + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
}

void limitFileSize(rlim_t bytes) {
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

void onDevice(int fd, const char* device) {
    const int opened = open(device, O_RDWR);
    dup2(opened, fd);
    close(opened);
}

// The number of whole lines in a file, once it has at least `lines` of them (or after 30 s).
size_t waitForLines(const std::string& path, size_t lines) {
    size_t count = 0;
    for (int i = 0; i < 3000 && count < lines; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string text = readWholeFile(path);
        count = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    return count;
}

// What a terminal shows on the cursor's line after `text`: carriage returns go back to the
// start of the line, line ends start a new one.
std::string visibleLastLine(const std::string& text) {
    std::string line;
    size_t column = 0;
    for (char c : text) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            line.clear();
            column = 0;
        } else {
            if (column < line.size()) {
                line[column] = c;
            } else {
                line.push_back(c);
            }
            ++column;
        }
    }
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// Runs nrvqa with standard error on a new pseudo-terminal, and standard output on the terminal
// too or on the file `out`; returns everything the terminal received.
std::string runOnTerminal(const ScratchDir& dir, const std::vector<std::string>& args, bool tableOnTerminal,
                          int* status) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    const std::string slave = ptsname(master);
    const pid_t child = startNrvqa(dir.path.string(), args, dir.file("out"), dir.file("err"), [&] {
        setsid();
        const int terminal = open(slave.c_str(), O_RDWR);
        dup2(terminal, 2);
        if (tableOnTerminal) {
            dup2(terminal, 1);
        }
        close(terminal);
        close(master);
    });
    std::string received;
    char buffer[4096];
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 30000) <= 0) {
            ADD_FAILURE() << "no end of the terminal's output";
            break;
        }
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) {
            break;  // EIO: the child's side is closed
        }
        received.append(buffer, static_cast<size_t>(got));
    }
    *status = waitWithin(child, 30);
    close(master);
    return received;
}

}  // namespace

TEST(OutputFailures, EachFailingOutputIsNamedOnceAndKeepsOnlyWholeRows) {
    ScratchDir dir;
    makeSample(dir);
    std::filesystem::create_directory(dir.file("adir"));
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::function<void()> setUp;
        std::string symlinkToFull;  // a file made a link to /dev/full first, or ""
        int status;
        std::string message;
        std::string written;        // the file that must hold whole rows, "" for none
        size_t fields;
        std::string separator;
    };
    const std::string plain[] = {"sample.yuv", "352", "288"};
    const std::vector<std::string> base(std::begin(plain), std::end(plain));
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = base;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::vector<Case> cases = {
        {"file-size limit, SIGXFSZ ignored by the child",
         base,
         [] {
             signal(SIGXFSZ, SIG_IGN);
             limitFileSize(4096);
             onDevice(1, "/dev/null");
         },
         "", 4, "nrvqa: results file metricsResultsCSV.txt: write error: File too large\n", "metricsResultsCSV.txt",
         resultsFields, " \t"},
        {"file-size limit, SIGXFSZ left to the analyzer",
         base,
         [] {
             limitFileSize(4096);
             onDevice(1, "/dev/null");
         },
         "", 4, "nrvqa: results file metricsResultsCSV.txt: write error: File too large\n", "metricsResultsCSV.txt",
         resultsFields, " \t"},
        {"file-size limit on the CSV", with({"--no-results", "-q", "--csv", "out.csv"}), [] { limitFileSize(4096); }, "",
         4, "nrvqa: CSV output out.csv: write error: File too large\n", "out.csv", csvFields, ","},
        {"results file linked to /dev/full", base, {}, "metricsResultsCSV.txt", 4,
         "nrvqa: results file metricsResultsCSV.txt: write error: No space left on device\n", "", 0, ""},
        {"JSON Lines on /dev/full", with({"--json", "/dev/full"}), {}, "", 4,
         "nrvqa: JSON output /dev/full: write error: No space left on device\n", "metricsResultsCSV.txt",
         resultsFields, " \t"},
        {"standard output on /dev/full", base, [] { onDevice(1, "/dev/full"); }, "", 4,
         "nrvqa: standard output: write error: No space left on device\n", "metricsResultsCSV.txt", resultsFields,
         " \t"},
        {"results path a directory", with({"--results", "adir"}), {}, "", 4,
         "nrvqa: cannot create the results file adir: Is a directory\n", "", 0, ""},
        {"standard input and output closed", base,
         [] {
             close(0);
             close(1);
         },
         "", 4, "nrvqa: standard output: write error: Bad file descriptor\n", "metricsResultsCSV.txt", resultsFields,
         " \t"},
        {"standard output closed, no table asked for", with({"-q"}), [] { close(1); }, "", 0, "",
         "metricsResultsCSV.txt", resultsFields, " \t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.file("metricsResultsCSV.txt"));
        std::filesystem::remove(dir.file("out.csv"));
        if (!c.symlinkToFull.empty()) {
            std::filesystem::create_symlink("/dev/full", dir.file(c.symlinkToFull));
        }
        const RunResult run = runNrvqaWith(dir, c.args, c.setUp);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.message);
        EXPECT_TRUE(run.out.empty() || run.out.back() == '\n');  // the console's output too ends on a whole line
        if (c.status != 0) {
            EXPECT_EQ(run.out.find("File stream closed"), std::string::npos);
        }
        if (!c.written.empty()) {
            const std::string text = readWholeFile(dir.file(c.written));
            EXPECT_TRUE(wholeRows(text, c.fields, c.separator)) << text;
            // A file that the console's text once took over when standard output was closed.
            EXPECT_EQ(text.find("Video file"), std::string::npos);
            if (c.status == 0) {
                EXPECT_EQ(splitLines(text).size(), 41u);
            }
        }
    }
}

const char* signalName(int stop) { return stop == SIGINT ? "SIGINT" : stop == SIGTERM ? "SIGTERM" : "SIGHUP"; }

TEST(OutputFailures, InterruptionEndsTheRunAfterAWholeRow) {
    ScratchDir dir;
    writeSparseClip(dir.file("long.yuv"), 352, 288, 100000);
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
        for (const std::string engine : {"fast", "reference"}) {
            SCOPED_TRACE(engine + " " + signalName(stop));
            for (const char* earlier : {"metricsResultsCSV.txt", "out.csv", "out.jsonl"}) {
                std::filesystem::remove(dir.file(earlier));
            }
            const pid_t child = startNrvqa(dir.path.string(),
                                           {"long.yuv", "352", "288", "--engine", engine, "--csv", "out.csv", "--json",
                                            "out.jsonl"},
                                           dir.file("stdout"), dir.file("stderr"));
            ASSERT_GE(waitForLines(dir.file("metricsResultsCSV.txt"), 4), 4u);
            kill(child, stop);
            EXPECT_EQ(waitWithin(child, 60), 128 + stop);

            const std::string err = readWholeFile(dir.file("stderr"));
            const std::string prefix = std::string("nrvqa: interrupted by ") + signalName(stop) + " after ";
            ASSERT_EQ(err.substr(0, prefix.size()), prefix) << err;
            EXPECT_EQ(err.substr(err.find(" frames")), " frames analysed\n");
            const size_t frames = std::stoul(err.substr(prefix.size()));
            EXPECT_GE(frames, 3u);

            const std::string results = readWholeFile(dir.file("metricsResultsCSV.txt"));
            const std::string csv = readWholeFile(dir.file("out.csv"));
            const std::string out = readWholeFile(dir.file("stdout"));
            EXPECT_TRUE(wholeRows(results, resultsFields, " \t"));
            EXPECT_TRUE(wholeRows(csv, csvFields, ","));
            EXPECT_EQ(splitLines(results).size(), frames + 1);
            EXPECT_EQ(splitLines(csv).size(), frames + 1);
            EXPECT_EQ(consoleRows(out).size(), frames);
            EXPECT_EQ(out.back(), '\n');
            EXPECT_EQ(out.find("File stream closed"), std::string::npos);
            const std::vector<std::string> json = splitLines(readWholeFile(dir.file("out.jsonl")));
            ASSERT_GE(json.size(), frames + 1);
            // The frames, then the black stretch still open when the run stopped (if it was long
            // enough to be one), closed at the last frame analysed, then the summary.
            for (size_t i = 0; i + 1 < json.size(); ++i) {
                const nlohmann::json object = nlohmann::json::parse(json[i]);
                if (i < frames) {
                    EXPECT_EQ(object["type"], "frame");
                } else {
                    EXPECT_EQ(object["type"], "event");
                    EXPECT_EQ(object["kind"], "black");
                    EXPECT_EQ(object["start_frame"], 0);
                    EXPECT_EQ(object["end_frame"], frames - 1);
                }
            }
            EXPECT_LE(json.size(), frames + 2);
            const nlohmann::json summary = nlohmann::json::parse(json.back());
            EXPECT_EQ(summary["type"], "summary");
            EXPECT_EQ(summary["status"], "stopped");
            EXPECT_EQ(summary["frames"], frames);
        }
    }
}

// Started with SIGHUP ignored (nohup), the run keeps ignoring it: a closed terminal does not end it.
TEST(OutputFailures, AHangUpIgnoredFromTheStartStaysIgnored) {
    ScratchDir dir;
    writeSparseClip(dir.file("long.yuv"), 352, 288, 100000);
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &before);
    const pid_t child = startNrvqa(dir.path.string(), {"long.yuv", "352", "288", "-q"}, dir.file("stdout"),
                                   dir.file("stderr"));
    sigaction(SIGHUP, &before, nullptr);
    ASSERT_GE(waitForLines(dir.file("metricsResultsCSV.txt"), 4), 4u);
    kill(child, SIGHUP);
    const size_t hungUpAt = splitLines(readWholeFile(dir.file("metricsResultsCSV.txt"))).size();
    waitForLines(dir.file("metricsResultsCSV.txt"), hungUpAt + 20);
    kill(child, SIGTERM);
    // Ended by the SIGTERM, or done before it came: not by the hang-up.
    const int status = waitWithin(child, 60);
    EXPECT_TRUE(status == 128 + SIGTERM || status == 0) << status;
    EXPECT_EQ(readWholeFile(dir.file("stderr")).find("SIGHUP"), std::string::npos);
}

// A run waiting on a pipe that brings nothing more: the signal ends the wait, and the run stops
// with what it had analysed, whether it waited inside a frame, between frames or at the open.
TEST(OutputFailures, TheFirstSignalEndsARunWaitingForInput) {
    ScratchDir dir;
    const std::string frame(352 * 288 * 3 / 2, '\x40');
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string sent;
        size_t rows;  // in the results file, or none created (npos)
    };
    const Case cases[] = {
        {"raw, between frames", {"-", "352", "288"}, frame, 1},
        {"raw, inside a frame", {"-", "352", "288"}, frame + frame.substr(0, 1000), 1},
        {"Y4M, between frames", {"-"}, "YUV4MPEG2 W352 H288 F25:1 C420\nFRAME\n" + frame, 1},
        {"Y4M, inside the header", {"-"}, "YUV4MPEG2 W352 H2", std::string::npos},
        {"raw, nothing yet", {"-", "352", "288"}, "", std::string::npos},
    };
    for (const int stop : {SIGINT, SIGTERM}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (stop == SIGINT ? ", SIGINT" : ", SIGTERM"));
            std::filesystem::remove(dir.file("metricsResultsCSV.txt"));
            int pipeEnds[2];
            ASSERT_EQ(pipe(pipeEnds), 0);
            const pid_t child = startNrvqa(dir.path.string(), c.args, dir.file("stdout"), dir.file("stderr"), [&] {
                dup2(pipeEnds[0], 0);
                close(pipeEnds[0]);
                close(pipeEnds[1]);
            });
            close(pipeEnds[0]);
            const std::string taking = takesStopSignals(child);
            ASSERT_NE(taking, "");
            ASSERT_EQ(write(pipeEnds[1], c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
            if (c.rows != std::string::npos) {
                ASSERT_GE(waitForLines(dir.file("metricsResultsCSV.txt"), c.rows + 1), c.rows + 1);
            }
            kill(child, stop);
            EXPECT_EQ(waitWithin(child, 60), 128 + stop) << "before the signal:\n" << taking;
            close(pipeEnds[1]);
            EXPECT_EQ(readWholeFile(dir.file("stderr")),
                      std::string("nrvqa: interrupted by ") + (stop == SIGINT ? "SIGINT" : "SIGTERM") + " after " +
                          std::to_string(c.rows == std::string::npos ? 0 : c.rows) + " frames analysed\n");
            if (c.rows == std::string::npos) {
                EXPECT_FALSE(std::filesystem::exists(dir.file("metricsResultsCSV.txt")));
            } else {
                const std::string results = readWholeFile(dir.file("metricsResultsCSV.txt"));
                EXPECT_TRUE(wholeRows(results, resultsFields, " \t"));
                EXPECT_EQ(splitLines(results).size(), c.rows + 1);
            }
        }
    }
}

// A run blocked writing to a reader that reads nothing cannot finish its row: the first signal
// asks it to stop, a second one ends it at once, as the signal's default action does.
TEST(OutputFailures, ASecondSignalEndsARunThatCannotStop) {
    ScratchDir dir;
    writeSparseClip(dir.file("long.yuv"), 352, 288, 100000);
    for (const int stop : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(stop == SIGINT ? "SIGINT" : "SIGTERM");
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        // Full before the run starts, so that its first write to standard output waits for good,
        // however soon or late the signal comes.
        const int flags = fcntl(pipeEnds[1], F_GETFL);
        fcntl(pipeEnds[1], F_SETFL, flags | O_NONBLOCK);
        const std::string filler(4096, 'x');
        while (write(pipeEnds[1], filler.data(), filler.size()) > 0) {
        }
        while (write(pipeEnds[1], filler.data(), 1) > 0) {
        }
        fcntl(pipeEnds[1], F_SETFL, flags);
        const pid_t child =
            startNrvqa(dir.path.string(), {"long.yuv", "352", "288", "--no-results"}, "/dev/null", dir.file("stderr"),
                       [&] {
                           dup2(pipeEnds[1], 1);
                           close(pipeEnds[0]);
                           close(pipeEnds[1]);
                       });
        close(pipeEnds[1]);
        const std::string taking = takesStopSignals(child);
        ASSERT_NE(taking, "");
        kill(child, stop);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the run ended on the first signal; before it:\n" << taking;
        kill(child, stop);
        EXPECT_EQ(waitWithin(child, 60), -1 - stop);
        close(pipeEnds[0]);
    }
}

TEST(OutputFailures, AReaderThatGoesAwayStopsTheRunQuietly) {
    ScratchDir dir;
    writeSparseClip(dir.file("long.yuv"), 352, 288, 100000);
    struct Case {
        std::vector<std::string> args;
        std::string firstLine;
    };
    const Case cases[] = {
        {{"long.yuv", "352", "288"}, "Video file long.yuv opened successfully!"},
        {{"long.yuv", "352", "288", "--csv", "-"}, csvHeader()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t child = startNrvqa(dir.path.string(), c.args, "/dev/null", dir.file("stderr"), [&] {
            dup2(pipeEnds[1], 1);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
        });
        close(pipeEnds[1]);
        // `head -n 8`: eight lines, then the reading end goes away. Eight lines hold table rows in
        // either layout, and each row reaches the results file before standard output, so the
        // results file holds rows whenever the run stops.
        std::string head;
        char next = 0;
        while (std::count(head.begin(), head.end(), '\n') < 8 && read(pipeEnds[0], &next, 1) == 1) {
            head += next;
        }
        close(pipeEnds[0]);
        EXPECT_EQ(waitWithin(child, 60), 141);
        // The CSV header goes on with the measures after the fixed tables' columns.
        EXPECT_EQ(head.substr(0, std::min(head.find('\n'), c.firstLine.size())), c.firstLine);
        EXPECT_EQ(readWholeFile(dir.file("stderr")), "");
        const std::string results = readWholeFile(dir.file("metricsResultsCSV.txt"));
        EXPECT_TRUE(wholeRows(results, resultsFields, " \t"));
        EXPECT_GE(splitLines(results).size(), 2u);
    }
}

TEST(OutputFailures, ProgressLineAppearsOnATerminalAndIsErasedAtTheEnd) {
    ScratchDir dir;
    makeSample(dir);
    int status = 0;
    const std::string shown = runOnTerminal(dir, {"sample.yuv", "352", "288"}, false, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(shown.find("of 40 frames ("), std::string::npos) << shown;
    EXPECT_NE(shown.find(" fps, elapsed "), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    EXPECT_EQ(visibleLastLine(shown), "") << shown;
    EXPECT_EQ(consoleRows(readWholeFile(dir.file("out"))).size(), 40u);

    // Not drawn where the table itself scrolls on the terminal, nor when stopped or quiet.
    struct Case {
        std::vector<std::string> args;
        bool tableOnTerminal;
    };
    const Case quietCases[] = {
        {{"sample.yuv", "352", "288"}, true},
        {{"sample.yuv", "352", "288", "--no-progress"}, false},
        {{"sample.yuv", "352", "288", "-q"}, false},
    };
    for (const Case& c : quietCases) {
        SCOPED_TRACE(c.args.back());
        const std::string text = runOnTerminal(dir, c.args, c.tableOnTerminal, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(text.find(" frames ("), std::string::npos) << text;
    }

    // Standard error a file: no line unless it is forced.
    const RunResult plain = runNrvqa(dir, {"sample.yuv", "352", "288"});
    EXPECT_EQ(plain.err, "");
    const RunResult forced = runNrvqa(dir, {"sample.yuv", "352", "288", "--progress", "-q"});
    EXPECT_EQ(forced.status, 0);
    EXPECT_NE(forced.err.find("1 of 40 frames ("), std::string::npos) << forced.err;
    EXPECT_EQ(visibleLastLine(forced.err), "");
}
