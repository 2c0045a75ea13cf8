#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "sinks/sink.h"

namespace nrvqa {

// The events file (--events PATH): one JSON object per event and line, in the order the events
// come, each flushed as it is written. Writes to `file`, named `name` in messages; closes it at the
// end when `owned` (not for standard output).
std::unique_ptr<RowSink> makeEventsSink(FILE* file, std::string name, bool owned);

}  // namespace nrvqa
