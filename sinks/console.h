#pragma once

#include <memory>

#include "sinks/output.h"
#include "sinks/sink.h"

namespace nrvqa {

// The console table: its header, then one row per frame in the console layout, on `out`
// (standard output), which the command line also writes its messages to.
std::unique_ptr<RowSink> makeConsoleSink(std::shared_ptr<Output> out);

}  // namespace nrvqa
