// FIFOs as the input, the profile and each output: with their other end there, they are read and
// written as files are; without it, the open waits, and the first SIGINT or SIGTERM ends the wait
// with the interrupted message and status, every output left as it was made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cliProcess.h"

namespace {

void makeSample(const ScratchDir& dir) {
    ASSERT_EQ(runProgram(NRVQA_SAMPLE_BINARY, dir.path.string(), {dir.file("clip.yuv")}).status, 0);
}

// Whether the child holds `path` open (a descriptor or a mapping), once it does or after 30 s.
bool holdsOpen(pid_t child, const std::string& path) {
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path);
    const std::string process = "/proc/" + std::to_string(child);
    for (int i = 0; i < 3000; ++i) {
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator(process + "/fd", error)) {
            if (std::filesystem::read_symlink(fd.path(), error) == canonical) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Fifos, TheFirstSignalEndsAnOpenWaitingForTheOtherEnd) {
    ScratchDir dir;
    makeSample(dir);
    struct Wait {
        const char* name;
        std::vector<std::string> args;     // "wait.fifo" is the FIFO that nothing opens
        const char* heldOpen;              // what the run holds open while it waits
        std::vector<std::string> empty;    // the outputs made before the wait: left empty
        std::vector<std::string> absent;   // those after it: not made
    };
    const Wait waits[] = {
        {"input", {"wait.fifo", "352", "288", "--csv", "out.csv"}, "wait.fifo", {}, {"metricsResultsCSV.txt", "out.csv"}},
        {"profile",
         {"clip.yuv", "352", "288", "--profile", "wait.fifo", "--csv", "out.csv"},
         "wait.fifo",
         {},
         {"metricsResultsCSV.txt", "out.csv"}},
        // The results file comes last, once the input and the other outputs are open.
        {"results file", {"clip.yuv", "352", "288", "--results", "wait.fifo", "--csv", "out.csv"}, "out.csv",
         {"out.csv"}, {}},
        {"CSV", {"clip.yuv", "352", "288", "--csv", "wait.fifo", "--json", "out.jsonl"}, "clip.yuv", {},
         {"metricsResultsCSV.txt", "out.jsonl"}},
        {"JSON", {"clip.yuv", "352", "288", "--csv", "out.csv", "--json", "wait.fifo"}, "out.csv", {"out.csv"},
         {"metricsResultsCSV.txt"}},
        {"events", {"clip.yuv", "352", "288", "--events", "wait.fifo", "--report", "out.html"}, "clip.yuv", {},
         {"metricsResultsCSV.txt", "out.html"}},
        {"report", {"clip.yuv", "352", "288", "--json", "out.jsonl", "--report", "wait.fifo"}, "out.jsonl",
         {"out.jsonl"}, {"metricsResultsCSV.txt"}},
    };
    for (const int stop : {SIGINT, SIGTERM}) {
        for (const Wait& wait : waits) {
            SCOPED_TRACE(std::string(wait.name) + (stop == SIGINT ? ", SIGINT" : ", SIGTERM"));
            for (const char* earlier : {"metricsResultsCSV.txt", "out.csv", "out.jsonl", "out.html", "wait.fifo"}) {
                std::filesystem::remove(dir.file(earlier));
            }
            ASSERT_EQ(mkfifo(dir.file("wait.fifo").c_str(), 0600), 0);
            const pid_t child = startNrvqa(dir.path.string(), wait.args, dir.file("stdout"), dir.file("stderr"));
            const std::string taking = takesStopSignals(child);
            ASSERT_NE(taking, "");
            ASSERT_TRUE(holdsOpen(child, dir.file(wait.heldOpen))) << threadStates(child);
            kill(child, stop);
            EXPECT_EQ(waitWithin(child, 60), 128 + stop) << "before the signal:\n" << taking;
            EXPECT_EQ(readWholeFile(dir.file("stderr")), std::string("nrvqa: interrupted by ") +
                                                              (stop == SIGINT ? "SIGINT" : "SIGTERM") +
                                                              " after 0 frames analysed\n");
            EXPECT_EQ(readWholeFile(dir.file("stdout")), "");
            for (const std::string& made : wait.empty) {
                EXPECT_TRUE(std::filesystem::exists(dir.file(made))) << made;
                EXPECT_EQ(readWholeFile(dir.file(made)), "") << made;
            }
            for (const std::string& notMade : wait.absent) {
                EXPECT_FALSE(std::filesystem::exists(dir.file(notMade))) << notMade;
            }
        }
    }
}

// The input, the profile or the CSV through a FIFO whose other end comes a moment after the run
// has opened it: the same rows, events or CSV as from files.
TEST(Fifos, WithTheirOtherEndTheyAreReadAndWrittenAsFiles) {
    ScratchDir dir;
    makeSample(dir);
    std::ofstream(dir.file("strict.toml")) << "[black]\nerror_seconds = 0.1\n";
    const std::vector<std::string> outputs = {"--no-results", "-q", "--events", "events.jsonl"};
    const struct {
        const char* name;
        std::vector<std::string> args;  // "other.fifo" is the FIFO
        std::string fed;                // what a writer sends into it, or "" for a reader of it
    } cases[] = {
        {"input", {"other.fifo", "352", "288", "--profile", "strict.toml", "--csv", "out.csv"},
         readWholeFile(dir.file("clip.yuv"))},
        {"profile", {"clip.yuv", "352", "288", "--profile", "other.fifo", "--csv", "out.csv"},
         readWholeFile(dir.file("strict.toml"))},
        {"CSV", {"clip.yuv", "352", "288", "--profile", "strict.toml", "--csv", "other.fifo"}, ""},
    };
    std::vector<std::string> plain = {"clip.yuv", "352", "288", "--profile", "strict.toml", "--csv", "out.csv"};
    plain.insert(plain.end(), outputs.begin(), outputs.end());
    ASSERT_EQ(runNrvqa(dir, plain).status, 0);
    const std::string csv = readWholeFile(dir.file("out.csv"));
    const std::string events = readWholeFile(dir.file("events.jsonl"));
    ASSERT_EQ(splitLines(csv).size(), 41u);
    ASSERT_NE(events.find("\"severity\":\"error\""), std::string::npos) << events;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* earlier : {"out.csv", "events.jsonl", "other.fifo"}) {
            std::filesystem::remove(dir.file(earlier));
        }
        ASSERT_EQ(mkfifo(dir.file("other.fifo").c_str(), 0600), 0);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), outputs.begin(), outputs.end());
        std::string read;
        std::thread otherEnd([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (c.fed.empty()) {
                read = readWholeFile(dir.file("other.fifo"));
            } else {
                std::ofstream(dir.file("other.fifo"), std::ios::binary) << c.fed;
            }
        });
        const RunResult run = runNrvqa(dir, args);
        otherEnd.join();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(c.fed.empty() ? read : readWholeFile(dir.file("out.csv")), csv);
        EXPECT_EQ(readWholeFile(dir.file("events.jsonl")), events);
    }
}

}  // namespace
