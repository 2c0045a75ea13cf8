#pragma once

#include <memory>

#include "sinks/output.h"
#include "sinks/sink.h"

namespace nrvqa {

// RFC 4180 CSV: the header "frame,time_s," and the column names of the registry, then one line
// per frame. Values in their shortest round-trip form; an empty cell where a value does not
// exist (sinks/values.h); infinity as inf. Lines end with a line feed alone, which RFC 4180
// readers accept. Closes `out` at the end.
std::unique_ptr<RowSink> makeCsvSink(std::shared_ptr<Output> out);

}  // namespace nrvqa
