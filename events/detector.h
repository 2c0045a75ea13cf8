// Event detection over the row stream: one component that takes the rows in frame order and hands
// out events, each once its interval is complete, in the order of their last frames (then of their
// first frames, then in the order of the kinds).
//
// It keeps a constant amount of state per rule (the flicker rule a window of swings), so it works
// on pipes and on inputs of any length. It judges each frame when the row after it arrives (a scene
// cut needs the activity of the frame after), so an event comes out one row after its interval is
// complete at the earliest; end() judges the last frame and closes the intervals still open.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/row.h"
#include "events/event.h"
#include "events/profile.h"

namespace nrvqa {

class Rule;

class EventDetector {
public:
    using EventHandler = std::function<void(const Event&)>;

    // `fps` (finite, above 0) is the run's rate: the length of one frame where a rule needs it, and
    // the times of rows that carry none.
    EventDetector(const Profile& profile, double fps, EventHandler handler);
    ~EventDetector();
    EventDetector(const EventDetector&) = delete;
    EventDetector& operator=(const EventDetector&) = delete;

    // The next row, in frame order.
    void row(const Row& row);
    // After the last row: judges it and emits the intervals still open.
    void end();
    // An event found outside the rows, emitted in order with the others (at the end at the latest).
    void add(const Event& event) { pending_.push_back(event); }

    // The first frames of intervals that are open or complete but not yet reported (the report
    // keeps a thumbnail of them until their event comes), in no particular order.
    std::vector<int64_t> candidateStarts() const;
    // How many frames before the newest row a candidate may start at most, for a caller that keeps
    // recent frames: the detector's delay plus the flicker window.
    int64_t lookBackFrames() const;
    // Whether the newest row given may become the first frame of an interval: the frames worth
    // keeping a thumbnail of. False for nearly every frame of clean footage, and for the frames
    // inside an impairment that is already open.
    bool newestMayOpen() const;

private:
    void judge(const Row& row, double activityAfter);
    void release(int64_t horizon);

    Profile profile_;
    double fps_;
    EventHandler handler_;
    std::vector<std::unique_ptr<Rule>> rules_;
    bool reportCuts_;
    bool haveHeld_ = false;  // a row waits for the one after it
    Row held_{};
    bool first_ = true;      // the next row judged is the first of the run
    double activityBefore_ = 0.0;
    std::vector<Event> pending_;  // complete events that may still have others ending before them
};

}  // namespace nrvqa
