/*
 * Turns rows into ordered events by holding one row back until its successor arrives. Each judged
 * row goes to the rules, which append finished intervals to a shared pending list; release() then
 * hands out those that nothing still open can precede. Calls must come as row() in frame order,
 * then end(), which flushes both the held row and the list.
 */
#include "events/detector.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "events/rules.h"

namespace nrvqa {

namespace {

// A kind that kindByName() does not know ranks as a scene cut here, so the comparison still gives
// a consistent order.
bool endsBefore(const Event& a, const Event& b) {
    if (a.endFrame != b.endFrame) {
        return a.endFrame < b.endFrame;
    }
    if (a.startFrame != b.startFrame) {
        return a.startFrame < b.startFrame;
    }
    return kindByName(a.kind).value_or(EventKind::sceneCut) < kindByName(b.kind).value_or(EventKind::sceneCut);
}

}  // namespace

// Turning off the report of cuts silences just their events: judge() still finds cuts and passes
// them to the rules as afterCut.
EventDetector::EventDetector(const Profile& profile, double fps, EventHandler handler)
    : profile_(profile),
      fps_(fps),
      handler_(std::move(handler)),
      reportCuts_(profile.rule(EventKind::sceneCut).enabled && profile.rule(EventKind::sceneCut).report) {
    assert(std::isfinite(fps) && fps > 0.0);
    rules_.push_back(makeFreezeRule(profile_, fps_));
    rules_.push_back(makeBlackRule(profile_, fps_));
    for (EventKind kind : {EventKind::letterbox, EventKind::pillarbox, EventKind::blocking, EventKind::blockLoss,
                           EventKind::blur, EventKind::noise, EventKind::dark, EventKind::bright,
                           EventKind::lowContrast, EventKind::interlace}) {
        rules_.push_back(makeLevelRule(kind, profile_));
    }
    rules_.push_back(makeFlickerRule(profile_, fps_));
    rules_.push_back(makeSliceRule(profile_));
    rules_.push_back(makeDamagedRule(profile_));
    rules_.push_back(makeGapRule(profile_));
}

// Defined here, where Rule is a complete type, because the header only declares it and unique_ptr
// must be able to delete it.
EventDetector::~EventDetector() = default;

void EventDetector::row(const Row& row) {
    if (haveHeld_) {
        // Must run before held_ is overwritten: the new row supplies the activity after the held
        // frame.
        judge(held_, row[Metric::temporalActivity]);
    }
    held_ = row;
    // Written as a negation so that NaN times are replaced too. At 25 fps, frame 10 gets 0.4 to
    // 0.44 seconds.
    if (!(held_.end > held_.time)) {
        // A row without its times: timed by the rate.
        held_.time = static_cast<double>(row.frame) / fps_;
        held_.end = static_cast<double>(row.frame + 1) / fps_;
    }
    haveHeld_ = true;
}

void EventDetector::end() {
    if (haveHeld_) {
        // No row follows the last one, so its activity after is NaN.
        judge(held_, std::numeric_limits<double>::quiet_NaN());
        haveHeld_ = false;
    }
    for (const auto& rule : rules_) {
        rule->finish(pending_);
    }
    release(std::numeric_limits<int64_t>::max());
}

void EventDetector::judge(const Row& row, double activityAfter) {
    FrameFacts facts;
    facts.row = &row;
    facts.first = first_;
    facts.afterCut = !first_ && SceneCutJudge(profile_.rule(EventKind::sceneCut))
                                    .isCut(activityBefore_, row[Metric::temporalActivity], activityAfter);
    if (facts.afterCut && reportCuts_) {
        pending_.push_back(makeEvent(EventKind::sceneCut, row.frame, row.frame, row.time, row.end,
                                     row[Metric::temporalActivity], false));
    }
    for (const auto& rule : rules_) {
        rule->judge(facts, pending_);
    }
    // Every event still to come ends at this frame or later, or at an open interval's last frame.
    int64_t horizon = row.frame;
    // An open interval may yet yield an event that ends before this frame, so the earliest pending
    // end limits what can go out.
    for (const auto& rule : rules_) {
        horizon = std::min(horizon, rule->pendingEnd());
    }
    release(horizon);
    // The first frame has no predecessor to differ from, so its temporal activity is not passed on
    // as a real value.
    activityBefore_ = first_ ? std::numeric_limits<double>::quiet_NaN() : row[Metric::temporalActivity];
    first_ = false;
}

// Sorts the pending events and emits those that end strictly before the horizon. With ends 16, 23
// and 23 and a horizon of 23, only the first goes out, since another event ending at 23 with an
// earlier start may still come. Events are erased after the handler calls, so candidateStarts()
// still lists them during a call.
void EventDetector::release(int64_t horizon) {
    if (pending_.empty()) {
        return;
    }
    std::stable_sort(pending_.begin(), pending_.end(), endsBefore);
    size_t count = 0;
    while (count < pending_.size() && pending_[count].endFrame < horizon) {
        ++count;
    }
    for (size_t i = 0; i < count; ++i) {
        handler_(pending_[i]);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
}

std::vector<int64_t> EventDetector::candidateStarts() const {
    std::vector<int64_t> starts;
    for (const auto& rule : rules_) {
        if (rule->candidateStart() >= 0) {
            starts.push_back(rule->candidateStart());
        }
    }
    // Complete events still held back until the other rules' earlier ones come.
    for (const Event& event : pending_) {
        starts.push_back(event.startFrame);
    }
    return starts;
}

bool EventDetector::newestMayOpen() const {
    if (!haveHeld_) {
        return false;
    }
    // The newest row is the next one judged: the rules' state now is the one it will meet.
    FrameFacts facts;
    facts.row = &held_;
    facts.first = first_;
    // afterCut is not set here, because judging a cut needs the row that has not arrived yet.
    for (const auto& rule : rules_) {
        if (rule->mayOpen(facts)) {
            return true;
        }
    }
    return false;
}

int64_t EventDetector::lookBackFrames() const {
    const double window = profile_.rule(EventKind::flicker).windowSeconds * fps_;
    // A one-second window at 25 fps gives 27 frames; a fractional window is rounded up.
    return 2 + static_cast<int64_t>(std::ceil(window));
}

}  // namespace nrvqa
