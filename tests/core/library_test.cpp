// The library alone (nrvqa_core, its interface header and nothing else of the build): planes in
// memory and fed planes give the same rows, and ranges analysed apart join into the whole run's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

#include "nrvqa/nrvqa.h"

namespace {

constexpr uint32_t width = 64;
constexpr uint32_t height = 48;
constexpr int64_t frameCount = 30;
// One byte per pixel: 64 * 48 = 3072 bytes a plane, so the whole clip of 30 planes takes 92160
// bytes.
constexpr size_t planeBytes = size_t{width} * height;

// Textured planes that repeat in places (freezes) and turn flat in others (no noise value).
std::vector<uint8_t> planes() {
    std::vector<uint8_t> all(planeBytes * frameCount);
    uint32_t state = 12345;
    for (int64_t f = 0; f < frameCount; ++f) {
        uint8_t* plane = all.data() + f * planeBytes;
        // Each of these frames copies the one before it, so frames 11 to 15 are identical. The
        // first copy is made at frame 12, so the plane before it always exists.
        if (f >= 12 && f < 16) {
            std::memcpy(plane, plane - planeBytes, planeBytes);  // frozen
            continue;
        }
        for (size_t i = 0; i < planeBytes; ++i) {
            // Unsigned arithmetic wraps by definition, so the fixed seed gives the same planes on
            // each call. The sum stays within a byte: at most 40 + 96 + 31 = 167. The state also
            // advances through the flat frames.
            state = state * 1664525u + 1013904223u;
            plane[i] = (f >= 7 && f < 11) ? 100 : static_cast<uint8_t>(40 + (i % 97) + (state >> 27));
        }
    }
    return all;
}

// Appends a copy of each row in the order delivered and never clears the list, so runs that are to
// be compared need a Rows each.
struct Rows : nrvqa::RowReceiver {
    std::vector<nrvqa::FrameRow> rows;
    bool row(const nrvqa::FrameRow& row) override {
        rows.push_back(row);
        return true;
    }
};

struct Feed : nrvqa::LumaFeed {
    // A reference, not a copy: the vector must outlive the feed.
    const std::vector<uint8_t>& all;
    int64_t index = 0;
    explicit Feed(const std::vector<uint8_t>& planes) : all(planes) {}
    bool next(uint8_t* luma) override {
        // After frame 29 has been handed out, index is 30: the call returns false and leaves the
        // buffer untouched.
        if (index == frameCount) {
            return false;
        }
        std::memcpy(luma, all.data() + index++ * planeBytes, planeBytes);
        return true;
    }
};

// Same doubles, bit for bit, NaN where NaN.
void expectSameValues(const nrvqa::FrameRow& a, const nrvqa::FrameRow& b) {
    EXPECT_EQ(a.frame, b.frame);
    // The first two column names have no entry in values, hence the 2 here and in the message
    // below. These size checks come before the loop because it indexes both rows. A failed one
    // leaves only this helper, and the calling test goes on.
    ASSERT_EQ(a.values.size(), nrvqa::columnNames().size() - 2);
    ASSERT_EQ(a.values.size(), b.values.size());
    for (size_t i = 0; i < a.values.size(); ++i) {
        // Comparing bytes lets a NaN match the same NaN, which == would not, and tells 0.0 from
        // -0.0.
        EXPECT_EQ(std::memcmp(&a.values[i], &b.values[i], sizeof(double)), 0)
            << "frame " << a.frame << ", " << nrvqa::columnNames()[i + 2];
    }
}

TEST(CoreLibrary, PlanesInPlaceAndFedPlanesGiveTheSameRows) {
    const std::vector<uint8_t> all = planes();
    Rows inPlace, fed;
    const nrvqa::AnalysisResult a =
        nrvqa::analyzeFrames(all.data(), planeBytes, frameCount, width, height, {}, inPlace);
    Feed feed(all);
    const nrvqa::AnalysisResult b = nrvqa::analyzeFeed(feed, width, height, {}, fed);
    ASSERT_EQ(a.status, nrvqa::AnalysisResult::Status::complete);
    ASSERT_EQ(b.status, nrvqa::AnalysisResult::Status::complete);
    // Both counts are asserted before the loop, which uses one index for both lists.
    ASSERT_EQ(inPlace.rows.size(), size_t{frameCount});
    ASSERT_EQ(fed.rows.size(), size_t{frameCount});
    for (size_t f = 0; f < inPlace.rows.size(); ++f) {
        expectSameValues(inPlace.rows[f], fed.rows[f]);
    }
    // Block loss has no value below 256 x 256; flickering only every eighth pair.
    const size_t blockLoss = *nrvqa::metricIndex("block_loss");
    // This index counts into values, without the two leading columns.
    const size_t flickering = *nrvqa::metricIndex("flickering");
    EXPECT_TRUE(std::isnan(inPlace.rows[3].values[blockLoss]));
    EXPECT_TRUE(std::isnan(inPlace.rows[3].values[flickering]));
    // Frame 8 closes the eighth pair, frames 7 and 8, while frame 3 closes only the third.
    EXPECT_FALSE(std::isnan(inPlace.rows[8].values[flickering]));
}

// The planes as a raw file of gray frames, removed with the fixture.
class RawFile {
public:
    // The process id keeps test processes that run at once apart. Two of these alive in one
    // process would share a path, so each test holds just one.
    explicit RawFile(const std::vector<uint8_t>& all)
        : path_(std::filesystem::temp_directory_path() / ("nrvqa-library-" + std::to_string(::getpid()) + ".gray")) {
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before an analysis opens the file.
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(all.data()),
                                                     static_cast<std::streamsize>(all.size()));
    }
    ~RawFile() { std::filesystem::remove(path_); }
    nrvqa::FileRequest request() const {
        nrvqa::FileRequest file;
        file.path = path_.string();
        file.width = width;
        file.height = height;
        file.pixelFormat = "gray";
        return file;
    }

private:
    std::filesystem::path path_;
};

