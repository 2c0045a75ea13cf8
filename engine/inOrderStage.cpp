#include "engine/inOrderStage.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace nrvqa {

InOrderStage::InOrderStage(uint32_t w, uint32_t h, double fps)
    : w_(w), h_(h), fps_(fps), flickerCounts_(changedBlockCount(w, h)), flickerFlags_(changedBlockCount(w, h)) {}

Row InOrderStage::finish(int64_t frame, const SpatialValues& spatial, const PairValues* pair) {
    results_.blockiness = spatial.blockiness;
    results_.spatialActivity = spatial.spatialActivity;
    results_.letterbox = spatial.letterbox;
    results_.pillarbox = spatial.pillarbox;
    results_.blockLoss = spatial.blockLoss;
    results_.blur = spatial.blur;
    results_.exposure = spatial.exposure;
    results_.interlace = spatial.interlace;
    if (spatial.hasNoise) {
        results_.noise = spatial.noise;
        if (!firstNoiseFrame_) {
            firstNoiseFrame_ = frame;
        }
    }
    if (spatial.hasSlice) {
        results_.slice = spatial.slice;
        if (!firstSliceFrame_) {
            firstSliceFrame_ = frame;
        }
    }
    results_.contrast = spatial.contrast;
    results_.blackout = spatial.blackout;

    Row row{};
    row.frame = frame;
    row.results = results_;
    // The first analysed frame has no predecessor: its temporal values stay 0.
    if (pair != nullptr) {
        // As temporalActivity: the root of the squared differences over the root of the pixel count.
        const double t = std::sqrt(static_cast<double>(pair->squaredDifferences));
        const double n = static_cast<double>(static_cast<uint64_t>(h_) * w_);
        row.temporalActivity = t / std::sqrt(n);
        row.flickering = flicker(pair->changedBlocks);
        row.freezing = repeats(row.temporalActivity, results_.blackout) ? 1 : 0;
    }
    return row;
}

// As freezing: a frame is frozen once the exact repetition of a frame that is not black has
// lasted a tenth of a second's worth of frames.
bool InOrderStage::repeats(double activity, uint8_t blackoutFlag) {
    if (activity == 0.0 && blackoutFlag == 0) {
        ++repeatedFrames_;
    } else {
        repeatedFrames_ = 0;
    }
    const double threshold = fps_ * 0.1;
    return static_cast<double>(repeatedFrames_) >= threshold;
}

// As flickering: each block moves between still and changing, a block being changing when any of
// its pixels differs (its mean absolute difference, a whole number over 64, then reaches 0.0111)
// and still when none does. Every eighth pair reports the mean moves per pair of the most active
// 3 % of the blocks and starts over; the other pairs report -1.
double InOrderStage::flicker(std::span<const uint8_t> changedBlocks) {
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
    flickerCalls_ = flickerCalls_ + 1;
    if (flickerCalls_ != framePeriod) {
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
    flickerCalls_ = 0;
    const double value = static_cast<double>(total) / static_cast<double>(k * static_cast<uint32_t>(framePeriod));
    std::fill(flickerCounts_.begin(), flickerCounts_.end(), 0);
    std::fill(flickerFlags_.begin(), flickerFlags_.end(), 0);
    return value;
}

}  // namespace nrvqa
