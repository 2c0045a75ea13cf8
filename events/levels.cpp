// The level rules: one indicator per frame against a threshold with hysteresis, gaps and a
// minimum duration, each with the guards its indicator needs against values that mislead.
#include <cmath>

#include "events/rules.h"

namespace nrvqa {

namespace {

// The indicator's value for the rule, or NaN where the frame gives no evidence.
using LevelValue = double (*)(const Row& row, const Profile& profile);

constexpr double none = std::numeric_limits<double>::quiet_NaN();

bool flat(const Row& row) { return row.flag(Metric::blackout); }

// A flat field has no rows, columns, edges, blocks or noise to speak of, and its Letterbox and
// Pillarbox are 1: no level rule judges it (the black rule does).
double letterboxValue(const Row& row, const Profile&) { return flat(row) ? none : row[Metric::letterbox]; }
double pillarboxValue(const Row& row, const Profile&) { return flat(row) ? none : row[Metric::pillarbox]; }
double blockingValue(const Row& row, const Profile&) {
    return flat(row) || !std::isfinite(row[Metric::blockiness]) ? none : row[Metric::blockiness];
}
double blurValue(const Row& row, const Profile&) { return flat(row) ? none : row[Metric::blur]; }
// Noise keeps the value of the last frame that had one; flat frames would carry it on.
double noiseValue(const Row& row, const Profile&) { return flat(row) ? none : row[Metric::noise]; }
double exposureValue(const Row& row, const Profile&) { return flat(row) ? none : row[Metric::exposure]; }
double contrastValue(const Row& row, const Profile&) { return flat(row) ? none : row[Metric::contrast]; }

// Blockloss is -1 below 256 x 256 pixels, and it rises on heavily blocky or blurred frames without
// any loss: frames at the error thresholds of the blocking or the blur rule say nothing about lost
// blocks. (Lost blocks themselves lower Blockiness, so a milder blocking guard would hide them.)
double blockLossValue(const Row& row, const Profile& profile) {
    const double value = row[Metric::blockLoss];
    if (flat(row) || !(value >= 0.0) ||
        row[Metric::blockiness] <= profile.rule(EventKind::blocking).errorThreshold ||
        row[Metric::blur] >= profile.rule(EventKind::blur).errorThreshold) {
        return none;
    }
    return value;
}

// Random noise zig-zags down the columns as combing does.
double interlaceValue(const Row& row, const Profile& profile) {
    const double value = row[Metric::interlace];
    if (flat(row) || !std::isfinite(value) || row[Metric::noise] >= profile.rule(EventKind::noise).threshold) {
        return none;
    }
    return value;
}

LevelValue levelValue(EventKind kind) {
    switch (kind) {
        case EventKind::letterbox: return letterboxValue;
        case EventKind::pillarbox: return pillarboxValue;
        case EventKind::blocking: return blockingValue;
        case EventKind::blockLoss: return blockLossValue;
        case EventKind::blur: return blurValue;
        case EventKind::noise: return noiseValue;
        case EventKind::dark:
        case EventKind::bright: return exposureValue;
        case EventKind::lowContrast: return contrastValue;
        case EventKind::interlace: return interlaceValue;
        default: return nullptr;
    }
}

class LevelRule final : public Rule {
public:
    LevelRule(EventKind kind, const Profile& profile)
        : profile_(profile),
          enabled_(profile.rule(kind).enabled),
          value_(levelValue(kind)),
          tracker_(kind, profile.rule(kind), kindInfo(kind).direction) {}

    void judge(const FrameFacts& facts, std::vector<Event>& out) override {
        if (!enabled_) {
            return;
        }
        const double value = value_(*facts.row, profile_);
        tracker_.frame(*facts.row, tracker_.judge(value), value, out);
    }
    void finish(std::vector<Event>& out) override { tracker_.finish(out); }
    int64_t pendingEnd() const override { return tracker_.pendingEnd(); }
    int64_t candidateStart() const override { return tracker_.candidateStart(); }
    bool mayOpen(const FrameFacts& next) const override {
        return enabled_ && !tracker_.isOpen() && tracker_.judge(value_(*next.row, profile_)) == Verdict::impaired;
    }

private:
    const Profile& profile_;
    bool enabled_;
    LevelValue value_;
    IntervalTracker tracker_;
};

}  // namespace

std::unique_ptr<Rule> makeLevelRule(EventKind kind, const Profile& profile) {
    return levelValue(kind) != nullptr ? std::make_unique<LevelRule>(kind, profile) : nullptr;
}

}  // namespace nrvqa
