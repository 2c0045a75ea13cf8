// The fan-out of a run's rows and events to its sinks, in the order they were added. It is itself
// a sink, so that whatever produces events (a detector fed the rows) can be put in front of it:
//
//   engine -> detector (RowConsumer) -> Fanout -> results file, console, CSV, JSON Lines, ...
//
// and, as a RowConsumer, it can take the engine's rows directly.
#pragma once

#include <memory>
#include <vector>

#include "engine/engine.h"
#include "sinks/sink.h"

namespace nrvqa {

class Fanout final : public RowConsumer, public RowSink {
public:
    void add(std::shared_ptr<RowSink> sink);

    // Each call reaches every sink that has not failed. False when one fails: the run stops
    // after this row.
    bool begin(const RunInfo& info) override;
    void watchEvents(const EventDetector& detector) override;
    bool row(const Row& row, const LumaView& luma) override;
    bool event(const Event& event) override;
    // Reaches every sink, failed or not, so that each closes its output.
    bool end(const RunOutcome& outcome) override;

    // The first failure's error().
    std::string error() const override;

private:
    struct Entry {
        std::shared_ptr<RowSink> sink;
        bool failed = false;
    };
    template <typename Call>
    bool each(Call call);

    std::vector<Entry> sinks_;
};

}  // namespace nrvqa
