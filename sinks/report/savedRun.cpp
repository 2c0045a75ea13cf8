// The report of a saved run, from its JSON Lines.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/registry.h"
#include "events/detector.h"
#include "events/eventJson.h"
#include "sinks/report/report.h"
#include "sinks/report/builder.h"

namespace nrvqa {

namespace {

// A value of a row object: a number, null for none, "inf" / "-inf" for infinities; missing
// columns have no value either.
double cell(const nlohmann::json& row, const char* column) {
    const auto it = row.find(column);
    if (it == row.end() || it->is_null()) {
        return std::nan("");
    }
    if (it->is_number()) {
        return it->get<double>();
    }
    if (*it == "inf") {
        return INFINITY;
    }
    if (*it == "-inf") {
        return -INFINITY;
    }
    return std::nan("");
}

// The row a saved row object stands for, to find events again: each column read by its name.
// Cells without a value take the values the engine gives such frames: NaN, or the metric's own
// mark of no value (-1 for block loss and flickering); flags are 1 or 0.
Row savedRow(int64_t frame, const nlohmann::json& object) {
    Row row;
    row.frame = frame;
    row.time = cell(object, "time_s");
    for (const MetricDescriptor& metric : metricRegistry()) {
        double value = cell(object, metric.column);
        if (metric.isFlag) {
            value = value == 1.0 ? 1.0 : 0.0;
        } else if (std::isnan(value) && !std::isnan(metric.noValue)) {
            value = metric.noValue;
        }
        row[metric.metric] = value;
    }
    return row;
}

// What a saved stream may hold; a line beyond it is refused with its number and why.
//
// A line holds at most longestLine bytes: rows and events take well under 1 KB. The summary line,
// which the report does not read, lists every run of frozen and of black frames and so grows with
// the run: it is passed over whatever its length.
constexpr size_t longestLine = size_t{1} << 20;
// Frame numbers are whole numbers from 0 to 2^53 - 1, the largest the page's numbers hold exactly
// with the one after it, and increase from row to row. Rows may skip frames (a stream filtered by
// a query, or the runs of parts of an input put together): the charts leave the frames out, and
// the event rules take the rows as they come, the frames skipped costing nothing.
constexpr int64_t largestFrame = (int64_t{1} << 53) - 1;
// The frame rate the first row above frame 0 tells by its time: from one frame in 11.6 days to a
// billion frames per second. Past that, the profile's durations in frames and the times of the
// page lose their meaning.
constexpr double lowestRate = 1e-6;
constexpr double highestRate = 1e9;

// The next line of `in`, without its end, in `line`: false at the end of the input. Of a line
// longer than longestLine only the first longestLine + 1 bytes are kept, the rest is read and
// dropped.
bool nextLine(std::streambuf& in, std::string& line) {
    line.clear();
    for (int c = in.sbumpc(); c != std::char_traits<char>::eof(); c = in.sbumpc()) {
        if (c == '\n') {
            return true;
        }
        if (line.size() <= longestLine) {
            line.push_back(static_cast<char>(c));
        }
    }
    return !line.empty();
}

// Whether the line begins as the summary object of a --json stream: {"type":"summary", ...
bool isSummaryLine(std::string_view line) {
    auto skip = [&](std::string_view text) {
        line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t\r")));
        if (line.substr(0, text.size()) != text) {
            return false;
        }
        line.remove_prefix(text.size());
        return true;
    };
    return skip("{") && skip("\"type\"") && skip(":") && skip("\"summary\"");
}

// A value as the refusal quotes it: short enough for one line.
std::string quoted(const nlohmann::json& value) {
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return text.size() <= 40 ? text : text.substr(0, 37) + "...";
}

std::string rateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", rate);
    return text;
}

}  // namespace

