// Freeze and black: runs of frames that a flag of the row marks, reported when long enough. A
// frame counts for as long as it is shown, so that a picture a container holds for two seconds
// without repeating it is a two-second run as much as fifty repeated frames are.
#include <optional>

#include "events/rules.h"

namespace nrvqa {

namespace {

class FlagRunRule final : public Rule {
public:
    // `marked` says from when on a frame belongs to a run (none: it does not), given the time one
    // frame lasts at the run's rate; `peak` what the run's peak takes from it.
    using Marked = std::optional<double> (*)(const FrameFacts& facts, double frameSeconds);
    using PeakValue = double (*)(const Row& row);

    FlagRunRule(EventKind kind, const Profile& profile, double fps, Direction peakDirection, Marked marked,
                PeakValue peak)
        : enabled_(profile.rule(kind).enabled),
          frameSeconds_(1.0 / fps),
          tracker_(kind, withoutGap(profile.rule(kind)), peakDirection),
          marked_(marked),
          peak_(peak) {}

    void judge(const FrameFacts& facts, std::vector<Event>& out) override {
        if (enabled_) {
            const Row& row = *facts.row;
            const std::optional<double> from = marked_(facts, frameSeconds_);
            tracker_.frame(row.frame, from.value_or(row.time), row.end, from ? Verdict::impaired : Verdict::clear,
                           peak_(row), out);
        }
    }
    void finish(std::vector<Event>& out) override { tracker_.finish(out); }
    int64_t pendingEnd() const override { return tracker_.pendingEnd(); }
    int64_t candidateStart() const override { return tracker_.candidateStart(); }
    bool mayOpen(const FrameFacts& next) const override {
        return enabled_ && !tracker_.isOpen() && marked_(next, frameSeconds_).has_value();
    }

private:
    // A run ends at the first frame that is not marked.
    static RuleSettings withoutGap(RuleSettings settings) {
        settings.gapSeconds = 0.0;
        return settings;
    }

    bool enabled_;
    double frameSeconds_;
    IntervalTracker tracker_;
    Marked marked_;
    PeakValue peak_;
};

}  // namespace

// A repeated frame: exactly no change from the frame before, which is not a flat field (the rule
// the Freezing flag counts by), for all the time it is shown. The first row has no frame before
// it. A frame shown for more than one and a half frames of the run's rate without being repeated
// (a container's variable frame rate holding a picture) is held after its first frame's worth,
// as a repeat of it would be. The peak is the Freezing flag: 1 when the analyser's own test
// flagged the run.
std::unique_ptr<Rule> makeFreezeRule(const Profile& profile, double fps) {
    return std::make_unique<FlagRunRule>(
        EventKind::freeze, profile, fps, Direction::above,
        [](const FrameFacts& facts, double frameSeconds) -> std::optional<double> {
            const Row& row = *facts.row;
            if (row.flag(Metric::blackout)) {
                return std::nullopt;
            }
            if (!facts.first && row[Metric::temporalActivity] == 0.0) {
                return row.time;
            }
            if (row.end - row.time > 1.5 * frameSeconds) {
                return row.time + frameSeconds;
            }
            return std::nullopt;
        },
        [](const Row& row) { return static_cast<double>(row[Metric::freezing]); });
}

// A flat field. The peak is the lowest level (Exposure) of the run: 16 for video black.
std::unique_ptr<Rule> makeBlackRule(const Profile& profile, double fps) {
    return std::make_unique<FlagRunRule>(
        EventKind::black, profile, fps, Direction::below,
        [](const FrameFacts& facts, double) -> std::optional<double> {
            return facts.row->flag(Metric::blackout) ? std::optional(facts.row->time) : std::nullopt;
        },
        [](const Row& row) { return row[Metric::exposure]; });
}

}  // namespace nrvqa
