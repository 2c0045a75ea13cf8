// The event options of the command line, end to end on small clips the tests write: --events,
// --profile, --print-profile, --fail-on, --report, and the events in --json and --summary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>

#include "events/profile.h"
#include "runAnalyzer.h"

namespace {

constexpr uint32_t W = 352;
constexpr uint32_t H = 288;

// Moving texture, like camera footage the rules find nothing in.
std::vector<uint8_t> movingFrame(int t) {
    std::vector<uint8_t> luma(static_cast<size_t>(W) * H);
    uint32_t state = 12345u + static_cast<uint32_t>(t);
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            state = state * 1664525u + 1013904223u;
            luma[y * W + x] = static_cast<uint8_t>(40 + (x * 3 + y * 2 + static_cast<uint32_t>(t) * 5) % 120 +
                                                   (state >> 24) % 9);
        }
    }
    return luma;
}

// `frames` frames of moving texture; frames first .. last of `frozen` repeat the frame before them,
// those of `black` are flat black.
struct Stretch {
    int first;
    int last;
};
void writeClip(const std::string& path, int frames, std::optional<Stretch> frozen, std::optional<Stretch> black) {
    std::vector<std::vector<uint8_t>> clip;
    for (int t = 0; t < frames; ++t) {
        if (frozen && t >= frozen->first && t <= frozen->last) {
            clip.push_back(clip.back());
        } else if (black && t >= black->first && t <= black->last) {
            clip.emplace_back(static_cast<size_t>(W) * H, 16);
        } else {
            clip.push_back(movingFrame(t));
        }
    }
    writeYuv(path, W, H, clip);
}

std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> objects;
    for (const std::string& line : splitLines(text)) {
        objects.push_back(nlohmann::json::parse(line));
    }
    return objects;
}

class EventsCli : public ::testing::Test {
protected:
    void SetUp() override {
        writeClip(dir.file("impaired.yuv"), 100, Stretch{20, 39}, Stretch{60, 74});
        writeClip(dir.file("clean.yuv"), 75, std::nullopt, std::nullopt);
        writeClip(dir.file("long-black.yuv"), 100, std::nullopt, Stretch{30, 89});
    }
    RunResult run(std::vector<std::string> args) {
        args.insert(args.end(), {"-q", "--no-results"});
        return runNrvqa(dir, args);
    }
    ScratchDir dir;
};

