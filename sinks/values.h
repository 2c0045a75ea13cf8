// How the machine-readable outputs (CSV, JSON Lines, the summary) read and print the values of a
// row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/registry.h"

namespace nrvqa {

// Appends the shortest decimal text that reads back to exactly `value` ("0.68407", "1e-05",
// "-0"); "inf" and "-inf" for the infinities. NaN is the caller's to handle.
void appendNumber(std::string* out, double value);
void appendNumber(std::string* out, int64_t value);

}  // namespace nrvqa
