// Flicker: the frame's brightness swinging back and forth.
//
// The Flickering indicator cannot say it alone: it counts blocks that switch between still and
// changing, which ordinary still-camera pictures with a little motion do more (0.7 - 0.8) than
// pictures whose brightness really flickers (every block changes every frame: 0.125). The rule
// follows the brightness instead, by the level of the darkest and brightest blocks (Exposure).
//
// A step of at least `threshold` levels against the direction of the step before it is a swing,
// when that step came at most a half period before (twice the mean spacing of `min_swings` swings
// in the window): motion, fades and cuts step one way, flicker steps back and forth. Swings no more
// than `gap_seconds` apart form a chain; a chain flickers once the window holds `min_swings` of its
// swings, from the frame its first swing's reversed step led into to the frame before its last
// swing. The step into the first frame of a new shot does not count.
#include <algorithm>
#include <cmath>
#include <deque>

#include "events/rules.h"

namespace nrvqa {

namespace {

class FlickerRule final : public Rule {
public:
    FlickerRule(const Profile& profile, double fps)
        : settings_(profile.rule(EventKind::flicker)),
          // The window as whole frames of the run's rate, and the half period from it.
          window_(static_cast<double>(
                      std::max<int64_t>(1, static_cast<int64_t>(std::ceil(settings_.windowSeconds * fps - 1e-9)))) /
                  fps),
          halfPeriod_(2.0 * window_ / settings_.minSwings),
          tracker_(EventKind::flicker, settings_, Direction::above) {}

    void judge(const FrameFacts& facts, std::vector<Event>& out) override {
        if (!settings_.enabled) {
            return;
        }
        const Row& row = *facts.row;
        if (!chain_.empty() && row.time - chain_.back().time > settings_.gapSeconds + secondsSlack) {
            // The chain has ended: close its interval, if it had one.
            tracker_.finish(out);
            previousEnd_ = chain_.back().frame - 1;
            afterPrevious_ = chain_.back().time;
            chain_.clear();
        }
        step(facts);
        while (!chain_.empty() && row.time - chain_.front().time >= window_ - secondsSlack && chain_.size() > 1) {
            // Swings that left the window count no more, but the chain's start stays.
            chain_.pop_front();
        }
        if (!chain_.empty() && chain_.back().frame == row.frame &&
            static_cast<double>(inWindow(row.time)) >= settings_.minSwings) {
            // To the frame before the last swing, which ends where this one begins.
            tracker_.impairedSince(chainStart_, chainBegin_, row.frame - 1, previousEndTime_, chainPeak_);
        }
        previousEndTime_ = row.end;
    }

    void finish(std::vector<Event>& out) override { tracker_.finish(out); }
    int64_t pendingEnd() const override { return tracker_.pendingEnd(); }
    int64_t candidateStart() const override {
        if (tracker_.candidateStart() >= 0) {
            return tracker_.candidateStart();
        }
        return chain_.empty() ? -1 : chainStart_;
    }

    // A chain starts at the frame a step led into: the step a first swing reverses.
    bool mayOpen(const FrameFacts& next) const override {
        return settings_.enabled && !(std::fabs((*next.row)[Metric::exposure] - level_) < settings_.threshold);
    }

private:
    struct Swing {
        int64_t frame;  // the frame the swing stepped into
        double time;    // when it is shown
    };

    void step(const FrameFacts& facts) {
        const int64_t frame = facts.row->frame;
        const double time = facts.row->time;
        const double level = (*facts.row)[Metric::exposure];
        const double previous = level_;
        level_ = level;
        if (facts.first || facts.afterCut || std::isnan(level) || std::isnan(previous)) {
            direction_ = 0;
            return;
        }
        const double size = std::fabs(level - previous);
        if (!(size >= settings_.threshold)) {
            return;
        }
        const int direction = level > previous ? 1 : -1;
        if (direction_ != 0 && direction != direction_ && time - stepTime_ <= halfPeriod_ + secondsSlack) {
            if (chain_.empty()) {
                const bool afterStep = stepFrame_ >= previousEnd_ + 1;
                chainStart_ = afterStep ? stepFrame_ : previousEnd_ + 1;
                chainBegin_ = afterStep ? stepTime_ : afterPrevious_;
                chainPeak_ = 0.0;
            }
            chain_.push_back({frame, time});
            chainPeak_ = std::fmax(chainPeak_, size);
        }
        direction_ = direction;
        stepFrame_ = frame;
        stepTime_ = time;
    }

    size_t inWindow(double time) const {
        return static_cast<size_t>(std::count_if(chain_.begin(), chain_.end(), [&](const Swing& swing) {
            return time - swing.time < window_ - secondsSlack;
        }));
    }

    RuleSettings settings_;
    double window_;           // seconds
    double halfPeriod_;       // seconds: the longest a swing may come after the step it reverses
    IntervalTracker tracker_;
    double level_ = std::numeric_limits<double>::quiet_NaN();
    int direction_ = 0;       // of the last step of at least `threshold`: 1 up, -1 down, 0 none
    int64_t stepFrame_ = 0;   // the frame that step stepped into, and when it is shown
    double stepTime_ = 0.0;
    std::deque<Swing> chain_;  // the chain's swings in the window (and its newest, always)
    int64_t chainStart_ = 0;
    double chainBegin_ = 0.0;
    int64_t previousEnd_ = -1;  // the last frame the previous chain covered, and when the frame after it is shown
    double afterPrevious_ = 0.0;
    double previousEndTime_ = 0.0;  // the end of the frame judged before
    double chainPeak_ = 0.0;
};

}  // namespace

std::unique_ptr<Rule> makeFlickerRule(const Profile& profile, double fps) {
    return std::make_unique<FlickerRule>(profile, fps);
}

}  // namespace nrvqa
