// Row sinks: where the rows go. One small interface; each output (console table, results file,
// CSV, JSON Lines, events, report) is one implementation in its own file.
#pragma once

#include <string>

#include "engine/engine.h"
#include "engine/row.h"
#include "events/event.h"
#include "events/stage.h"

namespace nrvqa {

// What the outputs may tell about the run before its first row.
struct RunInfo {
    SourceInfo source;
    EngineOptions options;
};

// Rows and events as the event stage hands them on (events/stage.h), with the run's beginning
// and end around them.
class RowSink : public RowsAndEvents {
public:
    // Before the first row.
    virtual bool begin(const RunInfo& info) {
        (void)info;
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
