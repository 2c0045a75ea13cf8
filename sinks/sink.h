// Row sinks: where the rows go. One small interface; each output (console table, results file,
// CSV, JSON Lines, events, report) is one implementation in its own file.
#pragma once

#include <string>

#include "engine/row.h"
#include "engine/engine.h"
#include "events/event.h"

namespace nrvqa {

class EventDetector;

// What the outputs may tell about the run before its first row.
struct RunInfo {
    SourceInfo source;
    EngineOptions options;
};

class RowSink {
public:
    virtual ~RowSink() = default;
    // Before the first row.
    virtual bool begin(const RunInfo& info) {
        (void)info;
        return true;
    }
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
    // After the last row, whatever ended the run; also closes the output.
    virtual bool end(const RunOutcome& outcome) {
        (void)outcome;
        return true;
    }
    // What went wrong, after a false result: "results file metricsResultsCSV.txt: No space left on device".
    virtual std::string error() const { return {}; }
};

}  // namespace nrvqa
