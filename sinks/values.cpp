/*
 * Formats numbers with std::to_chars, which ignores the locale, and appends them to the caller's
 * string.
 */
#include "sinks/values.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace nrvqa {

void appendNumber(std::string* out, double value) {
    if (std::isinf(value)) {
        *out += value > 0 ? "inf" : "-inf";
        return;
    }
    // The longest result, such as -2.2250738585072014e-308, has 24 characters, so it fits.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    out->append(text, written.ptr);
}

void appendNumber(std::string* out, int64_t value) {
    char text[24];
    const auto written = std::to_chars(text, text + sizeof text, value);
    out->append(text, written.ptr);
}

}  // namespace nrvqa
