// The engines in process: the fast engine's rows against the reference engine's, over thread
// counts, mapped and copied frames, and the ways a run ends.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/driver.h"
#include "engine/engineParts.h"
#include "engine/registry.h"
#include "frames.h"
#include "runAnalyzer.h"
#include "sinks/capturedText.h"
#include "sources/rawFile.h"

using namespace nrvqa;

namespace {

// A clip of 64 x 48 frames with everything the in-order stage keeps across frames: moving
// texture, exact repeats (freezing), a black stretch, blocks that alternate between changing and
// still (flickering), longer than any set of slots.
std::vector<std::vector<uint8_t>> statefulClip(uint32_t w, uint32_t h, int frames) {
    std::vector<std::vector<uint8_t>> clip;
    uint32_t state = 7;
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h);
    for (int f = 0; f < frames; ++f) {
        // The clip repeats a cycle of 40 frames: 0-11 texture, 12-19 repeats, 20-25 black, 26-39
        // half toggling. Frame 52 has phase 12, so it repeats frame 51.
        const int phase = f % 40;
        if (phase < 12) {
            for (size_t i = 0; i < picture.size(); ++i) {
                // The generator's state runs on across frames, so the noise differs from one
                // texture frame to the next. Its top two bits add 0 to 3, which keeps a pixel
                // within 40 + 149 + 3 = 192 and clear of overflow.
                state = state * 1664525u + 1013904223u;
                picture[i] = static_cast<uint8_t>(40 + (i * 7 + static_cast<size_t>(f) * 3) % 150 + (state >> 30));
            }
        } else if (phase < 20) {
            // repeats of the frame before
        } else if (phase < 26) {
            // The first black frame is a change from the texture; the five after it are exact
            // repeats as well as black.
            std::fill(picture.begin(), picture.end(), static_cast<uint8_t>(16));
        } else {
            // Left half still, right half toggling every other frame.
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    // The addition binds tighter than the conditional, so the left half is exactly
                    // 90 and only the right half gets the small pattern: 100 to 102 on even
                    // frames, 160 to 162 on odd ones.
                    picture[static_cast<size_t>(y) * w + x] =
                        static_cast<uint8_t>(x < w / 2 ? 90 : (f % 2 == 0 ? 100 : 160) + (x + y) % 3);
                }
            }
        }
        // Stores a copy. The picture itself lives on into the next frame, which is what makes the
        // empty branch above a repeat.
        clip.push_back(picture);
    }
    return clip;
}

// Frames from memory, handed out by reading (the path of pipes and decoders).
class MemorySource final : public FrameSource {
public:
    MemorySource(uint32_t w, uint32_t h, std::vector<std::vector<uint8_t>> frames) : frames_(std::move(frames)) {
        info_.name = "memory";
        info_.format = "memory";
        info_.width = w;
        info_.height = h;
    }
    const SourceInfo& info() const override { return info_; }
    ReadResult seek(int64_t index) override {
        // The index is not checked against the clip: a start of 95 in 90 frames is accepted here,
        // and the next read reports the end.
        next_ = static_cast<size_t>(index);
        return ReadResult{};
    }
    ReadResult read(uint8_t* luma) override {
        ReadResult result;
        // At the end the caller's buffer is left untouched and the position stays, so further
        // reads report the end again.
        if (next_ >= frames_.size()) {
            result.status = ReadResult::Status::end;
            return result;
        }
        // Copies the whole luma plane, so the buffer must hold width x height bytes, 3072 for the
        // clip used here.
        std::memcpy(luma, frames_[next_].data(), frames_[next_].size());
        result.lumaBytes = frames_[next_].size();
        ++next_;
        return result;
    }

private:
    SourceInfo info_;
    std::vector<std::vector<uint8_t>> frames_;
    size_t next_ = 0;
};

