// Speed of the analysis: each spatial worker alone, and whole frames (twelve workers in parallel
// plus the temporal metrics), on synthetic frames of common sizes. Frames per second are reported
// as the items-per-second counter.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "analyzer/driver.h"

namespace {

// Textured content with edges and mild noise, so every metric does its full work.
std::vector<uint8_t> syntheticLuma(uint64_t w, uint64_t h, uint32_t seed) {
    std::vector<uint8_t> pixels(w * h);
    uint32_t state = seed;
    for (uint64_t y = 0; y < h; ++y) {
        for (uint64_t x = 0; x < w; ++x) {
            // Unsigned arithmetic wraps by definition, so a seed gives the same noise on every
            // run.
            state = state * 1664525u + 1013904223u;
            // The top three bits of the state add noise of 0 to 7 to a pattern of flat 8 x 8
            // blocks. The sum lies between 40 and 40 + 149 + 7 = 196, so the narrowing to 8 bits
            // loses nothing.
            const uint64_t value = 40 + ((x / 8) * 7 + (y / 8) * 5) % 150 + (state >> 29);
            pixels[y * w + x] = static_cast<uint8_t>(value);
        }
    }
    return pixels;
}

void workerBenchmark(benchmark::State& state, WorkerEntry entry) {
    const uint64_t w = static_cast<uint64_t>(state.range(0));
    const uint64_t h = static_cast<uint64_t>(state.range(1));
    std::vector<uint8_t> pixels = syntheticLuma(w, h, 1);
    Image frame = makeImage(w, h, pixels.data());
    for (auto _ : state) {
        entry(&frame);
        // Makes the compiler treat the worker's stores as observed, so they cannot be dropped as
        // unused.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void wholeFrameBenchmark(benchmark::State& state) {
    const uint64_t w = static_cast<uint64_t>(state.range(0));
    const uint64_t h = static_cast<uint64_t>(state.range(1));
    std::vector<uint8_t> a = syntheticLuma(w, h, 1);
    std::vector<uint8_t> b = syntheticLuma(w, h, 2);
    Image current = makeImage(w, h, a.data());
    Image previous = makeImage(w, h, b.data());
    TemporalState temporal{};
    temporal.flickerCounts = callocImage(w / 8, h / 8);
    temporal.flickerFlags = callocImage(w / 8, h / 8);
    temporal.fps = 25.0;
    TableRow row{};
    for (auto _ : state) {
        if (!analyseFrame(&current, &previous, &temporal, &row)) {
            state.SkipWithError("cannot start the worker threads");
            // SkipWithError does not leave the loop by itself; after the break the flicker images
            // are still freed.
            break;
        }
        // Alternates the two frames as the real run does, so the temporal metrics always compare
        // different noise over the same pattern.
        uint8_t* swap = current.data;
        current.data = previous.data;
        previous.data = swap;
    }
    freeImage(&temporal.flickerCounts);
    freeImage(&temporal.flickerFlags);
    state.SetItemsProcessed(state.iterations());
}

void frameSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Args({352, 288})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}

}  // namespace

// The work runs on worker threads, whose time the default CPU clock of the main thread would miss,
// so the rate is based on elapsed time.
BENCHMARK(wholeFrameBenchmark)->Apply(frameSizes)->UseRealTime();

int main(int argc, char** argv) {
    // The workers are known only from the table, so they are registered in a loop, which must
    // finish before the benchmarks run.
    for (const Worker& worker : workerTable) {
        benchmark::RegisterBenchmark(worker.name, workerBenchmark, worker.entry)->Apply(frameSizes);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
