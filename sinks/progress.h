#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sinks/sink.h"

namespace nrvqa {

// The progress line on standard error (`fd`): frames done of the total (or of unknown), frames
// per second, time elapsed and, with a known total, the time left. Redrawn in place (a carriage
// return, the line, blanks over what is left of the one before) at most ten times a second and
// erased at the end. A failing write only ends the line: progress never stops a run.
std::unique_ptr<RowSink> makeProgressSink(int fd);

// The line for `done` frames of `total` after `seconds`.
std::string progressLine(int64_t done, std::optional<int64_t> total, double seconds);

}  // namespace nrvqa
