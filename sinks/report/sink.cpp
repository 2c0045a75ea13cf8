/*
 * Gathers what a run yields into one HTML report, which is written to the output only when the run
 * ends. begin creates the report builder from the input's properties, row hands it each frame's
 * values, and event adds an interval with a picture of its first frame. An event can arrive well
 * after its first frame, so small copies of possible first frames wait in a short ring and, once
 * the detector names them as candidate starts, in a map until they are reported or dropped.
 */
#include "sinks/report/report.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "engine/registry.h"
#include "events/detector.h"
#include "sinks/report/builder.h"
#include "sinks/jsonLines.h"
#include "sinks/report/thumbnail.h"

namespace nrvqa {

namespace {

constexpr uint32_t thumbnailWidth = 128;
constexpr uint32_t thumbnailHeight = 96;

// Six significant digits at most, without trailing zeros: 25.0 gives "25" and 30000/1001 gives
// "29.97".
std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// "00:01:02.345".
std::string clock(double seconds) {
    // Rounding to whole milliseconds comes before the split, so that a carry reaches the larger
    // units: 59.9996 s becomes 60000 ms and prints as 00:01:00.000. The hours are not wrapped at
    // 24.
    const auto ms = static_cast<long long>(std::llround(seconds * 1000.0));
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return buffer;
}

const char* statusText(RunOutcome::Status status) {
    switch (status) {
        case RunOutcome::Status::complete: return "complete";
        case RunOutcome::Status::ended: return "the input ended before the requested frames";
        case RunOutcome::Status::truncated: return "truncated: the input ends before its end";
        case RunOutcome::Status::damaged: return "damaged: the decoder found damage in the input";
        case RunOutcome::Status::failed: return "a read failed";
        case RunOutcome::Status::stopped: return "stopped before the end";
    }
    return "";
}

}  // namespace

void addStatedProperties(const SourceInfo& source, std::vector<std::pair<std::string, std::string>>* properties) {
    // A pixel format equal to the codec name would repeat what the format property already shows.
    if (!source.pixelFormat.empty() && source.pixelFormat != source.codec) {
        properties->emplace_back("pixel format", source.pixelFormat);
    }
    if (!source.fieldOrder.empty()) {
        properties->emplace_back("field order", source.fieldOrder);
    }
    if (source.statedFrames || source.statedDuration) {
        // Either part may be missing, and the comma appears only between two: 250 frames and 10 s
        // give "250 frames, 00:00:10.000".
        properties->emplace_back("stated length",
                                 (source.statedFrames ? std::to_string(*source.statedFrames) + " frames" : std::string()) +
                                     (source.statedFrames && source.statedDuration ? ", " : "") +
                                     (source.statedDuration ? clock(*source.statedDuration) : std::string()));
    }
    if (source.timecode) {
        properties->emplace_back("start timecode", source.timecode->at(0.0));
    }
    if (source.timestamps) {
        properties->emplace_back("times", "the frames' timestamps");
    }
    if (source.bytes) {
        properties->emplace_back("size", std::to_string(*source.bytes) + " bytes");
    }
}

namespace {

class ReportSink final : public RowSink {
public:
    ReportSink(std::shared_ptr<Output> out, const Profile& profile) : out_(std::move(out)), profile_(profile) {}

    bool begin(const RunInfo& info) override {
        fps_ = info.options.fps;
        const SourceInfo& source = info.source;
        std::vector<std::pair<std::string, std::string>> properties = {
            {"input", source.name},
            {"format", source.format + (source.codec.empty() ? "" : ", " + source.codec)},
            {"frame size", std::to_string(source.width) + " x " + std::to_string(source.height)},
            {"frame rate", number(fps_) + " frames per second" +
                               (source.fps && *source.fps != fps_ ? " (the input states " + number(*source.fps) + ")"
                                                                  : "")},
            {"engine", info.options.kind == EngineKind::fast ? "fast" : "reference"},
        };
        addStatedProperties(source, &properties);
        // The builder gets the address of this sink's own profile copy; profile_ is declared
        // before builder_ so that it is destroyed after it.
        builder_ = std::make_unique<ReportBuilder>(source.name, std::move(properties), fps_, &profile_);
        builder_->timing(info.options.sourceTimes, source.timecode);
        source_ = source;
        return true;
    }

    // The detector is held by address and asked at each later row, so it must stay alive until the
    // last one. The ring has room for the newest frame and as many as the detector looks back: 12
    // look-back frames give a ring of 13.
    void watchEvents(const EventDetector& detector) override {
        detector_ = &detector;
        ringSize_ = static_cast<size_t>(detector.lookBackFrames()) + 1;
    }

