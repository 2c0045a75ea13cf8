// flickering keeps its call count across calls for the whole process, so every test first runs
// the count up to a report on a scratch frame and starts its own period from there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analyzer/analyzer.h"

namespace {

// A w x h frame pair and the two work images of (w / 8) x (h / 8) blocks.
struct Clip {
    uint64_t w;
    uint64_t h;
    std::vector<uint8_t> previousPixels;
    std::vector<uint8_t> currentPixels;
    std::vector<uint8_t> countPixels;
    std::vector<uint8_t> flagPixels;
    Image previous;
    Image current;
    Image counts;
    Image flags;

    Clip(uint64_t width, uint64_t height)
        : w(width), h(height), previousPixels(w * h, 50), currentPixels(w * h, 50),
          countPixels((w / 8) * (h / 8), 0), flagPixels((w / 8) * (h / 8), 0) {
        previous = makeImage(w, h, previousPixels.data());
        current = makeImage(w, h, currentPixels.data());
        counts = makeImage(w / 8, h / 8, countPixels.data());
        flags = makeImage(w / 8, h / 8, flagPixels.data());
    }
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;

    // One call in which exactly the listed blocks differ from the previous frame (by one pixel).
    double call(const std::vector<uint64_t>& changedBlocks) {
        currentPixels = previousPixels;
        const uint64_t columns = w / 8;
        for (uint64_t block : changedBlocks) {
            const uint64_t x = (block % columns) * 8 + 3;
            const uint64_t y = (block / columns) * 8 + 5;
            currentPixels[y * w + x] = 51;
        }
        return flickering(&current, &previous, &counts, &flags);
    }
};

// Brings the call count to the start of a period.
void startPeriod() {
    Clip scratch(8, 8);
    for (int i = 0; i < framePeriod; ++i) {
        if (scratch.call({}) != -1.0) {
            return;
        }
    }
    FAIL() << "no report within a period";
}

bool isArithmeticNaN(double v) { return std::isnan(v) && std::signbit(v); }

}  // namespace

TEST(Flickering, CompareElementsPutsLargerValuesFirst) {
    struct Case {
        uint8_t a;
        uint8_t b;
        int expected;
    };
    const Case cases[] = {{3, 5, 2}, {5, 3, -2}, {7, 7, 0}, {0, 255, 255}, {255, 0, -255}};
    for (const Case& c : cases) {
        EXPECT_EQ(compareElements(&c.a, &c.b), c.expected) << int(c.a) << " vs " << int(c.b);
    }
}

TEST(Flickering, ReportsEveryEighthCallAndStartsTheNextPeriodStill) {
    startPeriod();
    Clip clip(96, 48);  // 12 x 6 = 72 blocks: the top 3 % are 2 blocks
    for (int period = 0; period < 2; ++period) {
        for (int c = 1; c < framePeriod; ++c) {
            EXPECT_EQ(clip.call({0, 1, 2}), -1.0) << "period " << period << ", call " << c;
        }
        // Blocks 0, 1 and 2 moved once each (still to changing).
        EXPECT_EQ(clip.call({0, 1, 2}), 2.0 / 16.0) << "period " << period;
        // The report clears every count and state.
        EXPECT_EQ(clip.countPixels, std::vector<uint8_t>(72, 0));
        EXPECT_EQ(clip.flagPixels, std::vector<uint8_t>(72, 0));
    }
    // Blocks that were changing when the last period ended start this one still: identical
    // frames move nothing, and the report is exactly 0.
    for (int c = 1; c < framePeriod; ++c) {
        EXPECT_EQ(clip.call({}), -1.0);
    }
    EXPECT_EQ(clip.call({}), 0.0);
}

TEST(Flickering, AlternatingBlockCountsEightMovesAndTheLargestCountsAreReported) {
    startPeriod();
    Clip clip(96, 48);  // 72 blocks, the top 2 enter the report
    // Block 0 changes on every call: it moves once (still to changing) and stays changing.
    // Block 40 changes on calls 1 and 2 only: it moves twice.
    // Block 70 alternates between changed and identical, starting still: it moves on every call.
    double report = -1.0;
    for (int c = 1; c <= framePeriod; ++c) {
        std::vector<uint64_t> changed = {0};
        if (c <= 2) {
            changed.push_back(40);
        }
        if (c % 2 == 1) {
            changed.push_back(70);
        }
        report = clip.call(changed);
        if (c < framePeriod) {
            EXPECT_EQ(clip.countPixels[0], 1);
            EXPECT_EQ(clip.countPixels[40], c <= 2 ? 1 : 2);
            EXPECT_EQ(clip.countPixels[70], c);
            EXPECT_EQ(report, -1.0);
        }
    }
    // (8 + 2) moves of the two most active blocks over 2 blocks x 8 calls.
    EXPECT_EQ(report, 10.0 / 16.0);
}

// One period in which block 0 alternates (8 moves), the blocks listed in `twice` move twice and
// every other block moves once.
double periodReport(uint64_t w, uint64_t h, uint64_t twice) {
    startPeriod();
    Clip clip(w, h);
    const uint64_t blocks = (w / 8) * (h / 8);
    double report = -1.0;
    for (int call = 1; call <= framePeriod; ++call) {
        std::vector<uint64_t> changed;
        for (uint64_t b = 0; b < blocks; ++b) {
            const bool alternating = b == 0 && call % 2 == 1;
            const bool moving = b != 0 && (b > twice || call <= 2);
            if (alternating || moving) {
                changed.push_back(b);
            }
        }
        report = clip.call(changed);
    }
    return report;
}

TEST(Flickering, TheTopThreePercentOfTheBlocksAreReported) {
    struct Case {
        uint64_t w;
        uint64_t h;
        uint64_t twice;
        double expected;
    };
    const Case cases[] = {
        {136, 16, 0, 8.0 / 8.0},         // 34 blocks: the top 1
        {104, 40, 0, 8.0 / 8.0},         // 65 blocks: 1.95 truncates to the top 1
        {536, 8, 0, 9.0 / 16.0},         // 67 blocks: the top 2
        {536, 8, 1, 10.0 / 16.0},        // block 1 moves twice and is picked before the others
        {1920, 1080, 1, (8.0 + 2.0 + 970.0) / (972.0 * 8.0)},  // the top 972 of 32400 blocks
        {1920, 1080, 971, (8.0 + 971.0 * 2.0) / (972.0 * 8.0)},
        {1920, 1080, 972, (8.0 + 971.0 * 2.0) / (972.0 * 8.0)},  // the 973rd count stays out
    };
    for (const Case& c : cases) {
        EXPECT_EQ(periodReport(c.w, c.h, c.twice), c.expected) << c.w << " x " << c.h << ", " << c.twice;
    }
}

TEST(Flickering, FrameOf33BlocksOrFewerReportsNaN) {
    struct Size {
        uint64_t w;
        uint64_t h;
    };
    for (const Size size : {Size{88, 24}, Size{8, 8}}) {  // 33 blocks and a single one
        startPeriod();
        Clip clip(size.w, size.h);
        double report = -1.0;
        for (int call = 1; call <= framePeriod; ++call) {
            report = clip.call(call % 2 == 1 ? std::vector<uint64_t>{0} : std::vector<uint64_t>{});
        }
        EXPECT_TRUE(isArithmeticNaN(report)) << size.w << " x " << size.h;
    }
}