bool reportFromJsonLines(std::istream& in, const std::string& name, const Profile& profile, std::string* html,
                         std::string* error) {
    // Rows wait here until the frame rate is known: the second row tells it, from its time.
    std::vector<Row> waiting;
    std::optional<double> fps;
    std::unique_ptr<ReportBuilder> builder;
    std::unique_ptr<EventDetector> detector;
    std::vector<Event> saved;     // the events of the stream
    std::vector<Event> detected;  // the events its rows give
    std::optional<nlohmann::json> summary;  // the stream's summary object: the input, what reading found
    std::optional<Row> held;      // a row waits for the next one, which tells when it ends
    int64_t rows = 0;
    int64_t firstFrame = 0;
    int64_t lastFrame = 0;
    auto start = [&](double rate) {
        builder = std::make_unique<ReportBuilder>(
            name, std::vector<std::pair<std::string, std::string>>{{"input", name}, {"frame rate", rateText(rate) + " frames per second"}},
            rate, &profile);
        detector = std::make_unique<EventDetector>(profile, rate, [&](const Event& event) { detected.push_back(event); });
        for (const Row& row : waiting) {
            builder->values(row);
            detector->row(row);
        }
        waiting.clear();
    };
    auto take = [&](const Row& row) {
        if (builder == nullptr) {
            waiting.push_back(row);
            if (fps) {
                start(*fps);
            }
        } else {
            builder->values(row);
            detector->row(row);
        }
    };
    // A row ends where the next frame's begins; the last one by the rate.
    auto next = [&](const Row* row) {
        if (held) {
            const double rate = fps.value_or(25.0);
            if (std::isnan(held->time)) {
                held->time = static_cast<double>(held->frame) / rate;  // a row without a time
            }
            const bool follows = row != nullptr && row->frame == held->frame + 1 && row->time > held->time;
            held->end = follows ? row->time : held->time + 1.0 / rate;
            take(*held);
        }
        held.reset();
        if (row != nullptr) {
            held = *row;
        }
    };

    std::string line;
    int64_t lineNumber = 0;
    auto refuse = [&](const std::string& why) {
        *error = name + ":" + std::to_string(lineNumber) + ": " + why;
        return false;
    };
    while (nextLine(*in.rdbuf(), line)) {
        ++lineNumber;
        // The summary lists every frozen and black run, so it may be long; no row or event is.
        if (line.size() > longestLine && !isSummaryLine(line)) {
            return refuse("longer than " + std::to_string(longestLine) + " bytes, which no row or event takes");
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if ((object.is_discarded() || !object.is_object()) && line.size() > longestLine) {
            continue;  // a long summary the report can do without
        }
        if (object.is_discarded() || !object.is_object()) {
            return refuse("not a JSON object");
        }
        // Rows are {"type":"frame",...} in the --json stream; other streams may leave the type out.
        const auto type = object.find("type");
        if (type != object.end() && !type->is_string()) {
            return refuse("its type is " + quoted(*type) + ", not a string");
        }
        if (type != object.end() && *type == "event") {
            const std::optional<Event> event = eventFromJson(object);
            if (!event || event->startFrame < 0 || event->endFrame < event->startFrame) {
                return refuse("not an event: it needs a kind, start_frame and end_frame as whole numbers from 0 in "
                              "order, a severity of warning or error, and start_s, end_s and peak");
            }
            saved.push_back(*event);
            continue;
        }
        if (type != object.end() && *type == "summary") {
            summary = object;
            continue;
        }
        const auto frame = object.find("frame");
        if (type != object.end() ? *type != "frame" : frame == object.end()) {
            continue;  // the summary, and objects the report has no use for
        }
        if (frame == object.end() || !frame->is_number_integer() ||
            (frame->is_number_unsigned() && frame->get<uint64_t>() > static_cast<uint64_t>(largestFrame)) ||
            frame->get<int64_t>() < 0 || frame->get<int64_t>() > largestFrame) {
            return refuse("the frame of a row must be a whole number from 0 to " + std::to_string(largestFrame) +
                          (frame == object.end() ? std::string(", and this row has none") : ", not " + quoted(*frame)));
        }
        const int64_t frameNumber = frame->get<int64_t>();
        if (rows > 0 && frameNumber <= lastFrame) {
            return refuse("frame " + std::to_string(frameNumber) + " after frame " + std::to_string(lastFrame) +
                          ": the frames of the rows must increase");
        }
        const Row row = savedRow(frameNumber, object);
        firstFrame = rows == 0 ? row.frame : firstFrame;
        lastFrame = row.frame;
        ++rows;
        // Frames increase, so at most one row (frame 0) waits for the one that tells the rate.
        if (builder == nullptr && row.frame > 0) {
            const double seconds = cell(object, "time_s");
            const double rate = static_cast<double>(row.frame) / seconds;
            if (!std::isnan(seconds) && !(rate >= lowestRate && rate <= highestRate)) {
                return refuse("frame " + std::to_string(row.frame) + " at time_s " + quoted(*object.find("time_s")) +
                              " makes a frame rate of " + rateText(rate) + ", not one from " + rateText(lowestRate) +
                              " to " + rateText(highestRate) + " frames per second");
            }
            fps = std::isnan(seconds) ? 25.0 : rate;  // a row without a time: the rate is not told
        }
        next(&row);
    }
    next(nullptr);
    if (rows == 0) {
        *error = name + ": no rows to make a report of";
        return false;
    }
    if (builder == nullptr) {
        start(25.0);  // no row told the rate
    }
    detector->end();
    // The stream's own events when it has them: they may come from another profile, which the
    // page then cannot name.
    if (!saved.empty()) {
        builder->setProfile(nullptr);
    }
    for (const Event& event : saved.empty() ? detected : saved) {
        builder->event(event, "");
    }
    // The input as the run saw it: its properties and what reading found.
    if (summary && summary->contains("input") && (*summary)["input"].is_object()) {
        const nlohmann::json& input = (*summary)["input"];
        SourceInfo source;
        const auto text = [&](const char* key) { return input.value(key, nlohmann::json()).is_string() ? input[key].get<std::string>() : std::string(); };
        source.name = text("name");
        source.format = text("format");
        source.codec = text("codec");
        source.pixelFormat = text("pixel_format");
        source.fieldOrder = text("field_order");
        if (input.value("stated_frames", nlohmann::json()).is_number_integer()) {
            source.statedFrames = input["stated_frames"].get<int64_t>();
        }
        if (input.value("stated_duration_s", nlohmann::json()).is_number()) {
            source.statedDuration = input["stated_duration_s"].get<double>();
        }
        source.timestamps = input.value("timestamps", false);
        if (input.value("bytes", nlohmann::json()).is_number_integer()) {
            source.bytes = input["bytes"].get<int64_t>();
        }
        builder->property("format", source.format + (source.codec.empty() ? "" : ", " + source.codec));
        if (input.value("width", 0) > 0) {
            builder->property("frame size", std::to_string(input.value("width", 0)) + " x " +
                                                std::to_string(input.value("height", 0)));
        }
        std::vector<std::pair<std::string, std::string>> stated;
        addStatedProperties(source, &stated);
        for (auto& [label, value] : stated) {
            builder->property(label, value);
        }
        if (const std::string timecode = text("start_timecode"); !timecode.empty()) {
            builder->property("start timecode", timecode);
        }
        if (summary->contains("status") && (*summary)["status"].is_string()) {
            builder->property("run", (*summary)["status"].get<std::string>());
        }
    }
    if (summary && summary->contains("integrity") && (*summary)["integrity"].is_object()) {
        builder->integrity((*summary)["integrity"]);
    }
    builder->property("frames", std::to_string(rows) + " (" + std::to_string(firstFrame) + " to " +
                                    std::to_string(lastFrame) + ")");
    *html = builder->html();
    return true;
}

}  // namespace nrvqa
