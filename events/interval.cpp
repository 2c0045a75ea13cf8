#include <cmath>

#include "events/rules.h"

namespace nrvqa {

namespace {

// Durations in the profile are seconds; the rules count frames. A small allowance keeps a
// duration that is a whole number of frames from missing by a rounding error (0.2 s at 25 fps is
// 5 frames, though 0.2 * 25 comes out as 5.000000000000001 or 4.999999999999999).
constexpr double frameSlack = 1e-9;

bool beyond(double value, double limit, Direction direction) {
    return direction == Direction::above ? value >= limit : value <= limit;
}

}  // namespace

Event makeEvent(EventKind kind, int64_t start, int64_t end, double peak, bool error, double fps) {
    Event event;
    event.kind = kindName(kind);
    event.startFrame = start;
    event.endFrame = end;
    event.startSeconds = static_cast<double>(start) / fps;
    event.endSeconds = static_cast<double>(end + 1) / fps;
    event.severity = error ? Severity::error : Severity::warning;
    event.peak = peak;
    return event;
}

IntervalTracker::IntervalTracker(EventKind kind, const RuleSettings& settings, Direction direction, double fps)
    : kind_(kind),
      settings_(settings),
      direction_(direction),
      fps_(fps),
      gapFrames_(static_cast<int64_t>(std::floor(settings.gapSeconds * fps + frameSlack))) {}

Verdict IntervalTracker::judge(double value) const {
    if (std::isnan(value)) {
        return Verdict::clear;
    }
    if (beyond(value, settings_.threshold, direction_)) {
        return Verdict::impaired;
    }
    return beyond(value, settings_.release, direction_) ? Verdict::held : Verdict::clear;
}

void IntervalTracker::take(double value) {
    if (direction_ == Direction::above ? value > peak_ : value < peak_) {
        peak_ = value;
    }
}

void IntervalTracker::frame(int64_t frame, Verdict verdict, double value, std::vector<Event>& out) {
    if (!open_) {
        if (verdict == Verdict::impaired) {
            open_ = true;
            start_ = frame;
            last_ = frame;
            peak_ = value;
        }
        return;
    }
    if (verdict != Verdict::clear) {
        last_ = frame;
        take(value);
    } else if (frame - last_ > gapFrames_) {
        close(out);
    }
}

void IntervalTracker::impairedSince(int64_t start, int64_t frame, double value) {
    if (!open_) {
        open_ = true;
        start_ = start;
        last_ = frame;
        peak_ = value;
        return;
    }
    if (frame > last_) {
        last_ = frame;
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
    const double seconds = static_cast<double>(last_ - start_ + 1) / fps_;
    if (seconds * (1.0 + frameSlack) < settings_.minSeconds) {
        return;
    }
    const bool error = beyond(peak_, settings_.errorThreshold, direction_) ||
                       seconds * (1.0 + frameSlack) >= settings_.errorSeconds;
    out.push_back(makeEvent(kind_, start_, last_, peak_, error, fps_));
}

}  // namespace nrvqa
