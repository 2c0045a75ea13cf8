// Flicker: the frame's brightness swinging back and forth.
//
// The Flickering indicator cannot say it alone: it counts blocks that switch between still and
// changing, which ordinary still-camera pictures with a little motion do more (0.7 - 0.8) than
// pictures whose brightness really flickers (every block changes every frame: 0.125). The rule
// follows the brightness instead, by the level of the darkest and brightest blocks (Exposure): a
// step of at least `threshold` levels against the direction of the step before it is a swing, and
// a frame flickers when the window before it holds `min_swings` swings. Motion, fades and cuts
// step one way; flicker steps back and forth. The step into the first frame of a new shot does not
// count.
#include <cmath>
#include <deque>

#include "events/rules.h"

namespace nrvqa {

namespace {

class FlickerRule final : public Rule {
public:
    FlickerRule(const Profile& profile, double fps)
        : settings_(profile.rule(EventKind::flicker)),
          windowFrames_(static_cast<int64_t>(std::ceil(settings_.windowSeconds * fps - 1e-9))),
          tracker_(EventKind::flicker, settings_, Direction::above, fps) {}

    void judge(const FrameFacts& facts, std::vector<Event>& out) override {
        if (!settings_.enabled) {
            return;
        }
        const int64_t frame = facts.row->frame;
        const double level = facts.row->results.exposure;
        if (facts.first || facts.afterCut || std::isnan(level) || std::isnan(level_)) {
            direction_ = 0;
        } else {
            const double step = level - level_;
            if (std::fabs(step) >= settings_.threshold) {
                const int direction = step > 0.0 ? 1 : -1;
                if (direction_ != 0 && direction != direction_) {
                    swings_.push_back({frame, stepFrame_, std::fabs(step)});
                }
                direction_ = direction;
                stepFrame_ = frame;
            }
        }
        level_ = level;
        while (!swings_.empty() && swings_.front().frame <= frame - windowFrames_) {
            swings_.pop_front();
        }
        if (static_cast<double>(swings_.size()) >= settings_.minSwings) {
            // From the first frame of the step the earliest swing reverses, to the frame before the
            // latest swing brought the level back.
            double amplitude = 0.0;
            for (const Swing& swing : swings_) {
                amplitude = std::fmax(amplitude, swing.amplitude);
            }
            const int64_t start = std::max(swings_.front().reversedStep, lastEnd_ + 1);
            tracker_.impairedSince(start, swings_.back().frame - 1, amplitude);
        } else {
            const size_t before = out.size();
            tracker_.frame(frame, Verdict::clear, 0.0, out);
            if (out.size() > before) {
                lastEnd_ = out.back().endFrame;
            }
        }
    }

    void finish(std::vector<Event>& out) override { tracker_.finish(out); }
    // A later interval ends at the frame before a swing still to come, at the earliest this one.
    int64_t pendingEnd() const override { return tracker_.pendingEnd(); }
    int64_t candidateStart() const override {
        if (tracker_.candidateStart() >= 0) {
            return tracker_.candidateStart();
        }
        return swings_.empty() ? -1 : swings_.front().reversedStep;
    }

private:
    struct Swing {
        int64_t frame;         // the frame the swing stepped into
        int64_t reversedStep;  // the frame the step it reversed stepped into
        double amplitude;      // its size, in levels
    };

    RuleSettings settings_;
    int64_t windowFrames_;
    IntervalTracker tracker_;
    double level_ = std::numeric_limits<double>::quiet_NaN();
    int direction_ = 0;       // of the last step of at least `threshold`: 1 up, -1 down, 0 none yet
    int64_t stepFrame_ = 0;   // the frame that step stepped into
    int64_t lastEnd_ = -1;    // last frame of the last interval closed
    std::deque<Swing> swings_;  // the swings of the window, oldest first
};

}  // namespace

std::unique_ptr<Rule> makeFlickerRule(const Profile& profile, double fps) {
    return std::make_unique<FlickerRule>(profile, fps);
}

}  // namespace nrvqa
