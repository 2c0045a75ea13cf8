/*
 * Writes a run as JSON Lines and builds the summary object that ends it. Frame rows are put
 * together as plain text in a reused string, while the summary goes through nlohmann's
 * ordered_json, which keeps keys in the order they are inserted. Both ways treat numbers that JSON
 * cannot hold alike. The sink reads the shared statistics only in end(), so these must have
 * received the run's rows and events by then.
 */
#include "sinks/jsonLines.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>

#include "events/eventJson.h"
#include "sinks/values.h"

namespace nrvqa {

namespace {

// JSON has no literal for NaN or infinity, so NaN becomes null and an infinity a quoted string.
// Finite values go through appendNumber(), unquoted.
void appendValue(std::string* out, double value) {
    if (std::isnan(value)) {
        *out += "null";
    } else if (std::isinf(value)) {
        *out += value > 0 ? "\"inf\"" : "\"-inf\"";
    } else {
        appendNumber(out, value);
    }
}

// The counterpart of appendValue() for values placed in a library object. The two must agree, or
// the same value would look different in a frame line and in the summary.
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
    // Made an array explicitly, because a default-constructed value would be written as null
    // instead of [] when there are no ranges.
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
        // Kept for event(), which is not handed the run's information.
        timecode_ = info.source.timecode;
        return true;
    }

    bool row(const Row& row, const LumaView&) override {
        // Assigning replaces the previous row's text but lets the string reuse its storage. Column
        // names are inserted as they are, without escaping, so the registry's names must not
        // contain quotes, backslashes or control characters.
        line_ = "{\"type\":\"frame\",\"frame\":";
        appendNumber(&line_, row.frame);
        line_ += ",\"time_s\":";
        appendValue(&line_, row.time);
        for (const MetricDescriptor& metric : metricRegistry()) {
            line_ += ",\"";
            line_ += metric.column;
            line_ += "\":";
            const double value = row[metric.metric];
            // The metric itself decides whether a value exists, so even an ordinary number can be
            // written as null here. The key is written either way, which gives each frame line the
            // same set of keys.
            if (metric.present(value)) {
                appendValue(&line_, value);
            } else {
                line_ += "null";
            }
        }
        line_ += "}\n";
        return out_->write(line_);
    }

    bool event(const Event& event) override {
        return out_->write(eventJson(event, timecode_ ? &*timecode_ : nullptr) + "\n");
    }

    bool end(const RunOutcome& outcome) override {
        // An output that has already failed gets no summary. Counting that as written does no
        // harm, since close() returns false for a failed output anyway.
        const bool written = out_->failed() || out_->write(summaryJson(*statistics_, outcome) + "\n");
        // close() stands on the left so that it runs even when the summary could not be written;
        // the other order would skip it.
        return out_->close() && written;
    }

    std::string error() const override { return out_->error(); }

private:
    std::shared_ptr<Output> out_;
    std::shared_ptr<const RunStatistics> statistics_;
    std::optional<Timecode> timecode_;
    std::string line_;
};

}  // namespace

