// The fixed tables of the specified outputs: the console table and the results file. Both show
// the frame and the fifteen specified values in the same order, each with its own header and
// layout; nothing else of a row reaches them.
#pragma once

#include <memory>

#include "sinks/output.h"
#include "sinks/sink.h"

namespace nrvqa {

enum class TableLayout {
    console,      // on standard output, among the command line's messages; left open at the end
    resultsFile,  // the results file, closed at the end
};

// The table's header, then one row per frame, on `out`.
std::unique_ptr<RowSink> makeTableSink(std::shared_ptr<Output> out, TableLayout layout);

}  // namespace nrvqa
