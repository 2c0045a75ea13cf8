// The event rules in front of the outputs: the engine's rows pass through the detector on their
// way to the fan-out, and the events it finds follow the rows to every sink.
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

    // The most severe event found, if any.
    std::optional<Severity> worst() const { return worst_; }

private:
    RowSink& sinks_;
    EventDetector detector_;
    bool fine_ = true;  // every sink took every event
    std::optional<Severity> worst_;
};

}  // namespace nrvqa
