#include "engine/inOrderStage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "analyzer/analyzer.h"
#include "engine/registry.h"
#include "measures/measures.h"

namespace nrvqa {

InOrderStage::InOrderStage(uint32_t w, uint32_t h, double fps, int64_t periodOrigin)
    : w_(w),
      h_(h),
      repeats_(fps),
      periodOrigin_(periodOrigin),
      flickerCounts_(changedBlockCount(w, h)),
      flickerFlags_(changedBlockCount(w, h)),
      lastBlockDifferences_(changeBlockCount(w, h)) {}

Row InOrderStage::finish(int64_t frame, const SpatialValues& spatial, const PairValues* pair) {
    for (const MetricDescriptor& metric : metricRegistry()) {
        if (metric.kind != MetricKind::spatial) {
            continue;
        }
        if (metric.measured != nullptr && !(spatial.*metric.measured)) {
            continue;  // no value of its own: the row keeps the last one
        }
        last_[metric.metric] = spatial.*metric.field;
        std::optional<int64_t>& first = firstMeasured_[indexOf(metric.metric)];
        if (metric.carried && !first) {
            first = frame;
        }
    }

    Row row = last_;
    row.frame = frame;
    // The first analysed frame has no predecessor: its temporal values stay 0.
    row[Metric::temporalActivity] = 0.0;
    row[Metric::freezing] = 0.0;
    row[Metric::flickering] = 0.0;
    if (pair != nullptr) {
        // As temporalActivity: the root of the squared differences over the root of the pixel count.
        const double t = std::sqrt(static_cast<double>(pair->squaredDifferences));
        const double n = static_cast<double>(static_cast<uint64_t>(h_) * w_);
        row[Metric::temporalActivity] = t / std::sqrt(n);
        row[Metric::flickering] = flicker(frame, pair->changedBlocks);
        row[Metric::freezing] = repeats_.frozen(row[Metric::temporalActivity], row.flag(Metric::blackout)) ? 1.0 : 0.0;
    }
    measuresBeyondTheTables(frame, pair, row);
    return row;
}

// As measures/temporal.cpp, from the pair kernel's sums.
void InOrderStage::measuresBeyondTheTables(int64_t frame, const PairValues* pair, Row& row) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    row[Metric::mafd] = none;
    row[Metric::mafdBlockMax] = none;
    row[Metric::gridSeamChange] = none;
    row[Metric::previousHit] = none;
    if (pair == nullptr) {
        lastPairFrame_ = -1;
        return;
    }
    const size_t blocks = lastBlockDifferences_.size();
    row[Metric::mafd] = mafdOf(pair->absoluteDifferences, static_cast<uint64_t>(w_) * h_);
    row[Metric::mafdBlockMax] = blockMaxOf(pair->largestBlockDifference, blocks);
    row[Metric::gridSeamChange] = seamOf(pair->seamRun, w_ / changeBlockSide, seamLines(h_));
    if (pair->hasTwoBack && lastPairFrame_ == frame - 1 && blocks > 0) {
        // The block of the largest ratio, found by comparing the fractions exactly (products below
        // 2^34): a correctly rounded division keeps their order, so its ratio is the largest double.
        // Only blocks that changed by hitLeast or more take part (the kernel compared only those
        // with the frame two back).
        size_t top = blocks;
        uint64_t topAbove = 0;
        uint64_t topBelow = 1;
        for (size_t b = 0; b < blocks; ++b) {
            if (pair->blockDifferences[b] < hitLeast) {
                continue;
            }
            const uint64_t above = std::min(lastBlockDifferences_[b], pair->blockDifferences[b]);
            const uint64_t below = uint64_t{pair->twoBackDifferences[b]} + hitFloor;
            if (above * topBelow > topAbove * below) {
                top = b;
                topAbove = above;
                topBelow = below;
            }
        }
        row[Metric::previousHit] =
            top == blocks ? 0.0
                          : hitRatio(lastBlockDifferences_[top], pair->blockDifferences[top], pair->twoBackDifferences[top]);
    }
    std::copy(pair->blockDifferences.begin(), pair->blockDifferences.end(), lastBlockDifferences_.begin());
    lastPairFrame_ = frame;
}

bool RepeatCounter::frozen(double activity, bool blackout) {
    if (activity == 0.0 && !blackout) {
        ++repeatedFrames_;
    } else {
        repeatedFrames_ = 0;
    }
    const double threshold = fps_ * 0.1;
    return static_cast<double>(repeatedFrames_) >= threshold;
}

// As flickering: each block moves between still and changing, a block being changing when any of
// its pixels differs (its mean absolute difference, a whole number over 64, then reaches 0.0111)
// and still when none does. The pair of every eighth frame after the first of the analysis reports
// the mean moves per pair of the most active 3 % of the blocks and starts over; the other pairs
// report -1. (A run over a later range begins with the state such a report leaves.)
double InOrderStage::flicker(int64_t frame, std::span<const uint8_t> changedBlocks) {
    for (size_t c = 0; c < flickerFlags_.size(); ++c) {
        uint8_t& flag = flickerFlags_[c];
        uint8_t& count = flickerCounts_[c];
        if (changedBlocks[c] != 0 && flag == 0) {
            flag = 1;
            count = static_cast<uint8_t>(count + 1);
        } else if (changedBlocks[c] == 0 && flag == 1) {
            flag = 0;
            count = static_cast<uint8_t>(count + 1);
        }
    }
    if ((frame - periodOrigin_) % framePeriod != 0) {
        return -1.0;
    }

    const uint32_t n = static_cast<uint32_t>(flickerCounts_.size());
    const uint32_t k = static_cast<uint32_t>(static_cast<double>(n) * 0.03);
    // The sum of the k largest counts, from a histogram instead of a sort.
    std::array<uint64_t, 256> histogram{};
    for (uint8_t count : flickerCounts_) {
        ++histogram[count];
    }
    uint64_t total = 0;
    uint64_t taken = 0;
    for (int value = 255; value >= 0 && taken < k; --value) {
        const uint64_t use = std::min<uint64_t>(histogram[value], k - taken);
        total += use * static_cast<uint64_t>(value);
        taken += use;
    }
    const double value = static_cast<double>(total) / static_cast<double>(k * static_cast<uint32_t>(framePeriod));
    std::fill(flickerCounts_.begin(), flickerCounts_.end(), 0);
    std::fill(flickerFlags_.begin(), flickerFlags_.end(), 0);
    return value;
}

}  // namespace nrvqa