// Keeps each row as the text writeFileRow gives for it, so comparing two runs' vectors compares
// their printed rows and their order. It can also end a run early by its return value.
class Collect final : public RowConsumer {
public:
    // A negative count means no limit.
    explicit Collect(int64_t stopAfter = -1) : stopAfter_(stopAfter) {}
    std::vector<std::string> rows;
    bool row(const Row& row, const LumaView& luma) override {
        EXPECT_NE(luma.data, nullptr);
        nrvqa::CapturedText text;
        const TableRow table = tableOfRow(row);
        writeFileRow(text.file(), &table);
        rows.emplace_back(text.take());
        // The row is stored before the decision, so a limit of 7 keeps seven rows: the seventh
        // call finds 7 < 7 false and asks the engine to stop.
        return stopAfter_ < 0 || static_cast<int64_t>(rows.size()) < stopAfter_;
    }

private:
    int64_t stopAfter_;
};

constexpr uint32_t W = 64;
constexpr uint32_t H = 48;
// Two full cycles of the clip's 40 frames and ten texture frames of a third, so state left by one
// cycle meets the next.
constexpr int Frames = 90;

// The members are initialised in the order they are declared: the path needs the directory, and
// the constructor body writes the file once the frames exist. Each call of open gives a new source
// on the same file.
struct Fixture {
    ScratchDir dir;
    std::string path = dir.file("clip.yuv");
    std::vector<std::vector<uint8_t>> frames = statefulClip(W, H, Frames);
    Fixture() { writeYuv(path, W, H, frames); }
    std::unique_ptr<FrameSource> open() {
        int error = 0;
        // A frame in the file takes 64 * 48 * 3 / 2 = 4608 bytes: 3072 of luma and half as much
        // again for chroma.
        auto source = openRawFile(path, W, H, W * H * 3 / 2, &error);
        EXPECT_TRUE(source) << std::strerror(error);
        return source;
    }
};

// Runs one engine over the source from the given frame. Without a frame count the run goes to the
// end of the input; the rows stay in the caller's collector.
RunOutcome run(FrameSource& source, EngineKind kind, unsigned threads, int64_t start,
               std::optional<int64_t> frames, Collect& collect) {
    EngineOptions options;
    options.kind = kind;
    options.threads = threads;
    options.start = start;
    options.frames = frames;
    return analyse(source, options, collect);
}

}  // namespace

// The reference engine keeps its state in the reference units, so it runs once in this process:
// its rows are the standard for every fast run below.
TEST(Engine, FastRowsEqualTheReferenceForEveryThreadCountAndWayOfReading) {
    Fixture clip;
    Collect reference;
    auto source = clip.open();
    // Without this check the runs labelled "mapped" could pass while going through the copying
    // path.
    ASSERT_TRUE(source->mapped());
    // The count, 90 - 3 = 87, ends exactly at the last frame, so the run is complete and not cut
    // short.
    const RunOutcome referenceOutcome = run(*source, EngineKind::reference, 0, 3, Frames - 3, reference);
    ASSERT_EQ(referenceOutcome.status, RunOutcome::Status::complete);
    ASSERT_EQ(reference.rows.size(), static_cast<size_t>(Frames - 3));

    for (unsigned threads : {1u, 2u, 3u, 8u, 15u}) {
        Collect mapped;
        // A run moves its source's position, so each one gets a fresh source.
        auto file = clip.open();
        EXPECT_EQ(run(*file, EngineKind::fast, threads, 3, Frames - 3, mapped).status, RunOutcome::Status::complete);
        EXPECT_EQ(mapped.rows, reference.rows) << threads << " threads, mapped";

        Collect copied;
        MemorySource memory(W, H, clip.frames);
        // No count is given here, unlike in the mapped run: reading until the source reports its
        // end must give the same 87 rows.
        EXPECT_EQ(run(memory, EngineKind::fast, threads, 3, std::nullopt, copied).status,
                  RunOutcome::Status::complete);
        EXPECT_EQ(copied.rows, reference.rows) << threads << " threads, read";
    }
}

