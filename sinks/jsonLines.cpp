#include "sinks/jsonLines.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>

#include "events/eventJson.h"
#include "sinks/values.h"

namespace nrvqa {

namespace {

void appendValue(std::string* out, double value) {
    if (std::isnan(value)) {
        *out += "null";
    } else if (std::isinf(value)) {
        *out += value > 0 ? "\"inf\"" : "\"-inf\"";
    } else {
        appendNumber(out, value);
    }
}

nlohmann::ordered_json jsonValue(double value) {
    if (std::isnan(value)) {
        return nullptr;
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    return value;
}

nlohmann::ordered_json rangesJson(const std::vector<FrameSpan>& ranges) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const FrameSpan& range : ranges) {
        list.push_back({{"start_frame", range.first},
                        {"end_frame", range.last},
                        {"start_s", jsonValue(range.startSeconds)},
                        {"end_s", jsonValue(range.endSeconds)}});
    }
    return list;
}

class JsonLinesSink final : public RowSink {
public:
    JsonLinesSink(std::shared_ptr<Output> out, std::shared_ptr<const RunStatistics> statistics)
        : out_(std::move(out)), statistics_(std::move(statistics)) {}

    bool begin(const RunInfo& info) override {
        fps_ = info.options.fps;
        return true;
    }

    bool row(const Row& row, const LumaView&) override {
        line_ = "{\"type\":\"frame\",\"frame\":";
        appendNumber(&line_, row.frame);
        line_ += ",\"time_s\":";
        appendValue(&line_, row.time);
        for (const MetricDescriptor& metric : metricRegistry()) {
            line_ += ",\"";
            line_ += metric.column;
            line_ += "\":";
            const double value = row[metric.metric];
            if (metric.present(value)) {
                appendValue(&line_, value);
            } else {
                line_ += "null";
            }
        }
        line_ += "}\n";
        return out_->write(line_);
    }

    bool event(const Event& event) override { return out_->write(eventJson(event) + "\n"); }

    bool end(const RunOutcome& outcome) override {
        const bool written = out_->failed() || out_->write(summaryJson(*statistics_, outcome) + "\n");
        return out_->close() && written;
    }

    std::string error() const override { return out_->error(); }

private:
    std::shared_ptr<Output> out_;
    std::shared_ptr<const RunStatistics> statistics_;
    double fps_ = 25.0;
    std::string line_;
};

}  // namespace

const char* outcomeName(RunOutcome::Status status) {
    switch (status) {
        case RunOutcome::Status::complete:
            return "complete";
        case RunOutcome::Status::ended:
            return "ended";
        case RunOutcome::Status::truncated:
            return "truncated";
        case RunOutcome::Status::damaged:
            return "damaged";
        case RunOutcome::Status::failed:
            return "failed";
        case RunOutcome::Status::stopped:
            break;
    }
    return "stopped";
}

std::string summaryJson(const RunStatistics& statistics, const RunOutcome& outcome) {
    nlohmann::ordered_json indicators = nlohmann::ordered_json::object();
    for (const IndicatorSummary& summary : statistics.indicators()) {
        nlohmann::ordered_json entry = {{"count", summary.count}};
        const std::pair<const char*, double> values[] = {{"min", summary.min},       {"mean", summary.mean},
                                                         {"median", summary.median}, {"p5", summary.p5},
                                                         {"p95", summary.p95},       {"max", summary.max}};
        for (const auto& [name, value] : values) {
            entry[name] = summary.count > 0 ? jsonValue(value) : nullptr;
        }
        indicators[summary.column] = entry;
    }
    std::map<std::string, int64_t> eventCounts;
    for (const Event& event : statistics.events()) {
        ++eventCounts[event.kind];
    }
    nlohmann::ordered_json summary = {{"type", "summary"}, {"frames", statistics.frames()}};
    const std::optional<FrameSpan> span = statistics.span();
    summary["first_frame"] = span ? nlohmann::ordered_json(span->first) : nlohmann::ordered_json(nullptr);
    summary["last_frame"] = span ? nlohmann::ordered_json(span->last) : nlohmann::ordered_json(nullptr);
    summary["fps"] = jsonValue(statistics.fps());
    summary["status"] = outcomeName(outcome.status);
    summary["indicators"] = indicators;
    summary["freezing"] = rangesJson(statistics.freezing());
    summary["blackout"] = rangesJson(statistics.blackout());
    summary["events"] = eventCounts;
    return summary.dump();
}

std::unique_ptr<RowSink> makeJsonLinesSink(std::shared_ptr<Output> out, std::shared_ptr<const RunStatistics> statistics) {
    return std::make_unique<JsonLinesSink>(std::move(out), std::move(statistics));
}

}  // namespace nrvqa
