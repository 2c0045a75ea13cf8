#pragma once

#include <cstdio>
#include <memory>

#include "sinks/sink.h"

namespace nrvqa {

// The console table: its header, then one row per frame in the console layout.
std::unique_ptr<RowSink> makeConsoleSink(FILE* out);

}  // namespace nrvqa