// Checks status, row count and failing frame for each way a run can end, both mapped and read,
// with one worker and with four.
TEST(Engine, RunsEndAsTheirInputAndConsumerSay) {
    Fixture clip;
    struct Case {
        const char* what;
        int64_t start;
        std::optional<int64_t> frames;
        int64_t stopAfter;
        RunOutcome::Status status;
        int64_t analysed;
        int64_t failedFrame;
    };
    // Reaching the end without a count is complete, while a count the input cannot fill is ended.
    // From frame 80 a count of 20 finds frames 80 to 89, so 10 are analysed and frame 90 is the
    // one that failed.
    const Case cases[] = {
        {"to the end", 0, std::nullopt, -1, RunOutcome::Status::complete, Frames, 0},
        {"a count within the clip", 10, 5, -1, RunOutcome::Status::complete, 5, 0},
        {"a count beyond the end", 80, 20, -1, RunOutcome::Status::ended, 10, 90},
        {"a start beyond the end", 95, 3, -1, RunOutcome::Status::ended, 0, 95},
        {"the consumer stops", 0, std::nullopt, 7, RunOutcome::Status::stopped, 7, 0},
    };
    for (const Case& c : cases) {
        for (bool mapped : {true, false}) {
            for (unsigned threads : {1u, 4u}) {
                Collect collect(c.stopAfter);
                std::unique_ptr<FrameSource> source =
                    mapped ? clip.open() : std::make_unique<MemorySource>(W, H, clip.frames);
                const RunOutcome outcome = run(*source, EngineKind::fast, threads, c.start, c.frames, collect);
                const std::string label = std::string(c.what) + (mapped ? ", mapped, " : ", read, ") +
                                          std::to_string(threads) + " threads";
                EXPECT_EQ(outcome.status, c.status) << label;
                EXPECT_EQ(outcome.analysed, c.analysed) << label;
                // The consumer must have been given exactly the analysed rows. When it stops after
                // 7, no eighth row may arrive, whatever the number of workers.
                EXPECT_EQ(static_cast<int64_t>(collect.rows.size()), c.analysed) << label;
                if (c.status == RunOutcome::Status::ended) {
                    EXPECT_EQ(outcome.failedFrame, c.failedFrame) << label;
                }
                // A start beyond the end gives no rows, and front() on an empty vector would be
                // undefined.
                if (!collect.rows.empty()) {
                    // A row opens with its frame number in the input, padded to five digits: a
                    // start of 10 gives "00010". The padding handles starts of one or two digits,
                    // so a case starting at 100 or later needs more.
                    EXPECT_EQ(collect.rows.front().substr(0, 5), (c.start < 10 ? "0000" : "000") + std::to_string(c.start))
                        << label;
                }
            }
        }
    }
}

// The default worker count follows a container's CPU quota, in either control group layout; no
// quota, an unlimited one or a file that cannot be read leaves it to the cores.
TEST(Engine, CpuQuotaGivesTheCoresItAllows) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<unsigned> cores;
    };
    // The cores are the quota divided by the period, rounded up: 150000 / 100000 = 1.5 gives 2,
    // and 10000 / 100000 = 0.1 gives 1, so a small quota still leaves one worker.
    const Case cases[] = {
        {"v2, two cores", {{"cpu.max", "200000 100000\n"}}, 2u},
        {"v2, a core and a half", {{"cpu.max", "150000 100000\n"}}, 2u},
        {"v2, a tenth of a core", {{"cpu.max", "10000 100000\n"}}, 1u},
        {"v2, unlimited", {{"cpu.max", "max 100000\n"}}, std::nullopt},
        {"v2, unreadable", {{"cpu.max", "lots\n"}}, std::nullopt},
        {"v1, four cores", {{"cpu/cpu.cfs_quota_us", "400000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}, 4u},
        {"v1, unlimited", {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}, std::nullopt},
        {"no control group files", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a directory of its own, so files of one layout cannot be found by a later
        // case.
        const std::filesystem::path root = dir.path / c.name;
        // Creates the case's directory along with the v1 subdirectory; an ofstream does not create
        // missing directories.
        std::filesystem::create_directories(root / "cpu");
        for (const auto& [name, text] : c.files) {
            // The temporary stream closes at the end of the statement, so the text is in the file
            // before the quota is read.
            std::ofstream(root / name) << text;
        }
        EXPECT_EQ(cpuQuotaCores(root), c.cores);
    }
}
