// The library alone (nrvqa_core, its interface header and nothing else of the build): planes in
// memory and fed planes give the same rows, and a continuation's rows are the whole run's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "nrvqa/nrvqa.h"

namespace {

constexpr uint32_t width = 64;
constexpr uint32_t height = 48;
constexpr int64_t frameCount = 30;
constexpr size_t planeBytes = size_t{width} * height;

// Textured planes that repeat in places (freezes) and turn flat in others (no noise value).
std::vector<uint8_t> planes() {
    std::vector<uint8_t> all(planeBytes * frameCount);
    uint32_t state = 12345;
    for (int64_t f = 0; f < frameCount; ++f) {
        uint8_t* plane = all.data() + f * planeBytes;
        if (f >= 12 && f < 16) {
            std::memcpy(plane, plane - planeBytes, planeBytes);  // frozen
            continue;
        }
        for (size_t i = 0; i < planeBytes; ++i) {
            state = state * 1664525u + 1013904223u;
            plane[i] = (f >= 7 && f < 11) ? 100 : static_cast<uint8_t>(40 + (i % 97) + (state >> 27));
        }
    }
    return all;
}

struct Rows : nrvqa::RowReceiver {
    std::vector<nrvqa::FrameRow> rows;
    bool row(const nrvqa::FrameRow& row) override {
        rows.push_back(row);
        return true;
    }
};

struct Feed : nrvqa::LumaFeed {
    const std::vector<uint8_t>& all;
    int64_t index = 0;
    explicit Feed(const std::vector<uint8_t>& planes) : all(planes) {}
    bool next(uint8_t* luma) override {
        if (index == frameCount) {
            return false;
        }
        std::memcpy(luma, all.data() + index++ * planeBytes, planeBytes);
        return true;
    }
};

// Same doubles, bit for bit, NaN where NaN.
void expectSameValues(const nrvqa::FrameRow& a, const nrvqa::FrameRow& b, size_t skip = nrvqa::metricCount) {
    EXPECT_EQ(a.frame, b.frame);
    for (size_t i = 0; i < nrvqa::metricCount; ++i) {
        if (i == skip) {
            continue;
        }
        EXPECT_EQ(std::memcmp(&a.values[i], &b.values[i], sizeof(double)), 0)
            << "frame " << a.frame << ", " << nrvqa::columnNames()[i + 2];
    }
}

TEST(CoreLibrary, PlanesInPlaceAndFedPlanesGiveTheSameRows) {
    const std::vector<uint8_t> all = planes();
    Rows inPlace, fed;
    const nrvqa::AnalysisResult a =
        nrvqa::analyseFrames(all.data(), planeBytes, frameCount, width, height, {}, inPlace);
    Feed feed(all);
    const nrvqa::AnalysisResult b = nrvqa::analyseFeed(feed, width, height, {}, fed);
    ASSERT_EQ(a.status, nrvqa::AnalysisResult::Status::complete);
    ASSERT_EQ(b.status, nrvqa::AnalysisResult::Status::complete);
    ASSERT_EQ(inPlace.rows.size(), size_t{frameCount});
    ASSERT_EQ(fed.rows.size(), size_t{frameCount});
    for (size_t f = 0; f < inPlace.rows.size(); ++f) {
        expectSameValues(inPlace.rows[f], fed.rows[f]);
    }
    // Block loss has no value below 256 x 256; flickering only every eighth pair.
    const size_t blockLoss = *nrvqa::metricIndex("block_loss");
    const size_t flickering = *nrvqa::metricIndex("flickering");
    EXPECT_TRUE(std::isnan(inPlace.rows[3].values[blockLoss]));
    EXPECT_TRUE(std::isnan(inPlace.rows[3].values[flickering]));
    EXPECT_FALSE(std::isnan(inPlace.rows[8].values[flickering]));
}

TEST(CoreLibrary, AContinuationGivesTheWholeRunsRowsButForWhatCrossesItsStart) {
    const std::vector<uint8_t> all = planes();
    Rows whole, part;
    nrvqa::analyseFrames(all.data(), planeBytes, frameCount, width, height, {}, whole);
    nrvqa::AnalysisOptions options;
    options.start = 9;  // just after the first flickering report
    options.continuation = true;
    const nrvqa::AnalysisResult result =
        nrvqa::analyseFrames(all.data(), planeBytes, frameCount, width, height, options, part);
    ASSERT_EQ(result.status, nrvqa::AnalysisResult::Status::complete);
    ASSERT_EQ(part.rows.size(), size_t{frameCount - 9});
    // Frames 7..10 are flat: noise is measured again from frame 11 on.
    ASSERT_EQ(result.firstNoiseFrame, 11);
    const size_t noise = *nrvqa::metricIndex("noise");
    const size_t freezing = *nrvqa::metricIndex("freezing");
    for (size_t i = 0; i < part.rows.size(); ++i) {
        const nrvqa::FrameRow& expected = whole.rows[i + 9];
        expectSameValues(part.rows[i], expected, part.rows[i].frame < 11 ? noise : freezing);
    }
    EXPECT_EQ(part.rows[0].values[noise], 0.0);  // carried from before the run: unknown to it
}

TEST(CoreLibrary, RefusesWhatItCannotAnalyse) {
    Rows rows;
    nrvqa::AnalysisOptions options;
    options.continuation = true;
    const std::vector<uint8_t> all = planes();
    EXPECT_EQ(nrvqa::analyseFrames(all.data(), planeBytes, frameCount, width, height, options, rows).status,
              nrvqa::AnalysisResult::Status::failed);
    EXPECT_TRUE(nrvqa::frameSizeProblem(0, 10));
    EXPECT_TRUE(nrvqa::frameSizeProblem(40000, 40000));
    EXPECT_FALSE(nrvqa::frameSizeProblem(3840, 2160));
    nrvqa::FileRequest missing;
    missing.path = "/nonexistent/clip.yuv";
    missing.width = width;
    missing.height = height;
    const nrvqa::AnalysisResult opened = nrvqa::analyseFile(missing, {}, rows);
    EXPECT_EQ(opened.status, nrvqa::AnalysisResult::Status::failed);
    EXPECT_NE(opened.message.find("No such file"), std::string::npos);
    EXPECT_TRUE(rows.rows.empty());
}

}  // namespace