    bool row(const Row& row, const LumaView& luma) override {
        frame_ = row.frame;
        builder_->values(row);
        if (detector_ == nullptr) {
            return true;  // the run judges no events: no thumbnails to keep
        }
        // The run's detector has this row and will judge it next. Only frames that may begin an
        // interval get a thumbnail: nearly none of clean footage.
        if (luma.data != nullptr && detector_->newestMayOpen()) {
            ring_.emplace_back(row.frame, thumbnailer_.make(luma));
            if (ring_.size() > ringSize_) {
                ring_.pop_front();
            }
        }
        keepCandidates();
        return true;
    }

    bool event(const Event& event) override {
        if (builder_ == nullptr) {
            return true;  // no run began
        }
        std::string uri;
        // The picture is encoded before its pin is released, since the pointer may lead into
        // pinned_. When no picture is found the event is still reported, with an empty URI.
        const Thumbnail* thumbnail = find(event.startFrame);
        if (thumbnail != nullptr) {
            uri = pngDataUri(*thumbnail);
        }
        builder_->event(event, std::move(uri));
        pinned_.erase(event.startFrame);
        return true;
    }

    bool end(const RunOutcome& outcome) override {
        // Without a begun run there is nothing to report, but the output must still be closed.
        if (builder_ == nullptr) {
            return out_->close();
        }
        const int64_t frames = builder_->frames();
        // The first frame is worked out from the last one and the count, taking the frames as
        // consecutive: last frame 100 after 40 frames at 25 fps gives "40 (61 to 100,
        // 00:00:01.600)".
        builder_->property("frames analysed",
                           frames == 0 ? "0"
                                       : std::to_string(frames) + " (" + std::to_string(frame_ - frames + 1) + " to " +
                                             std::to_string(frame_) + ", " +
                                             clock(static_cast<double>(frames) / fps_) + ")");
        builder_->property("run", std::string(statusText(outcome.status)) +
                                      (outcome.message.empty() ? "" : ": " + outcome.message));
        // What reading found, as the JSON summary has it.
        const nlohmann::json summary = nlohmann::json::parse(summaryJson(RunStatistics{}, outcome, &source_));
        builder_->integrity(summary["integrity"]);
        // The result of the write is kept so that the output is closed even when the write fails;
        // either failure makes the result false.
        const bool written = out_->write(builder_->html());
        return out_->close() && written;
    }

    std::string error() const override { return out_->error(); }

private:
    const Thumbnail* find(int64_t frame) const {
        if (const auto pinned = pinned_.find(frame); pinned != pinned_.end()) {
            return &pinned->second;
        }
        for (const auto& [ringFrame, thumbnail] : ring_) {
            if (ringFrame == frame) {
                return &thumbnail;
            }
        }
        return nullptr;
    }

    // Keeps the thumbnail of every frame an interval not yet reported started at, and lets go of
    // those no interval needs any more.
    void keepCandidates() {
        const std::vector<int64_t> starts = detector_->candidateStarts();
        for (int64_t start : starts) {
            if (pinned_.count(start) == 0) {
                // A copy is stored, because the ring drops its own entry as newer ones arrive. A
                // start with no thumbnail is left out and looked for again at the next row while
                // it stays a candidate.
                if (const Thumbnail* thumbnail = find(start)) {
                    pinned_.emplace(start, *thumbnail);
                }
            }
        }
        for (auto it = pinned_.begin(); it != pinned_.end();) {
            const bool open = std::find(starts.begin(), starts.end(), it->first) != starts.end();
            // erase returns the iterator after the removed entry, so the walk goes on without
            // touching a dead one.
            it = open ? std::next(it) : pinned_.erase(it);
        }
    }

    std::shared_ptr<Output> out_;
    Profile profile_;
    SourceInfo source_;
    double fps_ = 25.0;
    std::unique_ptr<ReportBuilder> builder_;
    const EventDetector* detector_ = nullptr;  // the run's own, when it judges events
    size_t ringSize_ = 1;
    Thumbnailer thumbnailer_{thumbnailWidth, thumbnailHeight};
    int64_t frame_ = 0;
    std::deque<std::pair<int64_t, Thumbnail>> ring_;  // the latest frames that may begin an interval
    std::map<int64_t, Thumbnail> pinned_;             // first frames of intervals not yet reported
};

}  // namespace

std::unique_ptr<RowSink> makeReportSink(std::shared_ptr<Output> out, const Profile& profile) {
    return std::make_unique<ReportSink>(std::move(out), profile);
}

}  // namespace nrvqa
