// The event stage: the engine's rows pass through the run's one event detector on their way to
// the sinks, and the events it finds follow the rows to every sink. The sinks see the detector
// itself too (RowsAndEvents::watchEvents), so that nothing judges the rows a second time.
//
//   engine -> EventStage -> sinks (a Fanout) -> results file, console, CSV, JSON Lines, events, report, ...
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "events/detector.h"

namespace nrvqa {

// What the event stage hands the rows and events to: the sinks (sinks/sink.h), in a fan-out.
class RowsAndEvents {
public:
    virtual ~RowsAndEvents() = default;
    // The run's event rules, before the first row, when the run judges events: for a sink that
    // needs to know which frames may begin an event before it comes (the report's thumbnails).
    virtual void watchEvents(const EventDetector& detector) { (void)detector; }
    // One row, in frame order, with the frame's luma plane (valid during the call only). False:
    // the output failed (error() says why) and the run stops.
    virtual bool row(const Row& row, const LumaView& luma) = 0;
    // An event, once its interval is complete (after the row of its last frame, or at the end).
    virtual bool event(const Event& event) {
        (void)event;
        return true;
    }
};

class EventStage final : public RowConsumer {
public:
    EventStage(const Profile& profile, double fps, RowsAndEvents& sinks);

    // Judges the row (which hands the sinks the events it completes, after the row of their last
    // frame), then passes it on to the sinks.
    bool row(const Row& row, const LumaView& luma) override;
    // An event found outside the rows (a truncated input), handed on in order with the others.
    void add(const Event& event) { detector_.add(event); }
    // After the run, before the sinks end: the events still open.
    void finish();

    const EventDetector& detector() const { return detector_; }
    // The most severe event found, if any.
    std::optional<Severity> worst() const { return worst_; }
    // The kinds of the events found, each once, in the order first found.
    const std::vector<std::string>& kinds() const { return kinds_; }

private:
    RowsAndEvents& sinks_;
    EventDetector detector_;
    bool fine_ = true;  // every sink took every event
    std::optional<Severity> worst_;
    std::vector<std::string> kinds_;
};

}  // namespace nrvqa
