/*
 * Cuts an analysis into frame ranges and stitches their rows back into one run. Each inner bound
 * lands where rangeMayBegin() accepts a start, so the join can leave flickering as the ranges made
 * it and rewrites just the carried metrics and freezing. Parts are joined in order, since each
 * reads the last row of the part already finished.
 */
#include "engine/split.h"

#include <cmath>

#include "analyzer/analyzer.h"
#include "engine/inOrderStage.h"
#include "engine/registry.h"

namespace nrvqa {

bool rangeMayBegin(int64_t start, int64_t first) {
    return first == start || (first > start && (first - start - 1) % framePeriod == 0);
}

std::vector<SplitRange> planRanges(std::optional<int64_t> inputFrames, int64_t start, std::optional<int64_t> frames,
                                   unsigned parts) {
    if (!inputFrames) {
        return {SplitRange{start, frames ? std::optional(start + *frames) : std::nullopt}};
    }
    const int64_t available = std::max<int64_t>(0, *inputFrames - start);
    const int64_t count = frames ? std::min(*frames, available) : available;
    const int64_t end = start + count;
    std::vector<int64_t> bounds{start};
    for (unsigned i = 1; i < std::max(parts, 1u); ++i) {
        const double ideal = static_cast<double>(start) + static_cast<double>(count) * i / std::max(parts, 1u);
        // The frame after a report nearest to the ideal bound.
        const int64_t cut =
            start + framePeriod * static_cast<int64_t>(std::nearbyint((ideal - static_cast<double>(start) - 1) / framePeriod)) + 1;
        // Short inputs can round two cuts to one frame or past the end; dropping those keeps the
        // bounds strictly rising.
        if (bounds.back() < cut && cut < end) {
            bounds.push_back(cut);
        }
    }
    bounds.push_back(end);
    std::vector<SplitRange> ranges;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        ranges.push_back(SplitRange{bounds[i], bounds[i + 1]});
    }
    // With 100 input frames, start 90 and 20 asked for, count is 10 but the last range ends at
    // 110.
    if (frames && *frames > count) {
        ranges.back().end = start + *frames;
    }
    return ranges;
}

void joinRanges(std::span<Row> rows, std::span<const RangePart> parts, double fps) {
    size_t offset = 0;
    for (const RangePart& part : parts) {
        if (offset > 0) {
            for (const MetricDescriptor& metric : metricRegistry()) {
                if (!metric.carried) {
                    continue;
                }
                // If a range starts at frame 50 and first measured at 53, rows 50 to 52 take row
                // 49's value; with -1 the whole range does.
                const int64_t measuredFrom = part.carry[indexOf(metric.metric)];
                const double before = rows[offset - 1][metric.metric];
                for (size_t i = offset; i < offset + part.rows; ++i) {
                    if (measuredFrom >= 0 && rows[i].frame >= measuredFrom) {
                        break;
                    }
                    rows[i][metric.metric] = before;
                }
            }
        }
        offset += part.rows;
    }
    // The counter keeps state from row to row, so this pass needs the temporal values of all
    // ranges in frame order.
    RepeatCounter repeats(fps);
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i][Metric::freezing] =
            i > 0 && repeats.frozen(rows[i][Metric::temporalActivity], rows[i].flag(Metric::blackout)) ? 1.0 : 0.0;
    }
}

}  // namespace nrvqa
