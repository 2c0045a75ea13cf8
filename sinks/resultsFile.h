#pragma once

#include <memory>

#include "sinks/output.h"
#include "sinks/sink.h"

namespace nrvqa {

// The results file: its header, then one row per frame in the file layout. Closes `out` at the
// end.
std::unique_ptr<RowSink> makeResultsFileSink(std::shared_ptr<Output> out);

}  // namespace nrvqa
