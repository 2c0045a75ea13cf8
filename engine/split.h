// One input analysed as consecutive frame ranges, each apart (on other workers or machines), and
// the ranges' rows joined into the rows one run over all of them gives, bit for bit.
//
// Of the state that crosses frames, each range either rebuilds it from the one frame before its
// first or leaves it to the join, so that no range needs the history before it:
//  - the temporal values: a range after the first also analyses the two frames before its first
//    one (the hits reach back two frames; one when the analysis begins right before it) and
//    keeps no row of them, so its first rows have the true temporal values, and the in-order
//    stage takes the last pair's block differences from them;
//  - flickering: its counts and period start over right after each report, which comes with the
//    pair of every framePeriod-th frame after the first of the analysis (the in-order stage counts
//    from that frame, which a range is told), so every range after the first begins at the frame
//    after a report and starts with the state one run has there;
//  - freezing depends only on the (temporal activity is 0, flat field) pairs in order: the join
//    counts it again over the joined rows;
//  - carried metrics (noise, slice) keep their last value on frames that have none: a range
//    tells the first frame that had its own (the frame before its first counted), and the join
//    gives the rows before it the last value of the range before.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/row.h"

namespace nrvqa {

// Frames first .. end - 1; no end: to the end of the input.
struct SplitRange {
    int64_t first = 0;
    std::optional<int64_t> end;
};

// The ranges of a split analysis of the frames start .. start + frames - 1 (no frames: to the end)
// of an input of `inputFrames` frames, in up to `parts` ranges of about equal length (short
// inputs get fewer). An input whose length is not known is one range. The last range keeps any
// frames asked for beyond the input's end, so that the joined run ends as one run does.
std::vector<SplitRange> planRanges(std::optional<int64_t> inputFrames, int64_t start, std::optional<int64_t> frames,
                                   unsigned parts);

// Whether a range may begin at `first` in an analysis that begins at `start`.
bool rangeMayBegin(int64_t start, int64_t first);

// What the join needs of a range besides its rows: per metric, the first frame that had its own
// value (the frame before the range's first counted), or -1 for none.
using RangeCarry = std::array<int64_t, metricCount>;

struct RangePart {
    size_t rows = 0;  // its rows, consecutive frames, one after another in the joined table
    RangeCarry carry{};
};

// Joins the rows of consecutive ranges in place, as one run at `fps` gives them.
void joinRanges(std::span<Row> rows, std::span<const RangePart> parts, double fps);

}  // namespace nrvqa
