// The rows must not depend on the process's stack limit: the C library sizes the main thread's
// stack, and by default every other thread's, from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "runAnalyzer.h"

namespace {

// Exit status of the wrapper when the shell may not set the limit (a hard limit below it).
constexpr int limitRefused = 77;

// Runs the analyzer with the soft stack limit set to `kib` KiB in the child before it execs.
RunResult runWithStackLimit(const ScratchDir& dir, const std::string& kib, const std::vector<std::string>& args) {
    std::vector<std::string> shellArgs{"-c", "ulimit -S -s " + kib + " || exit 77; exec \"$0\" \"$@\"", NRVQA_BINARY};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return runProgram("/bin/sh", dir.path.string(), shellArgs);
}

// Empty when the texts are equal, else the first line where they differ, from both.
std::string firstDifference(const std::string& got, const std::string& expected) {
    const std::vector<std::string> a = splitLines(got);
    const std::vector<std::string> b = splitLines(expected);
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::string left = i < a.size() ? a[i] : "(none)";
        const std::string right = i < b.size() ? b[i] : "(none)";
        if (left != right) {
            return "line " + std::to_string(i + 1) + ":\n  got      " + left + "\n  expected " + right;
        }
    }
    return got == expected ? "" : "the line ends differ";
}

TEST(StackLimit, RowsAreTheDefaultRunsForBothEngines) {
    ScratchDir dir;
    ASSERT_EQ(runProgram(NRVQA_SAMPLE_BINARY, dir.path.string(), {dir.file("clip.yuv")}).status, 0);
    const std::vector<std::string> clip{"clip.yuv", "352", "288"};
    const RunResult plain = runNrvqa(dir, clip);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string plainResults = readWholeFile(dir.file("metricsResultsCSV.txt"));
    ASSERT_EQ(consoleRows(plain.out).size(), 40u);

    const struct {
        const char* kib;
        const char* why;
        bool movesTheLayout;  // the memory layout then has no room for a thread sanitizer's shadow
    } limits[] = {
        // Exposure once kept 160 KB of lists on its thread's stack.
        {"128", "a small stack", false},
        // Twelve worker stacks of that size cannot be mapped at once.
        {"1073741824", "a stack limit of 1 TiB", true},
    };
    for (const auto& limit : limits) {
        if (limit.movesTheLayout && sanitizer == "ThreadSanitizer") {
            std::cout << "Not checked with " << limit.why << ": " << sanitizer << " cannot run in that layout\n";
            continue;
        }
        for (const std::string engine : {"--engine=fast", "--engine=reference"}) {
            std::vector<std::string> args{engine};
            args.insert(args.end(), clip.begin(), clip.end());
            const RunResult run = runWithStackLimit(dir, limit.kib, args);
            if (run.status == limitRefused) {
                std::cout << "Not checked with " << limit.why << ": the hard stack limit is lower\n";
                continue;
            }
            EXPECT_EQ(run.status, 0) << limit.why << ", " << engine << "\n" << run.err;
            EXPECT_EQ(firstDifference(run.out, plain.out), "") << "console, " << limit.why << ", " << engine;
            EXPECT_EQ(firstDifference(readWholeFile(dir.file("metricsResultsCSV.txt")), plainResults), "")
                << "results file, " << limit.why << ", " << engine;
        }
    }
}

}  // namespace
