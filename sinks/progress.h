#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sinks/sink.h"

namespace nrvqa {

// The progress line on standard error (`fd`): frames done, of the total when the input or the
// request tells it (a container's stated frame count, or its stated duration against the rows'
// times), frames per second, the speed against real time for timed input, the time elapsed and,
// with a total, the share done and the time left. Redrawn in place (a carriage return, the line,
// blanks over what is left of the one before) at most ten times a second and erased at the end.
// A failing write only ends the line: progress never stops a run.
std::unique_ptr<RowSink> makeProgressSink(int fd);

// How far a run is: `done` frames after `seconds` of the run, covering `media` seconds of the
// input; the total as frames or as seconds of the input, when known.
struct Progress {
    int64_t done = 0;
    double seconds = 0.0;
    std::optional<double> media;         // seconds of the input covered, for timed input
    std::optional<int64_t> totalFrames;
    std::optional<double> totalSeconds;  // when only the duration is known
};
std::string progressLine(const Progress& progress);

}  // namespace nrvqa
