#include "cli/numbers.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace nrvqa {

std::optional<int64_t> readWhole(std::string_view text, int64_t low, int64_t high) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    if (text.empty() || error != std::errc{} || stop != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

namespace {

std::optional<double> readPositiveFinite(std::string_view text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (text.empty() || error != std::errc{} || stop != end || !std::isfinite(value) || !(value > 0.0)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<double> readRate(std::string_view text) {
    const size_t slash = text.find('/');
    std::optional<double> rate = readPositiveFinite(text.substr(0, slash));
    if (rate && slash != std::string_view::npos) {
        const std::optional<double> denominator = readPositiveFinite(text.substr(slash + 1));
        rate = denominator ? std::optional(*rate / *denominator) : std::nullopt;
    }
    if (!rate || !(*rate >= lowestRate && *rate <= highestRate)) {
        return std::nullopt;
    }
    return rate;
}

std::optional<FrameSize> readFrameSize(std::string_view text, int64_t high) {
    const size_t cross = text.find('x');
    if (cross == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<int64_t> width = readWhole(text.substr(0, cross), 1, high);
    const std::optional<int64_t> height = readWhole(text.substr(cross + 1), 1, high);
    if (!width || !height) {
        return std::nullopt;
    }
    return FrameSize{static_cast<uint32_t>(*width), static_cast<uint32_t>(*height)};
}

std::string refusal(std::string_view what, std::string_view text, std::string_view rule) {
    std::string line = "invalid ";
    line += what;
    line += " \"";
    line += text;
    line += "\": ";
    line += rule;
    return line;
}

}  // namespace nrvqa
