// Whole runs of the built analyzer: the default engine against --engine=reference, standard output,
// results file and CSV (with the measures after the fixed tables) byte for byte, on generated clips of odd and tiny sizes, extreme contents, and a
// long clip of freezes, black stretches and flickering blocks, for several worker counts and every
// instruction set target.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernels/dispatch.h"
#include "runAnalyzer.h"

namespace {

using Luma = std::vector<uint8_t>;

// Frame contents, each for a w x h plane.
Luma randomLuma(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 random(seed);
    Luma luma(static_cast<size_t>(w) * h);
    for (uint8_t& p : luma) {
        p = static_cast<uint8_t>(random() >> 24);
    }
    return luma;
}

// Blocky texture with a comb on odd rows and mild noise: every metric has work to do.
Luma texturedLuma(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 random(seed);
    Luma luma(static_cast<size_t>(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t block = ((x / 8) * 7 + (y / 8) * 5 + seed) % 150;
            luma[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(40 + block + (y % 2) * 20 + random() % 4);
        }
    }
    return luma;
}

// Flat bars at the top, bottom and left around a textured picture.
Luma barredLuma(uint32_t w, uint32_t h, uint32_t seed) {
    Luma luma = texturedLuma(w, h, seed);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            if (y < h / 6 || y >= h - h / 6 || x < w / 7) {
                luma[static_cast<size_t>(y) * w + x] = 16;
            }
        }
    }
    return luma;
}

// Pillarbox and letterbox bars of noisy black off the 8-pixel grid, and black with a small logo:
// the active area and the measures inside it have work to do.
Luma noisyBarredLuma(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 random(seed);
    Luma luma = texturedLuma(w, h, seed);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            if (y < h / 9 + 1 || y >= h - h / 7 || x < w / 8 + 3 || x >= w - w / 8 - 1) {
                luma[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(13 + random() % 7);
            }
        }
    }
    return luma;
}

Luma blackWithLogo(uint32_t w, uint32_t h) {
    Luma luma(static_cast<size_t>(w) * h, 16);
    for (uint32_t y = h / 10; y < h / 10 + h / 8; ++y) {
        for (uint32_t x = w - w / 5; x < w - w / 10; ++x) {
            luma[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(180 + (x + y) % 60);
        }
    }
    return luma;
}

Luma flatLuma(uint32_t w, uint32_t h, uint8_t value) { return Luma(static_cast<size_t>(w) * h, value); }

// The 8 x 8 blocks of one checkerboard colour changed by `amount`: alternating such frames makes
// blocks flicker.
Luma withBlocksChanged(Luma luma, uint32_t w, uint32_t h, uint32_t parity, int amount) {
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            if ((x / 8 + y / 8) % 2 == parity) {
                uint8_t& p = luma[static_cast<size_t>(y) * w + x];
                p = static_cast<uint8_t>(p + amount);
            }
        }
    }
    return luma;
}

// A short clip of mixed frames: textured, random, repeated, flat at the extremes, barred, black
// with a logo.
std::vector<Luma> mixedClip(uint32_t w, uint32_t h) {
    std::vector<Luma> frames;
    frames.push_back(texturedLuma(w, h, 1));
    frames.push_back(randomLuma(w, h, 2));
    frames.push_back(frames.back());
    frames.push_back(flatLuma(w, h, 0));
    frames.push_back(flatLuma(w, h, 255));
    frames.push_back(barredLuma(w, h, 3));
    frames.push_back(frames.back());
    frames.push_back(frames.back());
    frames.push_back(texturedLuma(w, h, 4));
    frames.push_back(withBlocksChanged(frames.back(), w, h, 0, 3));
    frames.push_back(randomLuma(w, h, 5));
    frames.push_back(noisyBarredLuma(w, h, 6));
    frames.push_back(blackWithLogo(w, h));
    return frames;
}