// Ranges analysed apart and joined give the whole run's rows bit for bit, whatever crosses the
// ranges' starts: the temporal pair, flickering's period, the repeat count behind freezing (frames
// 12-15 are frozen), and noise carried over the flat frames 7-10.
TEST(CoreLibrary, RangesAnalysedApartJoinIntoTheWholeRunsRows) {
    const std::vector<uint8_t> all = planes();
    const RawFile file(all);
    struct Case {
        int64_t start;
        std::optional<int64_t> frames;
        unsigned parts;
    };
    // The last case asks for frames 5 to 44 of a clip that ends at 29, so only 25 can be there.
    for (const Case& c : {Case{0, std::nullopt, 1}, Case{0, std::nullopt, 3}, Case{0, std::nullopt, 7},
                          Case{2, int64_t{25}, 3}, Case{5, int64_t{40}, 4}}) {
        SCOPED_TRACE("start " + std::to_string(c.start) + ", parts " + std::to_string(c.parts));
        nrvqa::AnalysisOptions options;
        options.start = c.start;
        options.frames = c.frames;
        Rows whole;
        const nrvqa::AnalysisResult one = nrvqa::analyzeFile(file.request(), options, whole);
        ASSERT_NE(one.status, nrvqa::AnalysisResult::Status::failed) << one.message;

        // The number of ranges is not compared with the parts asked for, only that there is at
        // least one.
        const std::vector<nrvqa::FrameRange> ranges = nrvqa::planRanges(frameCount, options, c.parts);
        ASSERT_FALSE(ranges.empty());
        Rows joined;
        std::vector<nrvqa::RangeRows> parts;
        for (const nrvqa::FrameRange& range : ranges) {
            Rows part;
            nrvqa::RangeRows rows;
            const nrvqa::AnalysisResult result = nrvqa::analyzeRange(file.request(), options, range, part, &rows);
            ASSERT_NE(result.status, nrvqa::AnalysisResult::Status::failed) << result.message;
            // The count in each RangeRows must match the rows delivered, as both go on to
            // joinRanges.
            ASSERT_EQ(rows.rows, part.rows.size());
            joined.rows.insert(joined.rows.end(), part.rows.begin(), part.rows.end());
            parts.push_back(rows);
        }
        // Rows and parts are passed in range order, with the frame rate of the whole run. The rows
        // are compared only after this call.
        nrvqa::joinRanges(joined.rows, parts, one.fps);
        ASSERT_EQ(joined.rows.size(), whole.rows.size());
        for (size_t i = 0; i < whole.rows.size(); ++i) {
            expectSameValues(joined.rows[i], whole.rows[i]);
            // expectSameValues leaves the time out, so it is compared here.
            EXPECT_EQ(joined.rows[i].timeSeconds, whole.rows[i].timeSeconds);
        }
    }
}

TEST(CoreLibrary, RefusesWhatItCannotAnalyse) {
    // Shared by all the calls below, so that finding it empty shows that none of them delivered a
    // row.
    Rows rows;
    const std::vector<uint8_t> all = planes();
    const auto refused = [&](const nrvqa::AnalysisOptions& options) {
        return nrvqa::analyzeFrames(all.data(), planeBytes, frameCount, width, height, options, rows).status ==
               nrvqa::AnalysisResult::Status::invalid;
    };
    nrvqa::AnalysisOptions options;
    options.threads = 100000;
    EXPECT_TRUE(refused(options));
    for (double fps : {0.0, -1.0, std::nan(""), double{INFINITY}}) {
        // Resets the thread count refused above, so that the frame rate is the only reason left to
        // refuse.
        options = {};
        options.fps = fps;
        EXPECT_TRUE(refused(options)) << fps;
    }
    // A range begins at the analysis' start or just after a flickering report.
    const RawFile file(all);
    nrvqa::RangeRows range;
    // Frame 5 is neither the default start nor the frame after a flickering value, the first of
    // which comes at frame 8.
    EXPECT_EQ(nrvqa::analyzeRange(file.request(), {}, nrvqa::FrameRange{5, 20}, rows, &range).status,
              nrvqa::AnalysisResult::Status::invalid);
    EXPECT_TRUE(rows.rows.empty());
    EXPECT_TRUE(nrvqa::frameSizeProblem(0, 10));
    EXPECT_TRUE(nrvqa::frameSizeProblem(40000, 40000));
    EXPECT_FALSE(nrvqa::frameSizeProblem(3840, 2160));
    // The size is a valid one, so it is the open that fails, and the status is failed rather than
    // invalid.
    nrvqa::FileRequest missing;
    missing.path = "/nonexistent/clip.yuv";
    missing.width = width;
    missing.height = height;
    const nrvqa::AnalysisResult opened = nrvqa::analyzeFile(missing, {}, rows);
    EXPECT_EQ(opened.status, nrvqa::AnalysisResult::Status::failed);
    EXPECT_NE(opened.message.find("No such file"), std::string::npos);
    EXPECT_TRUE(rows.rows.empty());
}

}  // namespace
