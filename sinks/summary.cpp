/*
 * Builds the plain-text summary of a run and writes it in one piece when the run ends. The sink
 * ignores the rows it is given; its figures come from a shared statistics object, which must have
 * received the run's rows and events before end is called here. The text goes from the frame count
 * and the input, through its integrity and the table of indicators, to the flag ranges and the
 * events.
 */
#include "sinks/summary.h"

#include "sinks/format.h"
#include "sinks/jsonLines.h"
#include "sources/open.h"

namespace nrvqa {

namespace {

// The frames where one flag of the rows was 1, under the heading of the flags.
std::string rangesText(const char* title, const std::vector<FrameSpan>& ranges) {
    std::string text = formatted("  %-11s", title);
    if (ranges.empty()) {
        return text + "none\n";
    }
    for (size_t i = 0; i < ranges.size(); ++i) {
        const FrameSpan& range = ranges[i];
        // The heading takes 13 characters, two spaces and a padded title, and further ranges are
        // indented by the same width so that they line up.
        text += i == 0 ? "" : "             ";
        text += formatted("frames %lld-%lld (%s-%s)\n", static_cast<long long>(range.first),
                          static_cast<long long>(range.last), clockTime(range.startSeconds).c_str(),
                          clockTime(range.endSeconds).c_str());
    }
    return text;
}

class SummarySink final : public RowSink {
public:
    SummarySink(std::shared_ptr<Output> out, std::shared_ptr<const RunStatistics> statistics)
        : out_(std::move(out)), statistics_(std::move(statistics)) {}

    bool row(const Row&, const LumaView&) override { return true; }

    bool end(const RunOutcome& outcome) override {
        // An output that has already failed is not written to again, and the result is then true.
        // The output is not closed here.
        return out_->failed() || out_->write(summaryText(*statistics_, outcome));
    }

    std::string error() const override { return out_->error(); }

private:
    std::shared_ptr<Output> out_;
    std::shared_ptr<const RunStatistics> statistics_;
};

}  // namespace

// What reading found about the input: nothing for a clean one.
std::string integrityText(const InputIntegrity& integrity, const SourceInfo& source) {
    std::string text;
    // Only the first line carries the label; the others get 11 spaces, its width.
    const auto line = [&](const std::string& what) { text += (text.empty() ? "Integrity: " : "           ") + what + "\n"; };
    // Truncation outranks damage when both hold. A truncated input with 240 frames and 9.6 s that
    // states 250 and 10 s gives "status truncated: 240 frames decoded of 250 stated, 00:00:09.600
    // of 00:00:10.000 stated".
    line(std::string("status ") + (integrity.truncated ? "truncated" : integrity.damaged() ? "damaged" : "sound") +
         ": " + std::to_string(integrity.frames) + " frames decoded" +
         (source.statedFrames ? " of " + std::to_string(*source.statedFrames) + " stated" : "") + ", " +
         clockTime(integrity.frames > 0 ? integrity.endTime - integrity.firstTime : 0.0) +
         (source.statedDuration ? " of " + clockTime(*source.statedDuration) + " stated" : ""));
    if (integrity.truncated) {
        line(integrity.truncation);
    }
    line(formatted("%lld decoder errors, %lld damaged frames, %lld corrupt packets, %lld timestamp gaps (%.3f s), "
                   "%lld timestamp jumps",
                   static_cast<long long>(integrity.decoderErrors), static_cast<long long>(integrity.damagedFrames),
                   static_cast<long long>(integrity.corruptPackets), static_cast<long long>(integrity.timestampGaps),
                   integrity.gapSeconds, static_cast<long long>(integrity.timestampJumps)));
    for (const InputProblem& problem : integrity.problems) {
        // The temporary strings behind c_str() live until the whole statement is done. The
        // timecode brings its own leading space, so no gap is left when the input has none.
        line(formatted("  %-15s frame %-7lld %s%s  %s", problemName(problem.kind), static_cast<long long>(problem.frame),
                       clockTime(problem.time).c_str(),
                       source.timecode ? (" " + source.timecode->at(problem.time)).c_str() : "", problem.what.c_str()));
    }
    // The count may exceed the list: 120 counted with 100 kept gives "and 20 more".
    if (integrity.problemCount > static_cast<int64_t>(integrity.problems.size())) {
        line(formatted("  and %lld more", static_cast<long long>(integrity.problemCount -
                                                                  static_cast<int64_t>(integrity.problems.size()))));
    }
    return text;
}

std::string summaryText(const RunStatistics& statistics, const RunOutcome& outcome) {
    const std::optional<FrameSpan> span = statistics.span();
    std::string text = "\nSummary: ";
    // Without a frame the summary ends here, with no table and no integrity text.
    if (!span) {
        return text + "no frame analysed\n";
    }
    const SourceInfo& source = statistics.source();
    text += formatted("%lld frames, %lld to %lld, at %.6g fps\n", static_cast<long long>(statistics.frames()),
                      static_cast<long long>(span->first), static_cast<long long>(span->last), statistics.fps());
    if (!source.name.empty()) {
        text += "Input:     " + describeSource(source) + "\n";
    }
    // The integrity text appears when the input has timestamps, and otherwise only when it was
    // truncated.
    if (source.timestamps || outcome.integrity.truncated) {
        text += integrityText(outcome.integrity, source);
    }
    text += "\n";
    // The widths match those of the two row formats below; a change here needs the same change in
    // both.
    text += formatted("%-18s %7s %12s %12s %12s %12s %12s %12s\n", "indicator", "count", "min", "mean", "median", "p5",
                      "p95", "max");
    for (const IndicatorSummary& s : statistics.indicators()) {
        // With no present value the statistics mean nothing, so dashes are shown instead of zeros.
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
    text += rangesText("Freezing", statistics.freezing());
    text += rangesText("Blackout", statistics.blackout());
    const std::vector<Event>& events = statistics.events();
    if (!events.empty()) {
        const bool timecode = source.timecode.has_value();
        // The two timecode headings fill 26 characters, the width of the two padded columns in
        // codes, and both vanish when the input has no timecode.
        text += formatted("\nEvents found by the rules:\n  %-12s %-8s %-12s %-12s %s%-17s %s\n", "kind", "severity",
                          "start", "end", timecode ? "start TC     end TC       " : "", "frames", "peak");
        for (const Event& event : events) {
            const std::string frames = formatted("%lld-%lld", static_cast<long long>(event.startFrame),
                                                 static_cast<long long>(event.endFrame));
            const std::string codes = timecode ? formatted("%-12s %-12s ", source.timecode->at(event.startSeconds).c_str(),
                                                           source.timecode->at(event.endSeconds).c_str())
                                               : std::string();
            text += formatted("  %-12s %-8s %-12s %-12s %s%-17s %.6g\n", event.kind.c_str(), severityName(event.severity),
                              clockTime(event.startSeconds).c_str(), clockTime(event.endSeconds).c_str(),
                              codes.c_str(), frames.c_str(), event.peak);
        }
        // The note is added once, after the table, however many freeze events there are. Kinds are
        // compared by name because an event holds its kind as text.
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
