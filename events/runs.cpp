// Freeze and black: runs of frames that a flag of the row marks, reported when long enough.
#include "events/rules.h"

namespace nrvqa {

namespace {

class FlagRunRule final : public Rule {
public:
    // `marked` says whether a frame belongs to a run, `peak` what the run's peak takes from it.
    using Marked = bool (*)(const FrameFacts& facts);
    using PeakValue = double (*)(const Row& row);

    FlagRunRule(EventKind kind, const Profile& profile, double fps, Direction peakDirection, Marked marked,
                PeakValue peak)
        : enabled_(profile.rule(kind).enabled),
          tracker_(kind, withoutGap(profile.rule(kind)), peakDirection, fps),
          marked_(marked),
          peak_(peak) {}

    void judge(const FrameFacts& facts, std::vector<Event>& out) override {
        if (enabled_) {
            tracker_.frame(facts.row->frame, marked_(facts) ? Verdict::impaired : Verdict::clear, peak_(*facts.row),
                           out);
        }
    }
    void finish(std::vector<Event>& out) override { tracker_.finish(out); }
    int64_t pendingEnd() const override { return tracker_.pendingEnd(); }
    int64_t candidateStart() const override { return tracker_.candidateStart(); }
    bool mayOpen(const FrameFacts& next) const override {
        return enabled_ && !tracker_.isOpen() && marked_(next);
    }

private:
    // A run ends at the first frame that is not marked.
    static RuleSettings withoutGap(RuleSettings settings) {
        settings.gapSeconds = 0.0;
        return settings;
    }

    bool enabled_;
    IntervalTracker tracker_;
    Marked marked_;
    PeakValue peak_;
};

}  // namespace

// A repeated frame: exactly no change from the frame before, which is not a flat field (the rule
// the Freezing flag counts by). The first row has no frame before it. The peak is the Freezing
// flag: 1 when the analyser's own test flagged the run.
std::unique_ptr<Rule> makeFreezeRule(const Profile& profile, double fps) {
    return std::make_unique<FlagRunRule>(
        EventKind::freeze, profile, fps, Direction::above,
        [](const FrameFacts& facts) {
            return !facts.first && (*facts.row)[Metric::temporalActivity] == 0.0 && !facts.row->flag(Metric::blackout);
        },
        [](const Row& row) { return static_cast<double>(row[Metric::freezing]); });
}

// A flat field. The peak is the lowest level (Exposure) of the run: 16 for video black.
std::unique_ptr<Rule> makeBlackRule(const Profile& profile, double fps) {
    return std::make_unique<FlagRunRule>(
        EventKind::black, profile, fps, Direction::below,
        [](const FrameFacts& facts) { return facts.row->flag(Metric::blackout); },
        [](const Row& row) { return row[Metric::exposure]; });
}

}  // namespace nrvqa
