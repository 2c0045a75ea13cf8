#include <gtest/gtest.h>

#include <vector>

#include "analyzer/analyzer.h"

namespace {

struct Step {
    double activity;
    uint8_t blackout;
};

// Runs a sequence of frames through the freezing test from a cleared count.
std::vector<int> flags(const std::vector<Step>& steps, double fps) {
    freezing(1.0, 0, 25.0);  // a moving frame clears the count of repeated frames
    std::vector<int> result;
    for (const Step& step : steps) {
        result.push_back(freezing(step.activity, step.blackout, fps));
    }
    return result;
}

}  // namespace

TEST(Freezing, FlagsRepetitionsThatLastATenthOfASecond) {
    struct Case {
        std::vector<Step> steps;
        double fps;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {5, 0}, {0, 0}}, 25.0, {0, 0, 1, 1, 0, 0}},
        // A black frame never counts and clears the count.
        {{{0, 0}, {0, 0}, {0, 1}, {0, 0}, {5, 0}, {0, 0}}, 25.0, {0, 0, 0, 0, 0, 0}},
        {{{0, 0}, {0, 0}, {0, 0}}, 10.0, {1, 1, 1}},
        {{{0, 0}, {0, 0}, {0, 0}}, 24.0, {0, 0, 1}},  // threshold 2.4000000000000004
        {{{0, 0}, {0, 0}, {0, 0}}, 30.0, {0, 0, 1}},  // threshold exactly 3.0
        // A frame rate of 0 or below flags every frame, moving or not.
        {{{5, 0}, {0, 1}, {0, 0}}, 0.0, {1, 1, 1}},
        {{{5, 0}, {0, 0}}, -25.0, {1, 1}},
        // Only an activity of exactly 0 is a repetition.
        {{{0, 0}, {0, 0}, {1e-300, 0}, {0, 0}}, 10.0, {1, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flags(c.steps, c.fps), c.expected) << "fps " << c.fps;
    }
}
