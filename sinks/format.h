#pragma once

#include <string>

namespace nrvqa {

// printf into a string of whatever length it takes.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace nrvqa
