// The event stage: the engine's rows pass through the run's one event detector on their way to
// the sinks, and the events it finds follow the rows to every sink. The sinks see the detector
// itself too (RowSink::watchEvents), so that nothing judges the rows a second time.
//
//   engine -> EventStage -> sinks (a Fanout) -> results file, console, CSV, JSON Lines, events, report, ...
#pragma once

#include <optional>

#include "engine/engine.h"
#include "events/detector.h"
#include "sinks/sink.h"

namespace nrvqa {

class EventStage final : public RowConsumer {
public:
    EventStage(const Profile& profile, double fps, RowSink& sinks);

    // Judges the row (which hands the sinks the events it completes, after the row of their last
    // frame), then passes it on to the sinks.
    bool row(const Row& row, const LumaView& luma) override;
    // After the run, before the sinks end: the events still open.
    void finish();

    const EventDetector& detector() const { return detector_; }
    // The most severe event found, if any.
    std::optional<Severity> worst() const { return worst_; }

private:
    RowSink& sinks_;
    EventDetector detector_;
    bool fine_ = true;  // every sink took every event
    std::optional<Severity> worst_;
};

}  // namespace nrvqa
