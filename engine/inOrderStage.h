// The in-order stage of the fast engine: everything that depends on earlier frames, applied to
// the frames one at a time in frame order. It is the only owner of the state that crosses frames.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/row.h"
#include "kernels/frameKernels.h"

namespace nrvqa {

// The count behind Freezing: a frame is frozen once the exact repetition of a frame that is not
// a flat field has lasted a tenth of a second's worth of frames. Shared by the in-order stage and
// the join of ranges analysed apart.
class RepeatCounter {
public:
    explicit RepeatCounter(double fps) : fps_(fps) {}
    // The next frame after the first: whether it is frozen.
    bool frozen(double activity, bool blackout);

private:
    double fps_;
    int32_t repeatedFrames_ = 0;  // consecutive exact repeats of a frame that is not black
};

class InOrderStage {
public:
    // `periodOrigin`: the first frame of the whole analysis, from which the flickering periods
    // count (a run over a later range of it begins further on).
    InOrderStage(uint32_t w, uint32_t h, double fps, int64_t periodOrigin);

    // The row of the next frame in order, from its spatial values and, for every frame but the
    // first analysed one, its temporal parts against the frame before it (and the one before that).
    Row finish(int64_t frame, const SpatialValues& spatial, const PairValues* pair);

    // The first frame of the run that had its own value of a carried metric (noise, slice); the
    // rows before it carry the value from before the run (0 at the start of a file). None while
    // no frame had one, and for a metric that is not carried.
    std::optional<int64_t> firstMeasured(Metric metric) const { return firstMeasured_[indexOf(metric)]; }

private:
    double flicker(int64_t frame, std::span<const uint8_t> changedBlocks);
    void measuresBeyondTheTables(int64_t frame, const PairValues* pair, Row& row);

    uint32_t w_;
    uint32_t h_;
    Row last_{};  // spatial values as the workers left them: carried metrics keep their last value
    std::array<std::optional<int64_t>, metricCount> firstMeasured_{};
    RepeatCounter repeats_;
    int64_t periodOrigin_;  // a flickering report comes every framePeriod frames after it
    std::vector<uint8_t> flickerCounts_;
    std::vector<uint8_t> flickerFlags_;
    // The 16 x 16 block differences of the last pair, and its frame (-1: none), for the hits.
    std::vector<uint32_t> lastBlockDifferences_;
    int64_t lastPairFrame_ = -1;
};

}  // namespace nrvqa
