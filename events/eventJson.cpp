/*
 * Writes an event as one JSON object and reads it back. The writer builds the text by hand, which
 * fixes the order of the keys and the form of the numbers, while the reader works on an already
 * parsed object and refuses it as a whole if a needed field is unusable. appendNumber() and
 * readNumber() mirror each other and must change together.
 */
#include "events/eventJson.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace nrvqa {

namespace {

// JSON has no literal for NaN or infinity, so these become null and strings.
void appendNumber(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "null";
    } else if (std::isinf(value)) {
        out += value > 0 ? "\"inf\"" : "\"-inf\"";
    } else {
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        // to_chars writes no terminating zero, so the end pointer sets the length. A value of 1.0
        // comes out as 1.
        out.append(buffer, result.ptr);
    }
}

void appendInteger(std::string& out, int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// An empty result means the value has no valid form, which differs from null, read as NaN.
std::optional<double> readNumber(const nlohmann::json& value) {
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_null()) {
        return std::nan("");
    }
    if (value == "inf") {
        return INFINITY;
    }
    if (value == "-inf") {
        return -INFINITY;
    }
    return std::nullopt;
}

}  // namespace

std::string eventJson(const Event& event, const Timecode* timecode) {
    std::string out = "{\"type\":\"event\",\"kind\":";
    // The library's dump adds the quotes and escapes special characters in the kind.
    out += nlohmann::json(event.kind).dump();
    out += ",\"start_frame\":";
    appendInteger(out, event.startFrame);
    out += ",\"end_frame\":";
    appendInteger(out, event.endFrame);
    out += ",\"start_s\":";
    appendNumber(out, event.startSeconds);
    out += ",\"end_s\":";
    appendNumber(out, event.endSeconds);
    if (timecode != nullptr) {
        out += ",\"start_tc\":\"" + timecode->at(event.startSeconds) + "\",\"end_tc\":\"" +
               timecode->at(event.endSeconds) + "\"";
    }
    out += ",\"severity\":\"";
    out += severityName(event.severity);
    out += "\",\"peak\":";
    appendNumber(out, event.peak);
    out += '}';
    return out;
}

std::optional<Event> eventFromJson(const nlohmann::json& object) {
    if (!object.is_object() || object.value("type", "") != "event") {
        return std::nullopt;
    }
    Event event;
    const auto kind = object.find("kind");
    const auto startFrame = object.find("start_frame");
    const auto endFrame = object.find("end_frame");
    const auto severity = object.find("severity");
    // The frame numbers must be JSON integers: 16 is accepted, 16.0 is not. The kind may be any
    // string, known to the rules or not.
    if (kind == object.end() || !kind->is_string() || startFrame == object.end() ||
        !startFrame->is_number_integer() || endFrame == object.end() || !endFrame->is_number_integer() ||
        severity == object.end() || (*severity != "warning" && *severity != "error")) {
        return std::nullopt;
    }
    event.kind = kind->get<std::string>();
    event.startFrame = startFrame->get<int64_t>();
    event.endFrame = endFrame->get<int64_t>();
    event.severity = *severity == "error" ? Severity::error : Severity::warning;
    // A missing key defaults to null and so reads as NaN, while a string such as "abc" makes the
    // whole object fail. Timecode fields are ignored, as the seconds carry the same times.
    const std::optional<double> startSeconds = readNumber(object.value("start_s", nlohmann::json()));
    const std::optional<double> endSeconds = readNumber(object.value("end_s", nlohmann::json()));
    const std::optional<double> peak = readNumber(object.value("peak", nlohmann::json()));
    if (!startSeconds || !endSeconds || !peak) {
        return std::nullopt;
    }
    event.startSeconds = *startSeconds;
    event.endSeconds = *endSeconds;
    event.peak = *peak;
    return event;
}

}  // namespace nrvqa
