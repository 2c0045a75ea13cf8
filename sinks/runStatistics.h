// What --summary and the JSON summary object tell about a run: per indicator the count, min,
// mean, median, 5th and 95th percentiles and max over the analysed frames (absent values left
// out), the frame ranges where Freezing and Blackout were 1, and the events received.
//
// The percentiles interpolate linearly between the two nearest ranks: for n sorted values x and
// a fraction p, h = (n - 1) p and the value is x[floor h] + (h - floor h) (x[floor h + 1] -
// x[floor h]), the default of NumPy and pandas. The mean is the sum in frame order over the count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sinks/sink.h"
#include "sinks/values.h"

namespace nrvqa {

struct IndicatorSummary {
    const char* column;
    int64_t count = 0;  // present values; the rest are meaningless when 0
    double min = 0.0;
    double mean = 0.0;
    double median = 0.0;
    double p5 = 0.0;
    double p95 = 0.0;
    double max = 0.0;
};

struct FrameSpan {
    int64_t first;
    int64_t last;  // inclusive
    double startSeconds = 0.0;  // the first frame's time
    double endSeconds = 0.0;    // the end of the last frame
};

// Value `p` (0..1) of sorted values, interpolated as above; `sorted` must not be empty.
double percentile(const std::vector<double>& sorted, double p);

// Collects the rows and events of a run. A sink of its own, put before the outputs that read it.
class RunStatistics final : public RowSink {
public:
    bool begin(const RunInfo& info) override;
    bool row(const Row& row, const LumaView& luma) override;
    bool event(const Event& event) override;

    double fps() const { return fps_; }
    const SourceInfo& source() const { return source_; }
    int64_t frames() const { return frames_; }
    std::optional<FrameSpan> span() const;  // the first and last frame analysed
    std::vector<IndicatorSummary> indicators() const;
    const std::vector<FrameSpan>& freezing() const { return freezing_; }
    const std::vector<FrameSpan>& blackout() const { return blackout_; }
    const std::vector<Event>& events() const { return events_; }

private:
    double fps_ = 25.0;
    SourceInfo source_;
    int64_t frames_ = 0;
    int64_t first_ = 0;
    int64_t last_ = 0;
    std::vector<std::vector<double>> values_;  // per metric, the present values in frame order
    std::vector<FrameSpan> freezing_;
    std::vector<FrameSpan> blackout_;
    std::vector<Event> events_;
};

// "01:02:03.456": a time in seconds as hours, minutes, seconds and milliseconds.
std::string clockTime(double seconds);

}  // namespace nrvqa
