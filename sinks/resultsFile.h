#pragma once

#include <cstdio>
#include <memory>

#include "sinks/sink.h"

namespace nrvqa {

// The results file: its header, then one row per frame in the file layout. Takes over `file`
// and closes it at the end.
std::unique_ptr<RowSink> makeResultsFileSink(FILE* file);

}  // namespace nrvqa