const char* outcomeName(RunOutcome::Status status) {
    // The switch has no default, so compilers that check enum switches can point out a status
    // added later. The last case breaks to the return below, which also gives a value outside the
    // enum a name.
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

// Built like outcomeName(): no default, and the last kind shares the final return. These words end
// up in the output as "kind", so readers of the output depend on them.
const char* problemName(InputProblem::Kind kind) {
    switch (kind) {
        case InputProblem::Kind::decoderError: return "decoder_error";
        case InputProblem::Kind::damagedFrame: return "damaged_frame";
        case InputProblem::Kind::corruptPacket: return "corrupt_packet";
        case InputProblem::Kind::timestampGap: return "timestamp_gap";
        case InputProblem::Kind::timestampJump: break;
    }
    return "timestamp_jump";
}

namespace {

// Turns an absent value into an explicit null, so that the key stays in the object. T must be a
// type that the JSON library can convert.
template <typename T>
nlohmann::ordered_json optionalJson(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json inputJson(const SourceInfo& source) {
    nlohmann::ordered_json input = {{"name", source.name}, {"format", source.format}, {"codec", source.codec}};
    input["pixel_format"] = source.pixelFormat;
    input["stream"] = optionalJson(source.stream);
    input["width"] = source.width;
    input["height"] = source.height;
    input["fps"] = source.fps ? jsonValue(*source.fps) : nullptr;
    // An empty field order means that none is known, and is written as null instead of "".
    input["field_order"] = source.fieldOrder.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(source.fieldOrder);
    input["frame_count"] = optionalJson(source.frameCount);
    input["stated_frames"] = optionalJson(source.statedFrames);
    input["stated_duration_s"] = source.statedDuration ? jsonValue(*source.statedDuration) : nullptr;
    // Prefers the parsed timecode, evaluated at time zero. Without one it falls back to the
    // timecode text, and to null when that is absent as well.
    input["start_timecode"] = source.timecode ? nlohmann::ordered_json(source.timecode->at(0.0))
                                              : optionalJson(source.timecodeText);
    input["timestamps"] = source.timestamps;
    input["bytes"] = optionalJson(source.bytes);
    return input;
}

// Combines what reading counted with what the source stated, so that the two can be compared side
// by side: decoded against stated frames, measured against stated duration. The measured duration
// runs from the first frame's time to the end time, so 10.0 to 11.6 gives 1.6, and it is 0 when no
// frame was decoded.
nlohmann::ordered_json integrityJson(const InputIntegrity& integrity, const SourceInfo& source) {
    nlohmann::ordered_json problems = nlohmann::ordered_json::array();
    for (const InputProblem& problem : integrity.problems) {
        nlohmann::ordered_json entry = {{"kind", problemName(problem.kind)},
                                        {"frame", problem.frame},
                                        {"time_s", jsonValue(problem.time)}};
        // The key is left out, not null, when the source has no timecode.
        if (source.timecode) {
            entry["timecode"] = source.timecode->at(problem.time);
        }
        // Only gaps and jumps in the timestamps carry a length in seconds; entries of other kinds
        // have no such key.
        if (problem.kind == InputProblem::Kind::timestampGap || problem.kind == InputProblem::Kind::timestampJump) {
            entry["seconds"] = jsonValue(problem.seconds);
        }
        entry["what"] = problem.what;
        problems.push_back(std::move(entry));
    }
    return {{"decoded_frames", integrity.frames},
            {"stated_frames", optionalJson(source.statedFrames)},
            {"duration_s", jsonValue(integrity.frames > 0 ? integrity.endTime - integrity.firstTime : 0.0)},
            {"stated_duration_s", source.statedDuration ? jsonValue(*source.statedDuration) : nullptr},
            {"missing_frames", optionalJson(integrity.missingFrames)},
            {"decoder_errors", integrity.decoderErrors},
            {"damaged_frames", integrity.damagedFrames},
            {"corrupt_packets", integrity.corruptPackets},
            {"timestamp_gaps", integrity.timestampGaps},
            {"gap_s", jsonValue(integrity.gapSeconds)},
            {"timestamp_jumps", integrity.timestampJumps},
            {"irregular_frames", integrity.irregularFrames},
            {"truncated", integrity.truncated},
            {"truncation", integrity.truncated ? nlohmann::ordered_json(integrity.truncation) : nullptr},
            {"problem_count", integrity.problemCount},
            {"problems", problems}};
}

}  // namespace

std::string summaryJson(const RunStatistics& statistics, const RunOutcome& outcome, const SourceInfo* source) {
    // The chosen source feeds both the input and the integrity objects, so their stated values
    // agree.
    const SourceInfo& input = source != nullptr ? *source : statistics.source();
    // An explicit object, so that no indicators gives {} and not null.
    nlohmann::ordered_json indicators = nlohmann::ordered_json::object();
    for (const IndicatorSummary& summary : statistics.indicators()) {
        nlohmann::ordered_json entry = {{"count", summary.count}};
        const std::pair<const char*, double> values[] = {{"min", summary.min},       {"mean", summary.mean},
                                                         {"median", summary.median}, {"p5", summary.p5},
                                                         {"p95", summary.p95},       {"max", summary.max}};
        for (const auto& [name, value] : values) {
            // With a count of 0 there is nothing to take a minimum or mean of, so the six
            // statistics are null, whatever numbers the summary holds.
            entry[name] = summary.count > 0 ? jsonValue(value) : nullptr;
        }
        indicators[summary.column] = entry;
    }
    // The map sorts the kinds by name, and a kind without events has no entry: two freezes and one
    // blackout would give {"blackout":1,"freeze":2}.
    std::map<std::string, int64_t> eventCounts;
    for (const Event& event : statistics.events()) {
        ++eventCounts[event.kind];
    }
    nlohmann::ordered_json summary = {{"type", "summary"}, {"frames", statistics.frames()}};
    // Without a span, both frame numbers become null.
    const std::optional<FrameSpan> span = statistics.span();
    summary["first_frame"] = span ? nlohmann::ordered_json(span->first) : nlohmann::ordered_json(nullptr);
    summary["last_frame"] = span ? nlohmann::ordered_json(span->last) : nlohmann::ordered_json(nullptr);
    summary["fps"] = jsonValue(statistics.fps());
    summary["status"] = outcomeName(outcome.status);
    summary["input"] = inputJson(input);
    summary["integrity"] = integrityJson(outcome.integrity, input);
    summary["indicators"] = indicators;
    summary["freezing"] = rangesJson(statistics.freezing());
    summary["blackout"] = rangesJson(statistics.blackout());
    summary["events"] = eventCounts;
    // dump() without an indent puts everything on one line, as JSON Lines needs. Line breaks
    // inside strings come out escaped.
    return summary.dump();
}

std::unique_ptr<RowSink> makeJsonLinesSink(std::shared_ptr<Output> out, std::shared_ptr<const RunStatistics> statistics) {
    return std::make_unique<JsonLinesSink>(std::move(out), std::move(statistics));
}

}  // namespace nrvqa
