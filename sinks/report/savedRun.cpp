// The report of a saved run, from its JSON Lines.
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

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
        char text[32];
        std::snprintf(text, sizeof text, "%g", rate);
        builder = std::make_unique<ReportBuilder>(
            name, std::vector<std::pair<std::string, std::string>>{{"input", name}, {"frame rate", std::string(text) + " frames per second"}},
            rate, &profile);
        detector = std::make_unique<EventDetector>(profile, rate, [&](const Event& event) { detected.push_back(event); });
        for (const Row& row : waiting) {
            builder->values(row);
            detector->row(row);
        }
        waiting.clear();
    };
    // A row ends where the next frame's begins; the last one by the rate.
    auto take = [&](Row row) {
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
    auto next = [&](const Row* row) {
        if (held) {
            held->end = row != nullptr && row->frame == held->frame + 1 && row->time > held->time
                            ? row->time
                            : held->time + 1.0 / fps.value_or(25.0);
            take(*held);
        }
        held.reset();
        if (row != nullptr) {
            held = *row;
        }
    };

    std::string line;
    int64_t lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (object.is_discarded() || !object.is_object()) {
            *error = name + ":" + std::to_string(lineNumber) + ": not a JSON object";
            return false;
        }
        // Rows are {"type":"frame",...} in the --json stream; other streams may leave the type out.
        if (object.contains("type") && object["type"] != "frame") {
            if (const std::optional<Event> event = eventFromJson(object)) {
                saved.push_back(*event);
            } else if (object["type"] == "summary") {
                summary = object;
            }
            continue;
        }
        const auto frame = object.find("frame");
        if (frame == object.end() || !frame->is_number_integer()) {
            continue;
        }
        const Row row = savedRow(frame->get<int64_t>(), object);
        firstFrame = rows == 0 ? row.frame : firstFrame;
        lastFrame = row.frame;
        ++rows;
        const double seconds = cell(object, "time_s");
        if (!fps && row.frame > 0 && seconds > 0) {
            fps = static_cast<double>(row.frame) / seconds;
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
