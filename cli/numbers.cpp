/*
 * Turns command-line texts into whole numbers, rates, frame sizes and places, and words the
 * refusal of a bad one. The readers answer nullopt instead of throwing, so the caller decides how
 * to refuse. Sizes and rates are split at their separator and each half goes through a reader that
 * demands the whole text. No state is kept between calls, and the parsing does not depend on the
 * locale.
 */
#include "cli/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace nrvqa {

std::optional<int64_t> readWhole(std::string_view text, int64_t low, int64_t high) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    // from_chars stops at the first character it cannot use, so "12x" fails on stop, while a
    // number too large for int64_t fails on error. It takes a minus but no plus sign: "+5" is
    // refused whatever the range.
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
    // from_chars also reads "inf" and "nan", which isfinite turns away.
    if (text.empty() || error != std::errc{} || stop != end || !std::isfinite(value) || !(value > 0.0)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<double> readRate(std::string_view text) {
    // Without a slash, find gives npos and substr takes the whole text. "30/" leaves an empty
    // denominator, which is refused.
    const size_t slash = text.find('/');
    std::optional<double> rate = readPositiveFinite(text.substr(0, slash));
    if (rate && slash != std::string_view::npos) {
        const std::optional<double> denominator = readPositiveFinite(text.substr(slash + 1));
        rate = denominator ? std::optional(*rate / *denominator) : std::nullopt;
    }
    // The range applies to the quotient, not to its halves: "1/1000" passes as 0.001. A quotient
    // that overflows to infinity or sinks to zero ends here too.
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
    // `high` must fit in uint32_t, or the casts below would cut the value. A second 'x' stays in
    // the height text and makes it fail.
    const std::optional<int64_t> width = readWhole(text.substr(0, cross), 1, high);
    const std::optional<int64_t> height = readWhole(text.substr(cross + 1), 1, high);
    if (!width || !height) {
        return std::nullopt;
    }
    return FrameSize{static_cast<uint32_t>(*width), static_cast<uint32_t>(*height)};
}

std::optional<Place> readPlace(std::string_view text) {
    Place place;
    if (text.size() > 1 && text.back() == 'f') {
        const std::optional<int64_t> frame = readWhole(text.substr(0, text.size() - 1), 0, INT64_MAX / 2);
        if (!frame) {
            return std::nullopt;
        }
        place.frame = *frame;
        return place;
    }
    // Four fields, or a ';' anywhere: a timecode label, checked against the input's own labels.
    const size_t colons = static_cast<size_t>(std::count(text.begin(), text.end(), ':'));
    // Only the kind is set; the caller has to keep the text itself.
    if (text.find(';') != std::string_view::npos || colons == 3) {
        place.kind = Place::Kind::timecode;
        return place;
    }
    if (colons > 2 || text.empty()) {
        return std::nullopt;
    }
    // [[HH:]MM:]SS[.fff], or seconds with an optional "s".
    std::string_view rest = colons == 0 && text.back() == 's' ? text.substr(0, text.size() - 1) : text;
    double seconds = 0.0;
    for (size_t i = 0; i <= colons; ++i) {
        const size_t colon = i < colons ? rest.find(':') : std::string_view::npos;
        const std::string_view field = rest.substr(0, colon);
        double value = 0.0;
        const auto [stop, error] = std::from_chars(field.data(), field.data() + field.size(), value,
                                                   std::chars_format::fixed);
        // Only the last field may have a fraction, and only the first may reach 60: "90:00" is
        // 5400 seconds, "1:75" is refused.
        if (field.empty() || error != std::errc{} || stop != field.data() + field.size() || !std::isfinite(value) ||
            value < 0.0 || (i > 0 && value >= 60.0) || (i < colons && value != std::floor(value))) {
            return std::nullopt;
        }
        // Each further field shifts the sum by 60: "1:02.5" gives 1, then 1 * 60 + 2.5 = 62.5.
        seconds = seconds * 60.0 + value;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    if (!(seconds < 1e15)) {
        return std::nullopt;
    }
    place.kind = Place::Kind::seconds;
    place.seconds = seconds;
    return place;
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
