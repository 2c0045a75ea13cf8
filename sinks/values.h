// How the machine-readable outputs (CSV, JSON Lines, the summary) read and print the values of a
// row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/registry.h"

namespace nrvqa {

// Which values of a metric do not exist: NaN never does; -1 marks "no value" for flickering
// (the rows between two reports) and for block loss (frames smaller than 256 x 256).
struct Presence {
    bool minusOneAbsent = false;
    bool present(double value) const { return value == value && !(minusOneAbsent && value == -1.0); }
};

// One per metric of the registry, in row order.
std::vector<Presence> metricPresence();

// Appends the shortest decimal text that reads back to exactly `value` ("0.68407", "1e-05",
// "-0"); "inf" and "-inf" for the infinities. NaN is the caller's to handle.
void appendNumber(std::string* out, double value);
void appendNumber(std::string* out, int64_t value);

// A row's time: frame / fps, in seconds.
inline double frameTime(int64_t frame, double fps) { return static_cast<double>(frame) / fps; }

}  // namespace nrvqa