// 73 frames: periods of flickering blocks longer than the ring of frames in flight, frozen
// stretches of a textured picture, black and grey stretches, single changes, and a one-frame
// glitch.
std::vector<Luma> longClip(uint32_t w, uint32_t h) {
    std::vector<Luma> frames;
    const Luma base = texturedLuma(w, h, 9);
    for (int i = 0; i < 24; ++i) {
        frames.push_back(withBlocksChanged(base, w, h, static_cast<uint32_t>(i % 2), (i % 3) + 1));
    }
    for (int i = 0; i < 9; ++i) {
        frames.push_back(base);  // frozen
    }
    for (int i = 0; i < 7; ++i) {
        frames.push_back(flatLuma(w, h, 16));  // black, repeated
    }
    for (int i = 0; i < 5; ++i) {
        frames.push_back(flatLuma(w, h, 128));
    }
    for (int i = 0; i < 25; ++i) {
        // A third of the blocks flicker every frame, the rest every fourth frame.
        const Luma flicker = withBlocksChanged(base, w, h, 1, i % 2 == 0 ? 5 : 0);
        frames.push_back(i % 4 == 0 ? withBlocksChanged(flicker, w, h, 0, 2) : flicker);
    }
    // A one-frame glitch between two alike frames: a hit.
    frames.push_back(base);
    frames.push_back(withBlocksChanged(base, w, h, 1, 60));
    frames.push_back(base);
    return frames;
}

struct Run {
    std::string out;
    std::string results;
    std::string csv;
    int status;
};

Run analyse(const std::string& clip, const std::vector<std::string>& args) {
    ScratchDir dir;
    std::vector<std::string> all = {clip, "--csv", dir.file("rows.csv")};
    all.insert(all.end(), args.begin(), args.end());
    const RunResult run = runNrvqa(dir, all);
    return Run{run.out, readWholeFile(dir.file("metricsResultsCSV.txt")), readWholeFile(dir.file("rows.csv")),
               run.status};
}

// The fast engine with 1, 2 and 15 workers on every target, against one reference run.
void expectSameAsReference(const std::string& label, uint32_t w, uint32_t h, const std::vector<Luma>& frames,
                           const std::vector<std::string>& extraArgs = {}) {
    ScratchDir clipDir;
    const std::string clip = clipDir.file("clip.yuv");
    writeYuv(clip, w, h, frames);
    std::vector<std::string> args = {std::to_string(w), std::to_string(h)};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());

    std::vector<std::string> referenceArgs = args;
    referenceArgs.push_back("--engine=reference");
    const Run reference = analyse(clip, referenceArgs);
    ASSERT_EQ(reference.status, 0) << label;
    ASSERT_FALSE(consoleRows(reference.out).empty()) << label;

    std::vector<std::string> targets = nrvqa::availableTargets();
    targets.push_back("auto");
    for (const std::string& target : targets) {
        for (const char* threads : {"1", "2", "15"}) {
            std::vector<std::string> fastArgs = args;
            fastArgs.push_back(std::string("--threads=") + threads);
            fastArgs.push_back("--cpu=" + target);
            const Run fast = analyse(clip, fastArgs);
            SCOPED_TRACE(label + ", --cpu=" + target + ", --threads=" + threads);
            EXPECT_EQ(fast.status, reference.status);
            EXPECT_EQ(fast.out, reference.out);
            EXPECT_EQ(fast.results, reference.results);
            EXPECT_EQ(fast.csv, reference.csv);
        }
    }
}

}  // namespace

// Tiny and odd sizes: no whole block, widths that are no multiple of 8, 16 or a vector, 16 < W <
// 256 (block loss -1), the slice limits at 16 columns and 48 rows, a very wide strip.
TEST(EngineDifferential, SmallAndOddSizesGiveTheReferenceRows) {
    const std::vector<std::pair<uint32_t, uint32_t>> sizes = {
        {1, 1},   {2, 2},   {3, 3},   {7, 5},   {8, 8},    {9, 17},  {15, 47},
        {16, 48}, {17, 49}, {33, 65}, {100, 50}, {130, 97}, {4095, 3}, {3, 130},
    };
    for (const auto& [w, h] : sizes) {
        expectSameAsReference(std::to_string(w) + "x" + std::to_string(h), w, h, mixedClip(w, h));
    }
}

// A common size and one above 256 columns (block loss measured), through the long clip: freezes,
// black stretches and flickering periods longer than the frames in flight, with the optional
// arguments given (10 fps, frames from the third on).
TEST(EngineDifferential, LongClipGivesTheReferenceRows) {
    expectSameAsReference("176x144", 176, 144, longClip(176, 144));
    expectSameAsReference("264x72 from frame 3 at 10 fps", 264, 72, longClip(264, 72), {"10", "60", "3"});
}