// A frozen and a black stretch give exactly those intervals; clean footage gives none.
TEST_F(EventsCli, FrozenAndBlackStretchesAreExactlyTheirIntervals) {
    ASSERT_EQ(run({"impaired.yuv", "352", "288", "--events", "events.jsonl"}).status, 0);
    EXPECT_EQ(readWholeFile(dir.file("events.jsonl")),
              R"({"type":"event","kind":"freeze","start_frame":20,"end_frame":39,"start_s":0.8,"end_s":1.6,)"
              R"("severity":"warning","peak":1})"
              "\n"
              R"({"type":"event","kind":"black","start_frame":60,"end_frame":74,"start_s":2.4,"end_s":3,)"
              R"("severity":"warning","peak":16})"
              "\n");

    // Frame numbers and times follow the input's frame numbers and the rate given.
    const RunResult later = run({"impaired.yuv", "352", "288", "--start", "10", "--fps", "50", "--events", "-"});
    ASSERT_EQ(later.status, 0) << later.err;
    const std::vector<nlohmann::json> shifted = jsonLines(later.out);
    ASSERT_EQ(shifted.size(), 2u);
    EXPECT_EQ(shifted[0]["start_frame"], 20);
    EXPECT_EQ(shifted[0]["start_s"], 0.4);
    EXPECT_EQ(shifted[1]["end_s"], 1.5);

    const RunResult clean = run({"clean.yuv", "352", "288", "--events", "-"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.out, "");
}

// The same events in the --json stream, each after the row of its last frame, and in --summary.
TEST_F(EventsCli, EventsAlsoInTheJsonStreamAndTheSummary) {
    const RunResult run = this->run({"impaired.yuv", "352", "288", "--events", "events.jsonl", "--json", "run.jsonl"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> inStream;
    int64_t lastFrame = -1;
    for (const std::string& line : splitLines(readWholeFile(dir.file("run.jsonl")))) {
        const nlohmann::json object = nlohmann::json::parse(line);
        if (object["type"] == "frame") {
            lastFrame = object["frame"];
        } else if (object["type"] == "event") {
            EXPECT_GT(lastFrame, object["end_frame"].get<int64_t>());
            inStream.push_back(line);
        }
    }
    EXPECT_EQ(inStream, splitLines(readWholeFile(dir.file("events.jsonl"))));

    const RunResult summary = runNrvqa(dir, {"impaired.yuv", "352", "288", "--summary", "-q", "--no-results"});
    EXPECT_NE(summary.out.find("freeze       warning  00:00:00.800 00:00:01.600 20-39"), std::string::npos)
        << summary.out;
    EXPECT_NE(summary.out.find("black        warning  00:00:02.400 00:00:03.000 60-74"), std::string::npos);
}

// --fail-on gates on the worst event of a run that succeeded.
TEST_F(EventsCli, FailOnGivesStatusOneForAnEventThatSevereOrWorse) {
    struct Case {
        const char* clip;
        const char* level;
        int status;
    };
    const Case cases[] = {
        {"impaired.yuv", "warning", 1},     // two warnings
        {"impaired.yuv", "error", 0},       // no error among them
        {"long-black.yuv", "error", 1},     // 2.4 s of black: an error
        {"long-black.yuv", "warning", 1},   // an error is worse than a warning
        {"clean.yuv", "warning", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " --fail-on " + c.level);
        const RunResult result = run({c.clip, "352", "288", "--fail-on", c.level});
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.err, "");
    }
    // A run that fails keeps its own status: an output that cannot be written wins over the alarm.
    const RunResult full = run({"impaired.yuv", "352", "288", "--fail-on", "warning", "--events", "/dev/full"});
    EXPECT_EQ(full.status, 4);
    EXPECT_NE(full.err.find("events file /dev/full: write error: No space left on device"), std::string::npos)
        << full.err;
}

TEST_F(EventsCli, ProfilesPrintedLoadedAndRefused) {
    const RunResult printed = runNrvqa(dir, {"--print-profile"});
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(printed.out, std::string(nrvqa::defaultProfileText()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("metricsResultsCSV.txt")));

    // The printed profile is a file that gives the default; a file of one's own changes the events.
    std::ofstream(dir.file("default.toml")) << printed.out;
    std::ofstream(dir.file("strict.toml")) << "[black]\nerror_seconds = 0.5\n[freeze]\nenabled = false\n";
    const RunResult byDefault = run({"impaired.yuv", "352", "288", "--events", "-", "--profile", "default.toml"});
    EXPECT_EQ(jsonLines(byDefault.out).size(), 2u);
    const RunResult strict = run({"impaired.yuv", "352", "288", "--events", "-", "--profile", "strict.toml"});
    const std::vector<nlohmann::json> events = jsonLines(strict.out);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["kind"], "black");
    EXPECT_EQ(events[0]["severity"], "error");

    // With a file, the profile in effect: the built-in text with the file's values marked.
    const RunResult effective = runNrvqa(dir, {"--print-profile", "--profile", "strict.toml"});
    EXPECT_EQ(effective.status, 0);
    EXPECT_EQ(effective.out.rfind("# The profile in effect: the built-in one below, with the values that strict.toml "
                                  "changes, each marked \"set by strict.toml\".\n# nrvqa event profile: ",
                                  0),
              0u)
        << effective.out;
    EXPECT_NE(effective.out.find("\nerror_seconds = 0.5  # set by strict.toml\n"), std::string::npos);
    EXPECT_NE(effective.out.find("\nenabled = false  # set by strict.toml\n"), std::string::npos);

    // Refused with status 2 and one line, before anything is written.
    std::ofstream(dir.file("typo.toml")) << "[blur]\ntreshold = 4\n";
    struct Refused {
        std::vector<std::string> args;
        std::string message;
    };
    const Refused refused[] = {
        {{"--profile", "typo.toml"}, "nrvqa: typo.toml:2:12: unknown key \"treshold\" in [blur] (see nrvqa --help)\n"},
        {{"--print-profile", "--profile", "typo.toml"},
         "nrvqa: typo.toml:2:12: unknown key \"treshold\" in [blur] (see nrvqa --help)\n"},
        {{"--profile", "missing.toml"}, "nrvqa: profile missing.toml: No such file or directory (see nrvqa --help)\n"},
        {{"--profile", "/dev/zero"},
         "nrvqa: profile /dev/zero: larger than 1 MiB, more than a profile can be (see nrvqa --help)\n"},
        {{"--fail-on", "fatal"},
         "nrvqa: invalid --fail-on level \"fatal\": it must be warning or error, or kinds of events separated by "
         "commas (freeze, black, letterbox, pillarbox, blocking, block_loss, blur, noise, dark, bright, low_contrast, "
         "interlace, flicker, slice, scene_cut, damaged, timestamp_gap, truncated) (see nrvqa --help)\n"},
        {{"--events", "-", "--csv", "-"},
         "nrvqa: standard output takes one output only, not both --csv - and --events - (see nrvqa --help)\n"},
        {{"--report", ""}, "nrvqa: option --report needs a path, or - for standard output (see nrvqa --help)\n"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.message);
        std::vector<std::string> args = {"impaired.yuv", "352", "288"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const RunResult result = runNrvqa(dir, args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, r.message);
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir.file("metricsResultsCSV.txt")));
    }
    // An output that would be the input itself.
    const RunResult over = runNrvqa(dir, {"impaired.yuv", "352", "288", "--report", "impaired.yuv"});
    EXPECT_EQ(over.status, 2);
    EXPECT_EQ(over.err, "nrvqa: the report impaired.yuv is the input itself (see nrvqa --help)\n");
}

// The report goes where it is asked, and can be made again from the --json stream.
TEST_F(EventsCli, ReportOfARunAndOfItsSavedJsonLines) {
    ASSERT_EQ(run({"impaired.yuv", "352", "288", "--report", "run.html", "--json", "run.jsonl"}).status, 0);
    const std::string page = readWholeFile(dir.file("run.html"));
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("\"kind\":\"freeze\""), std::string::npos);
    EXPECT_NE(page.find("data:image/png;base64,"), std::string::npos);
    EXPECT_EQ(page.find("http://"), page.find("http://www.w3.org/2000/svg"));  // nothing fetched
    EXPECT_EQ(page.find("https://"), std::string::npos);

    const RunResult again = runProgram(NRVQA_REPORT_BINARY, dir.path.string(), {"run.jsonl", "again.html"});
    ASSERT_EQ(again.status, 0) << again.err;
    const std::string saved = readWholeFile(dir.file("again.html"));
    EXPECT_NE(saved.find("\"kind\":\"freeze\""), std::string::npos);
    EXPECT_NE(saved.find("\"kind\":\"black\""), std::string::npos);
    EXPECT_EQ(saved.find("data:image/png;base64,"), std::string::npos);  // a saved run has no pictures
    EXPECT_NE(runProgram(NRVQA_REPORT_BINARY, dir.path.string(), {"missing.jsonl", "x.html"}).status, 0);
}

}  // namespace
