// The file itself: containers cut short or damaged give a status that says it, their problems
// with frames and times, and events --fail-on can use; the same cut bytes give the same status
// from a pipe as from a file; times come from the frames' timestamps (variable frame rates, lost
// frames) and the input's start timecode; --ss and --to choose frames by frame, time or timecode.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sourceFixtures.h"

namespace {

// One run's JSON Lines: the frames' numbers and times, the events, the summary.
struct Analysed {
    int status = 0;
    std::string err;
    std::vector<int64_t> frames;
    std::vector<double> times;
    std::vector<nlohmann::json> events;
    nlohmann::json summary;
};

Analysed analysed(const RunResult& run) {
    Analysed result;
    result.status = run.status;
    result.err = run.err;
    for (const std::string& line : splitLines(run.out)) {
        const nlohmann::json object = nlohmann::json::parse(line);
        if (object["type"] == "frame") {
            result.frames.push_back(object["frame"]);
            result.times.push_back(object["time_s"]);
        } else if (object["type"] == "event") {
            result.events.push_back(object);
        } else {
            result.summary = object;
        }
    }
    return result;
}

// nrvqa on `input` (a file, or "cat FILE |" for a pipe) with its JSON Lines on standard output.
Analysed run(const ScratchDir& dir, const std::string& input, const std::string& options = "", bool pipe = false) {
    const std::string command = (pipe ? "cat '" + input + "' | '" + NRVQA_BINARY + "' -" : "'" + std::string(NRVQA_BINARY) +
                                                                                               "' '" + input + "'") +
                                " -q --no-results --json - " + options;
    return analysed(runProgram("/bin/sh", dir.path.string(), {"-c", command}));
}

std::vector<std::string> kinds(const Analysed& run) {
    std::vector<std::string> found;
    for (const nlohmann::json& event : run.events) {
        found.push_back(event["kind"]);
    }
    return found;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A clip of ffmpeg's moving test pattern, 64 x 48.
void makeClip(const ScratchDir& dir, const std::string& name, const std::vector<std::string>& output,
              const std::string& rate = "25", const std::string& seconds = "8") {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=" + rate + ":duration=" + seconds};
    args.insert(args.end(), output.begin(), output.end());
    args.push_back(dir.file(name));
    std::string log;
    ASSERT_TRUE(ffmpeg(dir, args, &log)) << log;
}

// The first `share` of a file's bytes as another file.
std::string cutFile(const ScratchDir& dir, const std::string& from, double share, const std::string& to) {
    const std::string bytes = readWholeFile(dir.file(from));
    writeBytes(dir.file(to), bytes.substr(0, static_cast<size_t>(static_cast<double>(bytes.size()) * share)));
    return dir.file(to);
}

// A file with `count` bytes from the middle on replaced by a fixed pseudo-random pattern.
std::string damagedFile(const ScratchDir& dir, const std::string& from, size_t count, const std::string& to) {
    std::string bytes = readWholeFile(dir.file(from));
    uint32_t state = 12345;
    for (size_t at = bytes.size() / 2; at < bytes.size() / 2 + count && at < bytes.size(); ++at) {
        state = state * 1103515245u + 12345u;
        bytes[at] = static_cast<char>(state >> 24);
    }
    writeBytes(dir.file(to), bytes);
    return dir.file(to);
}

class Integrity : public testing::Test {
protected:
    void SetUp() override {
        if (!nrvqa::containersSupported() || findProgram("ffmpeg").empty()) {
            GTEST_SKIP() << "no FFmpeg";
        }
    }
    ScratchDir dir;
};

// Cut and damaged containers: the status, the frames and what reading found, and the events.
TEST_F(Integrity, CutAndDamagedContainersSayWhatTheyLost) {
    makeClip(dir, "clip.mp4", {"-c:v", "libx264", "-g", "25", "-movflags", "+faststart"});
    makeClip(dir, "slow.mp4", {"-c:v", "libx264", "-g", "25"});  // the index at the end
    makeClip(dir, "clip.mkv", {"-c:v", "ffv1"});
    makeClip(dir, "clip.mxf", {"-c:v", "mpeg2video", "-b:v", "2M"});
    makeClip(dir, "clip.ts", {"-c:v", "mpeg2video"});
    struct Case {
        const char* name;
        std::string input;
        const char* status;
        int64_t fewestFrames, mostFrames;  // rows
        std::vector<std::string> events;  // kinds that must be among the events
        std::vector<std::string> counts;  // integrity counts that must be above 0
    };
    const Case cases[] = {
        {"mp4 whole", dir.file("clip.mp4"), "complete", 200, 200, {}, {}},
        {"mp4 cut at 60 %", cutFile(dir, "clip.mp4", 0.6, "cut60.mp4"), "truncated", 60, 160, {"truncated"}, {}},
        {"mkv cut at 10 %", cutFile(dir, "clip.mkv", 0.1, "cut10.mkv"), "truncated", 1, 40, {"truncated"}, {}},
        {"mkv cut at 60 %", cutFile(dir, "clip.mkv", 0.6, "cut60.mkv"), "truncated", 100, 140, {"truncated"}, {}},
        {"mxf cut at 60 %", cutFile(dir, "clip.mxf", 0.6, "cut60.mxf"), "truncated", 60, 160, {"truncated"}, {}},
        {"mp4 with random bytes in the middle", damagedFile(dir, "clip.mp4", 2000, "damaged.mp4"), "damaged", 150, 200,
         {"damaged"}, {"decoder_errors"}},
        {"ts with random bytes in the middle", damagedFile(dir, "clip.ts", 3000, "damaged.ts"), "damaged", 150, 200,
         {"damaged"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Analysed got = run(dir, c.input, "--fail-on truncated");
        ASSERT_TRUE(got.summary.is_object()) << got.err;
        EXPECT_EQ(got.summary["status"], c.status) << got.err;
        EXPECT_EQ(got.status, std::string(c.status) == "truncated" ? 1 : 0) << got.err;
        EXPECT_GE(static_cast<int64_t>(got.frames.size()), c.fewestFrames);
        EXPECT_LE(static_cast<int64_t>(got.frames.size()), c.mostFrames);
        const nlohmann::json& integrity = got.summary["integrity"];
        EXPECT_EQ(integrity["decoded_frames"], got.frames.size());
        EXPECT_EQ(integrity["truncated"], std::string(c.status) == "truncated");
        for (const std::string& kind : c.events) {
            EXPECT_TRUE(has(kinds(got), kind)) << kind << "\n" << got.err;
        }
        for (const std::string& count : c.counts) {
            EXPECT_GT(integrity[count].get<int64_t>(), 0) << count << ": " << integrity.dump();
        }
        if (std::string(c.status) == "complete") {
            EXPECT_EQ(integrity["problem_count"], 0) << integrity.dump();
            EXPECT_EQ(got.err, "");
        } else {
            EXPECT_NE(got.err.find("Warning: " + c.input + ": "), std::string::npos) << got.err;
        }
        if (std::string(c.status) == "truncated") {
            // The truncated event lies from the end of the last frame to the end the input states.
            const nlohmann::json& event = got.events.back();
            EXPECT_EQ(event["kind"], "truncated");
            EXPECT_EQ(event["severity"], "error");
            EXPECT_EQ(event["start_frame"], got.frames.size());
            EXPECT_NEAR(event["end_s"].get<double>(), 8.0, 0.05);
        }
        for (const nlohmann::json& problem : integrity["problems"]) {
            EXPECT_GE(problem["frame"].get<int64_t>(), 0);
            EXPECT_GE(problem["time_s"].get<double>(), 0.0);
        }
    }
    // An MP4 cut before the end of its index (at the end, or inside it at the front) cannot be
    // opened at all.
    for (const std::string& cut : {cutFile(dir, "slow.mp4", 0.6, "noindex.mp4"), cutFile(dir, "clip.mp4", 0.1, "cut10.mp4")}) {
        const RunResult refused = runNrvqa(dir, {cut, "-q", "--no-results"});
        EXPECT_EQ(refused.status, 3) << cut;
        EXPECT_NE(refused.err.find("cannot read it as QuickTime / MOV"), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out, "");
    }
}

// One rule for one condition: the same cut bytes give the same status, rows and exit status
// from a pipe as from a file, raw frames, Y4M and containers alike.
TEST_F(Integrity, TheSameCutBytesGiveTheSameOutcomeFromAPipeAndAFile) {
    makeClip(dir, "clip.y4m", {"-f", "yuv4mpegpipe"}, "25", "2");
    makeClip(dir, "clip.yuv", {"-f", "rawvideo", "-pix_fmt", "yuv420p"}, "25", "2");
    makeClip(dir, "clip.mkv", {"-c:v", "ffv1"});
    makeClip(dir, "clip.mp4", {"-c:v", "libx264", "-movflags", "+faststart"});
    const std::pair<std::string, std::string> inputs[] = {
        {cutFile(dir, "clip.yuv", 0.61, "cut.yuv"), "-s 64x48"},
        {cutFile(dir, "clip.y4m", 0.6, "cut.y4m"), ""},
        {cutFile(dir, "clip.mkv", 0.6, "cut.mkv"), ""},
        {cutFile(dir, "clip.mp4", 0.6, "cut.mp4"), ""},
    };
    for (const auto& [input, options] : inputs) {
        SCOPED_TRACE(input);
        const Analysed file = run(dir, input, options);
        const Analysed pipe = run(dir, input, options, true);
        EXPECT_EQ(file.summary["status"], "truncated") << file.err;
        EXPECT_EQ(pipe.summary["status"], file.summary["status"]) << pipe.err;
        EXPECT_EQ(pipe.status, file.status);
        EXPECT_EQ(file.status, 0);
        EXPECT_EQ(pipe.frames, file.frames);
        EXPECT_EQ(pipe.times, file.times);
        EXPECT_EQ(run(dir, input, options + " --fail-on truncated", true).status, 1);
    }
}

// Times from the timestamps: a picture a variable-rate file holds for two seconds is a freeze of
// two seconds, and later frames keep their times; 16 frames lost in a transport stream are a gap
// of 0.64 s, after which the times stay right.
TEST_F(Integrity, TimesComeFromTheFramesTimestamps) {
    makeClip(dir, "vfr.mkv", {"-vf", "select='not(between(n,100,149))'", "-vsync", "vfr", "-c:v", "ffv1"}, "25", "10");
    const Analysed vfr = run(dir, dir.file("vfr.mkv"));
    ASSERT_EQ(vfr.frames.size(), 200u) << vfr.err;
    EXPECT_DOUBLE_EQ(vfr.times[99], 3.96);
    EXPECT_DOUBLE_EQ(vfr.times[100], 6.0);
    EXPECT_DOUBLE_EQ(vfr.times.back(), 9.96);
    EXPECT_EQ(vfr.summary["status"], "complete");
    ASSERT_TRUE(has(kinds(vfr), "freeze")) << vfr.err;
    for (const nlohmann::json& event : vfr.events) {
        if (event["kind"] == "freeze") {
            EXPECT_EQ(event["start_frame"], 99);
            EXPECT_EQ(event["end_frame"], 99);
            EXPECT_DOUBLE_EQ(event["start_s"].get<double>(), 4.0);
            EXPECT_DOUBLE_EQ(event["end_s"].get<double>(), 6.0);
            EXPECT_EQ(event["severity"], "error");  // two seconds: error_seconds of the freeze rule
        }
    }
    EXPECT_NE(vfr.err.find("irregular timestamps: 1 of 200 frames"), std::string::npos) << vfr.err;
    // Both engines give the same rows, the times among them.
    const RunResult fast = runNrvqa(dir, {"vfr.mkv", "-q", "--no-results", "--csv", "-"});
    const RunResult reference = runNrvqa(dir, {"vfr.mkv", "-q", "--no-results", "--csv", "-", "--engine", "reference"});
    EXPECT_EQ(fast.out, reference.out);
    EXPECT_NE(fast.out.find("\n100,6,"), std::string::npos);

    makeClip(dir, "gap.ts", {"-vf", "select='not(between(n,50,65))'", "-vsync", "passthrough", "-c:v", "mpeg2video"},
             "25", "6");
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        const Analysed gap = run(dir, dir.file("gap.ts"), "--fail-on timestamp_gap", pipe);
        ASSERT_EQ(gap.frames.size(), 134u) << gap.err;
        EXPECT_DOUBLE_EQ(gap.times[49], 1.96);
        EXPECT_DOUBLE_EQ(gap.times[50], 2.64);
        EXPECT_DOUBLE_EQ(gap.times.back(), 5.96);
        EXPECT_EQ(gap.summary["status"], "damaged");
        EXPECT_EQ(gap.status, 1);
        EXPECT_EQ(gap.summary["integrity"]["timestamp_gaps"], 1);
        EXPECT_NEAR(gap.summary["integrity"]["gap_s"].get<double>(), 0.64, 1e-9);
        ASSERT_TRUE(has(kinds(gap), "timestamp_gap"));
        for (const nlohmann::json& event : gap.events) {
            if (event["kind"] == "timestamp_gap") {
                EXPECT_EQ(event["start_frame"], 50);
                EXPECT_NEAR(event["start_s"].get<double>(), 2.0, 1e-9);
                EXPECT_NEAR(event["end_s"].get<double>(), 2.64, 1e-9);
            }
            EXPECT_NE(event["kind"], "freeze");  // lost frames are no held picture
        }
    }
}

// The start timecode of MXF, MOV and MP4 (a timecode track), drop-frame at 29.97, beside the
// seconds of events, in the summary and in --summary.
TEST_F(Integrity, StartTimecodesLabelTheEvents) {
    // Black from 1 s to 2 s of a 3-second clip.
    const std::vector<std::string> black = {"-vf", "drawbox=c=black:t=fill:enable='between(t,1,1.99)'"};
    struct Case {
        const char* name;
        std::vector<std::string> output;
        std::string rate;
        const char* start;
        const char* blackStart;  // the timecode of the black's first frame
        const char* blackEnd;
    };
    const Case cases[] = {
        {"clip.mxf", {"-c:v", "mpeg2video", "-timecode", "10:00:00:00"}, "25", "10:00:00:00", "10:00:01:00", "10:00:02:00"},
        // 01:01:00;00 and ;01 are no labels: 30 frames after 01:00:59;28 is 01:01:01;00.
        {"clip.mov", {"-c:v", "ffv1", "-timecode", "01:00:59;28"}, "30000/1001", "01:00:59;28", "01:01:01;00",
         "01:01:02;00"},
        {"clip.mp4", {"-c:v", "libx264", "-timecode", "00:09:59;00", "-write_tmcd", "1"}, "30000/1001", "00:09:59;00",
         "00:10:00;00", "00:10:01;00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> output = black;
        output.insert(output.end(), c.output.begin(), c.output.end());
        makeClip(dir, c.name, output, c.rate, "3");
        const Analysed got = run(dir, dir.file(c.name));
        EXPECT_EQ(got.summary["input"]["start_timecode"], c.start) << got.err;
        ASSERT_TRUE(has(kinds(got), "black")) << got.err;
        for (const nlohmann::json& event : got.events) {
            if (event["kind"] == "black") {
                EXPECT_EQ(event["start_tc"], c.blackStart) << event.dump();
                EXPECT_EQ(event["end_tc"], c.blackEnd) << event.dump();
            }
        }
        const RunResult summary = runNrvqa(dir, {c.name, "-q", "--no-results", "--summary"});
        EXPECT_NE(summary.out.find(std::string("timecode ") + c.start), std::string::npos) << summary.out;
        const size_t row = summary.out.find(std::string(c.blackStart) + "  " + c.blackEnd);
        EXPECT_NE(row, std::string::npos) << summary.out;
    }
}

// --ss and --to by frame, by time and by timecode choose the same frames; on a variable-rate
// file by the frames' own times.
TEST_F(Integrity, StartAndEndByFrameTimeAndTimecode) {
    makeClip(dir, "clip.mxf", {"-c:v", "mpeg2video", "-timecode", "10:00:00:00"}, "25", "2");
    makeClip(dir, "clip.y4m", {"-f", "yuv4mpegpipe"}, "25", "2");
    makeClip(dir, "vfr.mkv", {"-vf", "select='not(between(n,10,19))'", "-vsync", "vfr", "-c:v", "ffv1"}, "25", "2");
    struct Case {
        const char* input;
        const char* options;
        int64_t first, last;  // frames
    };
    const Case cases[] = {
        {"clip.y4m", "--ss 10f --to 20f", 10, 19},
        {"clip.y4m", "--ss 0.4 --to 0.8", 10, 19},
        {"clip.y4m", "--ss 0:00.4 --to 0.8s", 10, 19},
        {"clip.mxf", "--ss 10f --to 20f", 10, 19},
        {"clip.mxf", "--ss 0.4 --to 00:00:00.8", 10, 19},
        {"clip.mxf", "--ss 10:00:00:10 --to 10:00:00:20", 10, 19},
        {"clip.mxf", "--ss 1.5", 38, 49},
        // Frames 10 to 19 are gone: frame 9 is shown from 0.36 s to 0.8 s, frame 10 from 0.8 s.
        {"vfr.mkv", "--ss 0.5 --to 1", 10, 14},
        {"vfr.mkv", "--ss 5f --to 12f", 5, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.options);
        const Analysed got = run(dir, dir.file(c.input), c.options);
        ASSERT_FALSE(got.frames.empty()) << got.err;
        EXPECT_EQ(got.frames.front(), c.first);
        EXPECT_EQ(got.frames.back(), c.last);
        EXPECT_EQ(got.summary["status"], "complete") << got.err;
        EXPECT_EQ(got.status, 0);
    }
    // A timecode where the input states none, and an end before the start, are refused.
    const RunResult noTimecode = runNrvqa(dir, {"clip.y4m", "--ss", "10:00:00:10", "-q", "--no-results"});
    EXPECT_EQ(noTimecode.status, 2);
    EXPECT_NE(noTimecode.err.find("states no start timecode"), std::string::npos) << noTimecode.err;
    EXPECT_EQ(runNrvqa(dir, {"clip.y4m", "--ss", "20f", "--to", "10f", "-q", "--no-results"}).status, 2);
    EXPECT_EQ(runNrvqa(dir, {"clip.y4m", "--ss", "soon", "-q", "--no-results"}).status, 2);
}

// Drop-frame labels: the two labels of each minute's start are left out but every tenth minute's.
TEST(Timecode, DropFrameLabelsSkipTheFirstTwoOfMostMinutes) {
    nrvqa::Timecode df;
    df.rateNum = 30000;
    df.rateDen = 1001;
    df.nominal = 30;
    df.dropFrame = true;
    const std::pair<int64_t, const char*> labels[] = {
        {0, "00:00:00;00"},     {1799, "00:00:59;29"}, {1800, "00:01:00;02"},   {17981, "00:09:59;29"},
        {17982, "00:10:00;00"}, {17983, "00:10:00;01"}, {107892, "01:00:00;00"},
    };
    for (const auto& [frames, label] : labels) {
        bool drop = false;
        EXPECT_EQ(nrvqa::timecodeFrames(label, 30, &drop), frames) << label;
        EXPECT_TRUE(drop);
        EXPECT_EQ(df.at(static_cast<double>(frames) * 1001 / 30000), label);
    }
    EXPECT_EQ(nrvqa::timecodeFrames("00:01:00;01", 30, nullptr), std::nullopt);  // a label left out
    EXPECT_EQ(nrvqa::timecodeFrames("10:00:00:25", 25, nullptr), std::nullopt);  // no frame 25 at 25
    EXPECT_EQ(nrvqa::timecodeFrames("10:00:00:24", 25, nullptr), 900024);
}

}  // namespace
