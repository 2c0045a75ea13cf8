// Slice: lost slices, bands whose content repeats along the rows far more than down the columns.
//
// The indicator misleads in three ways, which the rule handles:
// - It is infinite whenever some band has no pixel equal to the one 16 rows below. Textured
//   pictures give that without any loss, for whole scenes or flapping between finite and infinite
//   as the texture moves; a lost slice that covers a band gives it too, from the frame it is lost
//   until the next whole picture. So a run of infinite values counts as impaired only when it
//   stands between steady finite values: at least `steadyFrames` frames with finite values before
//   it (or the start of the input) and after it, and it lasts at most `inf_seconds`. Cuts neither
//   begin nor end a run: losing a slice, and getting it back, look like cuts to the temporal
//   activity.
// - Flat letterbox and pillarbox bands repeat along the rows: frames at or beyond those rules'
//   thresholds say nothing.
// - Heavy blocking (at or below the blocking rule's error threshold) repeats along the rows too.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "events/rules.h"

namespace nrvqa {

namespace {

// Frames with finite values that make a steady stretch around a run of infinite ones.
constexpr int steadyFrames = 3;

class SliceRule final : public Rule {
public:
    explicit SliceRule(const Profile& profile)
        : profile_(profile),
          settings_(profile.rule(EventKind::slice)),
          tracker_(EventKind::slice, settings_, Direction::above) {}

    void judge(const FrameFacts& facts, std::vector<Event>& out) override {
        if (!settings_.enabled) {
            return;
        }
        const Row& row = *facts.row;
        const double value = judged(row) ? row[Metric::slice] : std::numeric_limits<double>::quiet_NaN();
        const bool infinite = std::isinf(value) && value > 0;
        const bool finite = std::isfinite(value);
        if (runLength_ > 0 && afterCount_ > 0 && !finite) {
            resolve(false, out);  // the values after the run did not settle
        }
        if (infinite) {
            if (runLength_ == 0 && (steady_ >= steadyFrames || nothingBefore_) && settings_.infSeconds > 0.0) {
                runStart_ = row.frame;
                runFirst_ = {row.frame, row.time, row.end, 0.0};
            }
            if (runStart_ >= 0) {
                runLength_ = row.frame - runStart_ + 1;
                runLast_ = {row.frame, row.time, row.end, 0.0};
                if (row.end - runFirst_.time > settings_.infSeconds + secondsSlack) {
                    resolve(false, out);  // too long for a loss: texture
                }
            } else {
                tracker_.frame(row, Verdict::clear, 0.0, out);
            }
            steady_ = 0;
        } else if (finite && runLength_ > 0) {
            after_[static_cast<size_t>(afterCount_++)] = {row.frame, row.time, row.end, value};
            if (afterCount_ == steadyFrames) {
                resolve(true, out);
            }
            ++steady_;
        } else {
            if (runLength_ > 0) {
                resolve(false, out);  // a frame without evidence ends the run unvouched
            }
            steady_ = finite ? steady_ + 1 : 0;
            tracker_.frame(row, finite ? tracker_.judge(value) : Verdict::clear, value, out);
        }
        nothingBefore_ = false;
    }

    void finish(std::vector<Event>& out) override {
        resolve(false, out);
        tracker_.finish(out);
    }
    int64_t pendingEnd() const override {
        const int64_t end = tracker_.pendingEnd();
        return runLength_ > 0 ? std::min(end, runStart_) : end;
    }
    int64_t candidateStart() const override {
        if (tracker_.candidateStart() >= 0) {
            return tracker_.candidateStart();
        }
        return runLength_ > 0 ? runStart_ : -1;
    }

    bool mayOpen(const FrameFacts& next) const override {
        if (!settings_.enabled || tracker_.isOpen() || runLength_ > 0 || !judged(*next.row)) {
            return false;
        }
        const double value = (*next.row)[Metric::slice];
        return std::isinf(value) || tracker_.judge(value) == Verdict::impaired;
    }

private:
    struct Held {
        int64_t frame;
        double time;
        double end;
        double value;
    };

    // Whether the frame's Slice says anything: not a flat field, no bands, no heavy blocking.
    bool judged(const Row& row) const {
        return !row.flag(Metric::blackout) &&
               !(row[Metric::letterbox] >= profile_.rule(EventKind::letterbox).threshold) &&
               !(row[Metric::pillarbox] >= profile_.rule(EventKind::pillarbox).threshold) &&
               !(row[Metric::blockiness] <= profile_.rule(EventKind::blocking).errorThreshold);
    }

    // Hands a pending run of infinite values to the tracker, as impaired when `counts`, then the
    // finite frames held back after it.
    void resolve(bool counts, std::vector<Event>& out) {
        if (runLength_ > 0) {
            // The tracker takes frames of one verdict and value as it takes the first and the last
            // of them: the run costs the same whatever frames it spans (a saved stream's rows may
            // skip frames).
            const double infinity = std::numeric_limits<double>::infinity();
            const Verdict verdict = counts ? Verdict::impaired : Verdict::clear;
            // The first frame stands for every frame up to the last, which follows it at once.
            const bool one = runLast_.frame == runFirst_.frame;
            tracker_.frame(runFirst_.frame, runFirst_.time, one ? runFirst_.end : runLast_.time, verdict, infinity, out);
            if (!one) {
                tracker_.frame(runLast_.frame, runLast_.time, runLast_.end, verdict, infinity, out);
            }
        }
        for (int i = 0; i < afterCount_; ++i) {
            const Held& frame = after_[static_cast<size_t>(i)];
            tracker_.frame(frame.frame, frame.time, frame.end, tracker_.judge(frame.value), frame.value, out);
        }
        runStart_ = -1;
        runLength_ = 0;
        afterCount_ = 0;
    }

    const Profile& profile_;
    RuleSettings settings_;
    IntervalTracker tracker_;
    bool nothingBefore_ = true;  // no frame judged yet: the start of the input bounds a run
    int steady_ = 0;             // consecutive frames with finite values up to the last one
    int64_t runStart_ = -1;      // a run of infinite values that may count, waiting for its end
    int64_t runLength_ = 0;
    Held runFirst_{};  // the run's first frame
    Held runLast_{};   // and its last
    std::array<Held, steadyFrames> after_{};  // finite frames after the run, held back
    int afterCount_ = 0;
};

}  // namespace

std::unique_ptr<Rule> makeSliceRule(const Profile& profile) {
    return std::make_unique<SliceRule>(profile);
}

}  // namespace nrvqa
