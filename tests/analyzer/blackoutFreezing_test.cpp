#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runAnalyzer.h"

namespace {

constexpr uint32_t side = 64;

// A block checkerboard with a fine ramp on top: far from flat, different for each seed.
std::vector<uint8_t> textured(uint32_t seed) {
    std::vector<uint8_t> luma(side * side);
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            const uint32_t board = ((x / 8 + y / 8) % 2) * 200;
            luma[y * side + x] = static_cast<uint8_t>(board + (x + 3 * y + seed) % 16);
        }
    }
    return luma;
}

std::vector<uint8_t> flat(uint8_t value) { return std::vector<uint8_t>(side * side, value); }

}  // namespace

TEST(BlackoutFreezing, FlatStretchIsNeverFrozenAndRestartsTheCount) {
    struct Step {
        std::vector<uint8_t> luma;
        const char* blackout;
        const char* freezing;
    };
    const std::vector<Step> steps = {
        {textured(0), "0", "0"},
        {textured(1), "0", "0"},
        {textured(1), "0", "0"},  // first repeat
        {textured(1), "0", "0"},
        {textured(1), "0", "1"},  // third repeat: frozen at 25 fps
        {textured(1), "0", "1"},
        {flat(16), "1", "0"},     // the picture changes to black
        {flat(16), "1", "0"},     // black repeats are not counted, however many
        {flat(16), "1", "0"},
        {flat(16), "1", "0"},
        {flat(16), "1", "0"},
        {textured(2), "0", "0"},
        {textured(2), "0", "0"},  // the count starts again from the first repeat
        {textured(2), "0", "0"},
        {textured(2), "0", "1"},
        {flat(128), "1", "0"},    // a grey field is flat as well
        {flat(128), "1", "0"},
        {flat(128), "1", "0"},
        {flat(128), "1", "0"},
    };
    ScratchDir dir;
    std::vector<std::vector<uint8_t>> frames;
    for (const Step& step : steps) {
        frames.push_back(step.luma);
    }
    writeYuv(dir.file("clip.yuv"), side, side, frames);

    RunResult run = runNrvqa(dir, {"clip.yuv", "64", "64"});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<std::string> rows = consoleRows(run.out);
    ASSERT_EQ(rows.size(), steps.size()) << run.out;
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::vector<std::string> fields = rowFields(rows[i]);
        ASSERT_EQ(fields.size(), 16u) << rows[i];
        EXPECT_EQ(fields[8], steps[i].blackout) << "frame " << i << ": " << rows[i];
        EXPECT_EQ(fields[9], steps[i].freezing) << "frame " << i << ": " << rows[i];
    }
}
