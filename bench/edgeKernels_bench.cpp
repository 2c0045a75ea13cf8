// Speed of the edge metrics on one thread: the reference value functions (which build their work
// images on every call) against the fast kernel groups, blur and block loss alone and both from
// one first pass, on every instruction-set target this machine runs, at 1920 x 1080 and
// 3840 x 2160. Frames per second are the items-per-second counter.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "analyzer/analyzer.h"
#include "kernels/dispatch.h"
#include "kernels/groups.h"

namespace {

// Textured content with what both metrics look for: a slow gradient with mild noise, slanted
// edges of ramps 1 to 4 pixels wide, and bright rectangles on the 16-pixel grid.
std::vector<uint8_t> texturedLuma(uint32_t w, uint32_t h) {
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
    uint32_t state = 1;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const uint32_t u = x + y / 3;
            const uint32_t ramp = 1 + (u / 97) % 4;
            const uint32_t position = u % 97;
            const uint32_t edge = position < ramp ? 60 * (position + 1) / ramp : 60;
            const uint32_t value = 30 + (x + y) / 64 % 100 + ((u / 97) % 2 ? edge : 60 - edge) + (state >> 30);
            pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(value);
        }
    }
    for (uint32_t by = 1; by + 3 < h / 16; by += 9) {
        for (uint32_t bx = 1 + by % 5; bx + 4 < w / 16; bx += 11) {
            for (uint32_t y = by * 16; y < (by + 3) * 16; ++y) {
                for (uint32_t x = bx * 16; x < (bx + 4) * 16; ++x) {
                    pixels[static_cast<size_t>(y) * w + x] = 235;
                }
            }
        }
    }
    return pixels;
}

void sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}

void referenceBenchmark(benchmark::State& state, double (*value)(const Image*), double (*second)(const Image*)) {
    const uint32_t w = static_cast<uint32_t>(state.range(0));
    const uint32_t h = static_cast<uint32_t>(state.range(1));
    std::vector<uint8_t> pixels = texturedLuma(w, h);
    const Image frame = makeImage(w, h, pixels.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(value(&frame));
        if (second != nullptr) {
            benchmark::DoNotOptimize(second(&frame));
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void fastBenchmark(benchmark::State& state, const nrvqa::KernelGroup* group, std::string target) {
    const uint32_t w = static_cast<uint32_t>(state.range(0));
    const uint32_t h = static_cast<uint32_t>(state.range(1));
    std::vector<uint8_t> pixels = texturedLuma(w, h);
    const nrvqa::LumaView frame{pixels.data(), w, w, h};
    const size_t bytes = (group->scratchBytes(w, h) + 63) / 64 * 64;
    std::byte* scratch = static_cast<std::byte*>(std::aligned_alloc(64, bytes == 0 ? 64 : bytes));
    if (!nrvqa::selectTarget(target)) {
        state.SkipWithError("target not available");
    }
    nrvqa::SpatialValues out;
    for (auto _ : state) {
        group->run(frame, std::span<std::byte>(scratch, bytes), out);
        benchmark::DoNotOptimize(out);
    }
    nrvqa::selectTarget("auto");
    std::free(scratch);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("reference/blur", referenceBenchmark, blurValue, nullptr)->Apply(sizes);
    benchmark::RegisterBenchmark("reference/blockLoss", referenceBenchmark, blockLossValue, nullptr)->Apply(sizes);
    benchmark::RegisterBenchmark("reference/blur+blockLoss", referenceBenchmark, blurValue, blockLossValue)
        ->Apply(sizes);
    const struct {
        const char* name;
        const nrvqa::KernelGroup* group;
    } groups[] = {{"blur", &nrvqa::fastBlurGroup},
                  {"blockLoss", &nrvqa::fastBlockLossGroup},
                  {"blur+blockLoss", &nrvqa::fastEdgesGroup}};
    for (const std::string& target : nrvqa::availableTargets()) {
        for (const auto& group : groups) {
            benchmark::RegisterBenchmark(("fast/" + target + "/" + group.name).c_str(), fastBenchmark, group.group,
                                         target)
                ->Apply(sizes);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
