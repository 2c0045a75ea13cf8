#pragma once

#include <memory>

#include "sinks/output.h"
#include "sinks/sink.h"

namespace nrvqa {

// --events: one JSON object per event and line (events/eventJson.h), in the order the events
// come, each written as it comes. Closes `out` at the end.
std::unique_ptr<RowSink> makeEventsSink(std::shared_ptr<Output> out);

}  // namespace nrvqa
