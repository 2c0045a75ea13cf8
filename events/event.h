// An event: an interval of frames where one impairment was found, as the event rules of the
// active profile judge it.
#pragma once

#include <cstdint>
#include <string>

namespace nrvqa {

enum class Severity { warning, error };

struct Event {
    std::string kind;            // "freeze", "black", "blocking", ...
    int64_t startFrame = 0;      // first frame of the interval
    int64_t endFrame = 0;        // last frame of the interval, inclusive
    double startSeconds = 0.0;   // startFrame / fps
    double endSeconds = 0.0;     // (endFrame + 1) / fps: the end of the last frame
    Severity severity = Severity::warning;
    double peak = 0.0;           // the most telling value of the indicator over the interval
};

inline const char* severityName(Severity severity) { return severity == Severity::error ? "error" : "warning"; }

}  // namespace nrvqa
