/*
 * Gathers the rows and events of a run and works out summaries from them when asked. Rows append
 * present values to one list per metric and lengthen the freezing and blackout ranges; the means
 * and percentiles are computed anew on each call of indicators. begin must come before the first
 * row, because it creates the lists that row writes into.
 */
#include "sinks/runStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace nrvqa {

namespace {

void extend(std::vector<FrameSpan>* ranges, const Row& row) {
    // Frames 5, 6, 7 and 10 give the ranges 5-7 and 10-10; even a gap of one frame starts a new
    // range.
    if (!ranges->empty() && ranges->back().last + 1 == row.frame) {
        ranges->back().last = row.frame;
        ranges->back().endSeconds = row.end;
    } else {
        ranges->push_back(FrameSpan{row.frame, row.frame, row.time, row.end});
    }
}

}  // namespace

double percentile(const std::vector<double>& sorted, double p) {
    const double h = static_cast<double>(sorted.size() - 1) * p;
    const size_t below = static_cast<size_t>(std::floor(h));
    const double fraction = h - static_cast<double>(below);
    // For 1, 2, 4, 8 and p = 0.5, h is 1.5 and the result is 2 + 0.5 * 2 = 3. Equal neighbours
    // return early, which also avoids subtracting an infinity from itself, a NaN.
    if (fraction == 0.0 || below + 1 >= sorted.size() || sorted[below] == sorted[below + 1]) {
        return sorted[below];
    }
    // Between a finite value and an infinity lies that infinity.
    if (std::isinf(sorted[below])) {
        return sorted[below];
    }
    if (std::isinf(sorted[below + 1])) {
        return sorted[below + 1];
    }
    return sorted[below] + fraction * (sorted[below + 1] - sorted[below]);
}

bool RunStatistics::begin(const RunInfo& info) {
    fps_ = info.options.fps;
    source_ = info.source;
    values_.assign(metricRegistry().size(), {});
    return true;
}

bool RunStatistics::row(const Row& row, const LumaView&) {
    if (frames_ == 0) {
        first_ = row.frame;
    }
    last_ = row.frame;
    ++frames_;
    for (const MetricDescriptor& metric : metricRegistry()) {
        const double value = row[metric.metric];
        if (metric.present(value)) {
            values_[indexOf(metric.metric)].push_back(value);
        }
    }
    if (row.flag(Metric::freezing)) {
        extend(&freezing_, row);
    }
    if (row.flag(Metric::blackout)) {
        extend(&blackout_, row);
    }
    return true;
}

bool RunStatistics::event(const Event& event) {
    events_.push_back(event);
    return true;
}

std::optional<FrameSpan> RunStatistics::span() const {
    if (frames_ == 0) {
        return std::nullopt;
    }
    // Only the frame numbers are filled in; the times stay 0.
    return FrameSpan{first_, last_};
}

std::vector<IndicatorSummary> RunStatistics::indicators() const {
    std::vector<IndicatorSummary> summaries;
    const std::vector<double> none;
    size_t i = 0;
    for (const MetricDescriptor& metric : metricRegistry()) {
        IndicatorSummary summary;
        summary.column = metric.column;
        // Before begin there are no lists, and each indicator then reports a count of 0. Position
        // i in the registry must match the indexOf that row stores by.
        const std::vector<double>& values = i < values_.size() ? values_[i] : none;
        ++i;
        summary.count = static_cast<int64_t>(values.size());
        if (!values.empty()) {
            double sum = 0.0;
            for (double value : values) {
                sum += value;
            }
            summary.mean = sum / static_cast<double>(values.size());
            // A copy is sorted so that values_ keeps its frame order.
            std::vector<double> sorted = values;
            std::sort(sorted.begin(), sorted.end());
            summary.min = sorted.front();
            summary.max = sorted.back();
            summary.median = percentile(sorted, 0.5);
            summary.p5 = percentile(sorted, 0.05);
            summary.p95 = percentile(sorted, 0.95);
        }
        summaries.push_back(summary);
    }
    return summaries;
}

std::string clockTime(double seconds) {
    const long long millis = std::llround(seconds * 1000.0);
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", millis / 3600000, millis / 60000 % 60,
                  millis / 1000 % 60, millis % 1000);
    return text;
}

}  // namespace nrvqa
