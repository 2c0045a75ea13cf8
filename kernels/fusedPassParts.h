// The pieces the fused statistics pass (statistics.cpp) shares with the finishing steps of noise
// (noise.cpp) and slice (slice.cpp), and the layout of its scratch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "analyzer/analyzer.h"
#include "kernels/frameKernels.h"

namespace nrvqa {

// ---- Noise -------------------------------------------------------------------------------------
// The first stage runs inside the fused pass: for every whole 8 x 8 block its deviation d (as the
// reference computes it) is kept as a code, floor(2 d) = floor(d) * 2 + (1 when the fraction of d
// is at least one half), which is all the selection needs: floor(d) = code / 2, and round(d) =
// floor(d) + code % 2. The histogram counts min(round(d), 127) in row-major block order.

inline constexpr uint32_t noiseBlockLimit = MAX_CONTAINER_WIDTH;
// Doubles of noise work memory: one deviation per selected block and a tile of 64 pixels for up
// to 8 blocks side by side (the widest vector of doubles).
inline constexpr size_t noiseWorkDoubles = noiseBlockLimit + 64 * 8;

struct NoiseStage {
    std::span<const uint16_t> codes;  // gridW * gridH, row-major; empty without a whole block
    uint32_t gridW = 0;
    const uint32_t* histogram = nullptr;  // HISTOGRAM_ENTRIES counters
    uint32_t mode = 0;
};

// The noise estimate of the frame from its first stage: false, and `value` left alone, when the
// frame has none (no whole block, or a typical level that rounds to 0), as noiseValue.
bool noiseFromCodes(const LumaView& frame, const NoiseStage& stage, std::span<uint32_t> selected,
                    std::span<double> work, double* value);

// ---- Slice -------------------------------------------------------------------------------------

// The slice score of a frame of width w > 16 from the repeat counts of its nv bands (at least
// one): vertical[i] pixels of band i equal the pixel 16 rows below, horizontal[i] the pixel 16
// columns to the right.
double sliceFromCounts(std::span<const uint32_t> vertical, std::span<const uint32_t> horizontal, uint32_t w);

// A NaN made by dividing 0 by 0 at run time, which prints as the reference's NaN cells do (a
// constant NaN would carry the other sign).
double runTimeNan(uint64_t zero);

// ---- Scratch of the fused pass ----------------------------------------------------------------

// The elements of one row of Sobel parts: the w - 2 interior pixels, rounded up to 32 so that
// every row starts 64-byte aligned.
inline size_t sobelStride(uint32_t w) { return (static_cast<size_t>(w) + 31) / 32 * 32; }

// Where each array of the fused pass lives in its scratch, 64-byte aligned; total is the size.
struct StatisticsLayout {
    size_t blockSums = 0;        // uint64_t[gridW]: pixel sums of one band's blocks
    size_t blockSquares = 0;     // uint64_t[gridW]: square sums
    size_t codes = 0;            // uint16_t[gridW * gridH]: noise deviation codes
    size_t sobelRows = 0;        // int16_t[6 * sobelStride(w)]: the Sobel parts of recent rows
    size_t boundaryPairs = 0;    // uint64_t[boundaries]: vertical blockiness boundary sums, packed
    size_t boundaryInside = 0;   // uint32_t[boundaries]
    size_t boundaryAcross = 0;   // uint32_t[boundaries]
    size_t sliceVertical = 0;    // uint32_t[h / 16]
    size_t sliceHorizontal = 0;  // uint32_t[h / 16]
    size_t noiseSelected = 0;    // uint32_t[noiseBlockLimit]
    size_t noiseWork = 0;        // double[noiseWorkDoubles]
    size_t total = 0;
};

inline StatisticsLayout statisticsLayout(uint32_t w, uint32_t h) {
    const size_t gridW = w / 8;
    const size_t gridH = h / 8;
    const size_t boundaries = gridW > 0 ? gridW - 1 : 0;
    StatisticsLayout layout;
    size_t at = 0;
    auto place = [&at](size_t bytes) {
        const size_t offset = at;
        at += (bytes + 63) / 64 * 64;
        return offset;
    };
    layout.blockSums = place(gridW * sizeof(uint64_t));
    layout.blockSquares = place(gridW * sizeof(uint64_t));
    layout.codes = place(gridW * gridH * sizeof(uint16_t));
    layout.sobelRows = place(6 * sobelStride(w) * sizeof(int16_t));
    layout.boundaryPairs = place(boundaries * sizeof(uint64_t));
    layout.boundaryInside = place(boundaries * sizeof(uint32_t));
    layout.boundaryAcross = place(boundaries * sizeof(uint32_t));
    layout.sliceVertical = place((h / 16) * sizeof(uint32_t));
    layout.sliceHorizontal = place((h / 16) * sizeof(uint32_t));
    layout.noiseSelected = place(noiseBlockLimit * sizeof(uint32_t));
    layout.noiseWork = place(noiseWorkDoubles * sizeof(double));
    layout.total = at;
    return layout;
}

template <typename T>
T* scratchAt(std::span<std::byte> scratch, size_t offset) {
    return reinterpret_cast<T*>(scratch.data() + offset);
}

}  // namespace nrvqa
