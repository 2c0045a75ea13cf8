// Damaged frames and timestamp gaps: what the read of each frame told (Row::marks), judged as the
// rows go by like the picture's impairments.
#include <cmath>

#include "events/rules.h"

namespace nrvqa {

namespace {

// Runs of damaged frames; the peak is how many frames of the run are damaged.
class DamagedRule final : public Rule {
public:
    explicit DamagedRule(const Profile& profile)
        : enabled_(profile.rule(EventKind::damaged).enabled),
          tracker_(EventKind::damaged, profile.rule(EventKind::damaged), Direction::above) {}

    void judge(const FrameFacts& facts, std::vector<Event>& out) override {
        if (!enabled_) {
            return;
        }
        const bool damaged = facts.row->marks.damaged;
        const size_t before = out.size();
        tracker_.frame(*facts.row, damaged ? Verdict::impaired : Verdict::clear, 0.0, out);
        if (out.size() > before) {
            out.back().peak = static_cast<double>(count_);  // the run before this frame ended
            count_ = 0;
        }
        count_ += damaged ? 1 : 0;
    }
    void finish(std::vector<Event>& out) override {
        const size_t before = out.size();
        tracker_.finish(out);
        if (out.size() > before) {
            out.back().peak = static_cast<double>(count_);
        }
        count_ = 0;
    }
    int64_t pendingEnd() const override { return tracker_.pendingEnd(); }
    int64_t candidateStart() const override { return tracker_.candidateStart(); }
    bool mayOpen(const FrameFacts& next) const override {
        return enabled_ && !tracker_.isOpen() && next.row->marks.damaged;
    }

private:
    bool enabled_;
    IntervalTracker tracker_;
    int64_t count_ = 0;  // damaged frames of the open run
};

// A gap in the timestamps is one event at the frame after it, over the time without frames; a
// jump back is one at the frame it lands on.
class GapRule final : public Rule {
public:
    explicit GapRule(const Profile& profile) : settings_(profile.rule(EventKind::timestampGap)) {}

    void judge(const FrameFacts& facts, std::vector<Event>& out) override {
        const Row& row = *facts.row;
        const double gap = row.marks.gapBefore;
        if (!settings_.enabled || gap == 0.0 || std::fabs(gap) < settings_.threshold) {
            return;
        }
        const double begin = gap > 0.0 ? row.time - gap : row.time;
        const double finish = gap > 0.0 ? row.time : row.end;
        out.push_back(makeEvent(EventKind::timestampGap, row.frame, row.frame, begin, finish, gap,
                                std::fabs(gap) >= settings_.errorThreshold));
    }
    void finish(std::vector<Event>&) override {}
    int64_t pendingEnd() const override { return noPendingEnd; }
    int64_t candidateStart() const override { return -1; }
    bool mayOpen(const FrameFacts&) const override { return false; }

private:
    RuleSettings settings_;
};

}  // namespace

std::unique_ptr<Rule> makeDamagedRule(const Profile& profile) { return std::make_unique<DamagedRule>(profile); }

std::unique_ptr<Rule> makeGapRule(const Profile& profile) { return std::make_unique<GapRule>(profile); }

}  // namespace nrvqa
