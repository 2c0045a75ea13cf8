// Noise after the fused pass: the typical level from the histogram, the selection of at most
// 1000 blocks at that level in row-major order, their 3 x 3 Gaussian smoothing and the mean
// deviation of what the smoothing removed.
//
// The smoothing and the residual statistics are fractional, so each pixel's nine products, each
// block's sums and the final mean keep the reference's order exactly. The vector code works on
// several blocks at once, one block per lane, every lane doing the scalar sequence of one block;
// no sum is ever split or reassociated.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/noise.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cmath>

#include "kernels/fusedPassParts.h"

HWY_BEFORE_NAMESPACE();
namespace nrvqa {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// The residual deviation of each of the `count` selected blocks (block indices of the grid of
// gridW columns) into deviations[0 .. count - 1]; `tile` holds 64 * 8 doubles.
void SelectedBlockDeviations(const LumaView& frame, const uint32_t* blocks, size_t count, uint32_t gridW,
                             const double* mask, double* deviations, double* tile) {
    const hn::ScalableTag<double> df;
    const size_t lanes = hn::Lanes(df);
    hn::Vec<decltype(df)> weights[9];
    for (size_t i = 0; i < 9; ++i) {
        weights[i] = hn::Set(df, mask[i]);
    }
    const auto n = hn::Set(df, 36.0);  // the 6 x 6 inner pixels
    const auto nMinusOne = hn::Set(df, 35.0);
    alignas(64) double result[8];
    for (size_t first = 0; first < count; first += lanes) {
        // Pixel (x, y) of the block of lane l at tile[(8 y + x) * lanes + l]; lanes past the last
        // block hold zeros and are not used.
        for (size_t l = 0; l < lanes; ++l) {
            if (first + l >= count) {
                for (size_t at = 0; at < 64; ++at) {
                    tile[at * lanes + l] = 0.0;
                }
                continue;
            }
            const uint32_t block = blocks[first + l];
            const uint32_t left = (block % gridW) * 8;
            const uint32_t top = (block / gridW) * 8;
            for (uint32_t y = 0; y < 8; ++y) {
                const uint8_t* row = frame.row(top + y) + left;
                for (uint32_t x = 0; x < 8; ++x) {
                    tile[(8 * y + x) * lanes + l] = static_cast<double>(row[x]);
                }
            }
        }
        auto sum = hn::Zero(df);
        auto squareSum = hn::Zero(df);
        for (size_t y = 1; y < 7; ++y) {
            for (size_t x = 1; x < 7; ++x) {
                auto smoothed = hn::Zero(df);
                for (size_t ky = 0; ky < 3; ++ky) {
                    for (size_t kx = 0; kx < 3; ++kx) {
                        const auto pixel = hn::LoadU(df, tile + (8 * (y - 1 + ky) + (x - 1 + kx)) * lanes);
                        smoothed = hn::Add(smoothed, hn::Mul(pixel, weights[3 * ky + kx]));
                    }
                }
                const auto residual = hn::Sub(hn::LoadU(df, tile + (8 * y + x) * lanes), smoothed);
                sum = hn::Add(sum, residual);
                squareSum = hn::Add(hn::Mul(residual, residual), squareSum);
            }
        }
        const auto deviation = hn::Sqrt(hn::Div(hn::Sub(squareSum, hn::Div(hn::Mul(sum, sum), n)), nMinusOne));
        hn::Store(deviation, df, result);
        for (size_t l = 0; l < lanes && first + l < count; ++l) {
            deviations[first + l] = result[l];
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace nrvqa
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace nrvqa {

HWY_EXPORT(SelectedBlockDeviations);

bool noiseFromCodes(const LumaView& frame, const NoiseStage& stage, std::span<uint32_t> selected,
                    std::span<double> work, double* value) {
    if (stage.codes.empty()) {
        return false;
    }
    const double level = noiseLevel(stage.histogram, stage.mode);
    const double roundedLevel = std::round(level);
    if (roundedLevel == 0.0) {
        return false;
    }

    // noiseBlockSelected on the codes: floor(d) == floor(level) when the level's fraction is
    // below one half, else round(d) == round(level).
    const double floorLevel = std::floor(level);
    const bool byFloor = floorLevel == roundedLevel;
    const uint32_t wanted = static_cast<uint32_t>(byFloor ? floorLevel : roundedLevel);
    size_t count = 0;
    for (size_t i = 0; i < stage.codes.size() && count < selected.size(); ++i) {
        const uint32_t code = stage.codes[i];
        const uint32_t v = byFloor ? code >> 1 : (code >> 1) + (code & 1u);
        if (v == wanted) {
            selected[count++] = static_cast<uint32_t>(i);
        }
    }

    double mask[GAUSSIAN_MASK_SIZE * GAUSSIAN_MASK_SIZE];
    ImageDouble kernel = makeImageDouble(GAUSSIAN_MASK_SIZE, GAUSSIAN_MASK_SIZE, mask);
    fillGaussianMask(&kernel, static_cast<int32_t>(roundedLevel));

    double* deviations = work.data();
    HWY_DYNAMIC_DISPATCH(SelectedBlockDeviations)(frame, selected.data(), count, stage.gridW, mask, deviations,
                                                   work.data() + noiseBlockLimit);
    // With no block selected this is 0.0 / 0.0: not a number.
    double total = 0.0;
    for (size_t k = 0; k < count; ++k) {
        total = total + deviations[k];
    }
    *value = total / static_cast<double>(count);
    return true;
}

}  // namespace nrvqa
#endif
