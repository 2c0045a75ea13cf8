// The statistics kernels against the reference value functions they replace, one thread, on
// synthetic textured frames of 1920 x 1080 and 3840 x 2160:
//
//   reference/<metric>   the value function of one metric (allocating its work images as it does)
//   fast/<group>/<cpu>   a fast group (all of its metrics at once) on one instruction set target
//
// The fused statistics group computes blockiness, spatial activity, contrast, blackout, exposure,
// interlace, noise and slice; bands computes letterbox and pillarbox; pair the temporal parts;
// picture the active area and the levels; block statistics the fused pass for blockiness and noise
// alone, as it runs inside the active area.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "analyzer/analyzer.h"
#include "kernels/dispatch.h"
#include "kernels/groups.h"

namespace {

using namespace nrvqa;

// Smooth shading, 8 x 8 block steps, a few hard edges and film-like noise, different per seed.
std::vector<uint8_t> texturedFrame(uint32_t w, uint32_t h, uint32_t seed) {
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const double shade = 60.0 + 50.0 * std::sin(x * 0.013 + seed) * std::cos(y * 0.011);
            const int step = static_cast<int>(((x / 8) * 3 + (y / 8) * 7 + seed) % 9) - 4;
            const int edge = ((x / 97 + y / 61) % 2) * 60;
            const int noise = static_cast<int>(state % 7) - 3;
            const int value = static_cast<int>(shade) + step + edge + noise;
            pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
        }
    }
    return pixels;
}

// The textured frame inside letterbox bars (an eighth of the height at the top and the bottom)
// and a pillarbox band (an eighth of the width at the left): the band metrics scan them whole.
std::vector<uint8_t> barredFrame(uint32_t w, uint32_t h, uint32_t seed) {
    std::vector<uint8_t> pixels = texturedFrame(w, h, seed);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            if (y < h / 8 || y >= h - h / 8 || x < w / 8) {
                pixels[static_cast<size_t>(y) * w + x] = 16;
            }
        }
    }
    return pixels;
}

using Content = std::vector<uint8_t> (*)(uint32_t w, uint32_t h, uint32_t seed);

struct Sizes {
    uint32_t w;
    uint32_t h;
};

Sizes sizesOf(const benchmark::State& state) {
    return Sizes{static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1))};
}

template <typename Value>
void referenceBenchmark(benchmark::State& state, Value value, Content content) {
    const Sizes s = sizesOf(state);
    std::vector<uint8_t> pixels = content(s.w, s.h, 1);
    const Image frame = makeImage(s.w, s.h, pixels.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(value(&frame));
    }
    state.SetItemsProcessed(state.iterations());
}

void referencePairBenchmark(benchmark::State& state) {
    const Sizes s = sizesOf(state);
    std::vector<uint8_t> a = texturedFrame(s.w, s.h, 1);
    std::vector<uint8_t> b = texturedFrame(s.w, s.h, 2);
    Image current = makeImage(s.w, s.h, a.data());
    Image previous = makeImage(s.w, s.h, b.data());
    Image counts = callocImage(s.w / 8, s.h / 8);
    Image flags = callocImage(s.w / 8, s.h / 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(temporalActivity(&current, &previous));
        ImageDouble means = callocImageDouble(s.w / 8, s.h / 8);
        calculateFlickering(&current, &previous, &counts, &flags, &means, BLOCKSIZE, 0.0111);
        freeImageDouble(&means);
    }
    freeImage(&counts);
    freeImage(&flags);
    state.SetItemsProcessed(state.iterations());
}

