#include "sinks/summary.h"

#include "sinks/format.h"

namespace nrvqa {

namespace {

// The frames where one flag of the rows was 1, under the heading of the flags.
std::string rangesText(const char* title, const std::vector<FrameSpan>& ranges, double fps) {
    std::string text = formatted("  %-11s", title);
    if (ranges.empty()) {
        return text + "none\n";
    }
    for (size_t i = 0; i < ranges.size(); ++i) {
        const FrameSpan& range = ranges[i];
        text += i == 0 ? "" : "             ";
        text += formatted("frames %lld-%lld (%s-%s)\n", static_cast<long long>(range.first),
                          static_cast<long long>(range.last), clockTime(frameTime(range.first, fps)).c_str(),
                          clockTime(frameTime(range.last + 1, fps)).c_str());
    }
    return text;
}

class SummarySink final : public RowSink {
public:
    SummarySink(std::shared_ptr<Output> out, std::shared_ptr<const RunStatistics> statistics)
        : out_(std::move(out)), statistics_(std::move(statistics)) {}

    bool row(const Row&, const LumaView&) override { return true; }

    bool end(const RunOutcome&) override { return out_->failed() || out_->write(summaryText(*statistics_)); }

    std::string error() const override { return out_->error(); }

private:
    std::shared_ptr<Output> out_;
    std::shared_ptr<const RunStatistics> statistics_;
};

}  // namespace

std::string summaryText(const RunStatistics& statistics) {
    const std::optional<FrameSpan> span = statistics.span();
    std::string text = "\nSummary: ";
    if (!span) {
        return text + "no frame analysed\n";
    }
    text += formatted("%lld frames, %lld to %lld, at %.6g fps\n\n", static_cast<long long>(statistics.frames()),
                      static_cast<long long>(span->first), static_cast<long long>(span->last), statistics.fps());
    text += formatted("%-18s %7s %12s %12s %12s %12s %12s %12s\n", "indicator", "count", "min", "mean", "median", "p5",
                      "p95", "max");
    for (const IndicatorSummary& s : statistics.indicators()) {
        if (s.count == 0) {
            text += formatted("%-18s %7d %12s %12s %12s %12s %12s %12s\n", s.column, 0, "-", "-", "-", "-", "-", "-");
        } else {
            text += formatted("%-18s %7lld %12.6g %12.6g %12.6g %12.6g %12.6g %12.6g\n", s.column,
                              static_cast<long long>(s.count), s.min, s.mean, s.median, s.p5, s.p95, s.max);
        }
    }
    text += "\n";
    // The flags of the rows and the events of the rules are told apart: a freeze event begins at
    // the first repeated frame, the Freezing flag a tenth of a second of repeats later.
    text += "Frames where the Freezing and Blackout flags were 1:\n";
    text += rangesText("Freezing", statistics.freezing(), statistics.fps());
    text += rangesText("Blackout", statistics.blackout(), statistics.fps());
    const std::vector<Event>& events = statistics.events();
    if (!events.empty()) {
        text += formatted("\nEvents found by the rules:\n  %-12s %-8s %-12s %-12s %-17s %s\n", "kind", "severity",
                          "start", "end", "frames", "peak");
        for (const Event& event : events) {
            const std::string frames = formatted("%lld-%lld", static_cast<long long>(event.startFrame),
                                                 static_cast<long long>(event.endFrame));
            text += formatted("  %-12s %-8s %-12s %-12s %-17s %.6g\n", event.kind.c_str(), severityName(event.severity),
                              clockTime(event.startSeconds).c_str(), clockTime(event.endSeconds).c_str(),
                              frames.c_str(), event.peak);
        }
        for (const Event& event : events) {
            if (event.kind == kindName(EventKind::freeze)) {
                text += "  (a freeze event begins at the first repeated frame; the Freezing flag rises once the "
                        "repeats have lasted 0.1 s)\n";
                break;
            }
        }
    }
    return text;
}

std::unique_ptr<RowSink> makeSummarySink(std::shared_ptr<Output> out, std::shared_ptr<const RunStatistics> statistics) {
    return std::make_unique<SummarySink>(std::move(out), std::move(statistics));
}

}  // namespace nrvqa
