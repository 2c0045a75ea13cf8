/*
 * Turns a stream of per-frame verdicts into events. A value is first judged against the
 * thresholds, then the frame opens, extends or closes the current interval, and closing either
 * drops the interval or appends an event to the caller's vector. Frames must arrive in time order,
 * because gaps are measured from the end of the last impaired or held frame. An interval still
 * open after the last frame reaches the output only through finish.
 */
#include <cmath>

#include "events/rules.h"

namespace nrvqa {

namespace {

bool beyond(double value, double limit, Direction direction) {
    return direction == Direction::above ? value >= limit : value <= limit;
}

}  // namespace

Event makeEvent(EventKind kind, int64_t start, int64_t end, double begin, double finish, double peak, bool error) {
    Event event;
    event.kind = kindName(kind);
    event.startFrame = start;
    event.endFrame = end;
    event.startSeconds = begin;
    event.endSeconds = finish;
    event.severity = error ? Severity::error : Severity::warning;
    event.peak = peak;
    return event;
}

IntervalTracker::IntervalTracker(EventKind kind, const RuleSettings& settings, Direction direction)
    : kind_(kind), settings_(settings), direction_(direction) {}

Verdict IntervalTracker::judge(double value) const {
    if (std::isnan(value)) {
        return Verdict::clear;
    }
    if (beyond(value, settings_.threshold, direction_)) {
        return Verdict::impaired;
    }
    // Held frames extend an open interval but cannot start one: with direction above, threshold 10
    // and release 8, a value of 9 is held.
    return beyond(value, settings_.release, direction_) ? Verdict::held : Verdict::clear;
}

void IntervalTracker::take(double value) {
    if (direction_ == Direction::above ? value > peak_ : value < peak_) {
        peak_ = value;
    }
}

void IntervalTracker::frame(int64_t frame, double begin, double end, Verdict verdict, double value,
                            std::vector<Event>& out) {
    // Time without frames (or without the part of a frame that counts) interrupts as clear frames do.
    if (open_ && verdict != Verdict::clear && begin - lastEnd_ > settings_.gapSeconds + secondsSlack) {
        close(out);
    }
    if (!open_) {
        if (verdict == Verdict::impaired) {
            open_ = true;
            start_ = frame;
            begin_ = begin;
            last_ = frame;
            lastEnd_ = end;
            peak_ = value;
        }
        return;
    }
    if (verdict != Verdict::clear) {
        last_ = frame;
        lastEnd_ = end;
        take(value);
    } else if (end - lastEnd_ > settings_.gapSeconds + secondsSlack) {
        // The event still ends at lastEnd_, so the clear frames that led here do not lengthen it.
        close(out);
    }
}

void IntervalTracker::impairedSince(int64_t start, double begin, int64_t frame, double end, double value) {
    if (!open_) {
        open_ = true;
        start_ = start;
        begin_ = begin;
        last_ = frame;
        lastEnd_ = end;
        peak_ = value;
        return;
    }
    // A frame at or before last_ only updates the peak, so the interval's end never moves back.
    if (frame > last_) {
        last_ = frame;
        lastEnd_ = end;
    }
    take(value);
}

void IntervalTracker::finish(std::vector<Event>& out) {
    if (open_) {
        close(out);
    }
}

void IntervalTracker::close(std::vector<Event>& out) {
    open_ = false;
    const double seconds = lastEnd_ - begin_;
    // The relative slack keeps an interval whose length falls just under minSeconds through
    // rounding.
    if (seconds * (1.0 + secondsSlack) < settings_.minSeconds) {
        return;
    }
    const bool error = beyond(peak_, settings_.errorThreshold, direction_) ||
                       seconds * (1.0 + secondsSlack) >= settings_.errorSeconds;
    out.push_back(makeEvent(kind_, start_, last_, begin_, lastEnd_, peak_, error));
}

}  // namespace nrvqa