void fastGroupBenchmark(benchmark::State& state, const KernelGroup* group, std::string target, Content content) {
    if (!selectTarget(target)) {
        state.SkipWithError("target not available");
        return;
    }
    const Sizes s = sizesOf(state);
    std::vector<uint8_t> pixels = content(s.w, s.h, 1);
    const KernelGroup* groups[] = {group};
    FrameAnalyser analyser(s.w, s.h, groups, vectorPairKernel);
    const LumaView frame{pixels.data(), s.w, s.w, s.h};
    SpatialValues out;
    for (auto _ : state) {
        analyser.spatial(frame, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
    selectTarget("auto");
}

void fastPairBenchmark(benchmark::State& state, std::string target) {
    if (!selectTarget(target)) {
        state.SkipWithError("target not available");
        return;
    }
    const Sizes s = sizesOf(state);
    std::vector<uint8_t> a = texturedFrame(s.w, s.h, 1);
    std::vector<uint8_t> b = texturedFrame(s.w, s.h, 2);
    std::vector<uint8_t> c = texturedFrame(s.w, s.h, 3);
    std::vector<uint8_t> changed(changedBlockCount(s.w, s.h));
    std::vector<uint32_t> blocks(changeBlockCount(s.w, s.h));
    std::vector<uint32_t> twoBack(changeBlockCount(s.w, s.h));
    PairValues pair;
    pair.changedBlocks = changed;
    pair.blockDifferences = blocks;
    pair.twoBackDifferences = twoBack;
    // As the fast engine runs it from the third frame on: with the frame before the previous one.
    const LumaView beforePrevious{c.data(), s.w, s.w, s.h};
    for (auto _ : state) {
        vectorPairKernel(LumaView{a.data(), s.w, s.w, s.h}, LumaView{b.data(), s.w, s.w, s.h}, &beforePrevious, pair);
        benchmark::DoNotOptimize(pair.squaredDifferences);
    }
    state.SetItemsProcessed(state.iterations());
    selectTarget("auto");
}

void frameSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}

double noiseOrNan(const Image* frame) {
    double value = std::nan("");
    noiseValue(frame, &value);
    return value;
}

double sliceOrNan(const Image* frame) {
    double value = std::nan("");
    sliceValue(frame, &value);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    struct Reference {
        const char* name;
        double (*value)(const Image*);
        bool barred;  // also on the barred frame
    };
    const Reference references[] = {
        {"blockiness", blockinessValue, false},
        {"spatialActivity", spatialActivityValue, false},
        {"contrast", contrastRMSValue, false},
        {"blackout", [](const Image* f) { return static_cast<double>(blackoutValue(f)); }, false},
        {"exposure", exposureValue, false},
        {"interlace", interlaceValue, false},
        {"noise", noiseOrNan, false},
        {"slice", sliceOrNan, false},
        {"letterbox", letterboxValue, true},
        {"pillarbox", pillarboxValue, true},
    };
    using Value = double (*)(const Image*);
    for (const Reference& reference : references) {
        const std::string name = std::string("reference/") + reference.name;
        benchmark::RegisterBenchmark(name.c_str(), referenceBenchmark<Value>, reference.value, texturedFrame)
            ->Apply(frameSizes);
        if (reference.barred) {
            benchmark::RegisterBenchmark((name + "/barred").c_str(), referenceBenchmark<Value>, reference.value, barredFrame)
                ->Apply(frameSizes);
        }
    }
    benchmark::RegisterBenchmark("reference/pair", referencePairBenchmark)->Apply(frameSizes);
    for (const std::string& target : availableTargets()) {
        benchmark::RegisterBenchmark(("fast/statistics/" + target).c_str(), fastGroupBenchmark, &fusedPassGroup, target,
                                     texturedFrame)
            ->Apply(frameSizes);
        benchmark::RegisterBenchmark(("fast/bands/" + target).c_str(), fastGroupBenchmark, &bandsGroup, target,
                                     texturedFrame)
            ->Apply(frameSizes);
        benchmark::RegisterBenchmark(("fast/bands/barred/" + target).c_str(), fastGroupBenchmark, &bandsGroup, target,
                                     barredFrame)
            ->Apply(frameSizes);
        benchmark::RegisterBenchmark(("fast/gridSeam/" + target).c_str(), fastGroupBenchmark, &gridSeamGroup, target,
                                     texturedFrame)
            ->Apply(frameSizes);
        benchmark::RegisterBenchmark(("fast/pair/" + target).c_str(), fastPairBenchmark, target)->Apply(frameSizes);
        benchmark::RegisterBenchmark(("fast/picture/" + target).c_str(), fastGroupBenchmark, &pictureGroup, target,
                                     texturedFrame)
            ->Apply(frameSizes);
        benchmark::RegisterBenchmark(("fast/picture/barred/" + target).c_str(), fastGroupBenchmark, &pictureGroup,
                                     target, barredFrame)
            ->Apply(frameSizes);
        benchmark::RegisterBenchmark(("fast/blockStatistics/" + target).c_str(), fastGroupBenchmark,
                                     &blockStatisticsGroup, target, texturedFrame)
            ->Apply(frameSizes);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
