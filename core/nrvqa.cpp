// The library interface over the layers: sources (a file through openSource, planes in memory,
// a caller's feed), the engine, and the rows in the form of the machine-readable outputs.
#include "nrvqa/nrvqa.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/registry.h"
#include "events/detector.h"
#include "events/profile.h"
#include "kernels/dispatch.h"
#include "sources/open.h"

namespace nrvqa {

namespace {

// Frames of the caller's memory, served in place to the engine's workers.
class MemoryFrames final : public FrameSource {
public:
    MemoryFrames(const uint8_t* first, std::ptrdiff_t frameStride, int64_t count, uint32_t w, uint32_t h)
        : first_(first), frameStride_(frameStride), count_(count) {
        info_.name = "<memory>";
        info_.format = "memory";
        info_.codec = "gray";
        info_.width = w;
        info_.height = h;
        info_.frameCount = count;
    }

    const SourceInfo& info() const override { return info_; }

    ReadResult seek(int64_t index) override {
        next_ = index;
        return ReadResult{};
    }

    ReadResult read(uint8_t* luma) override {
        const uint8_t* frame = mappedLuma(next_++);
        ReadResult result;
        if (frame == nullptr) {
            result.status = ReadResult::Status::end;
            return result;
        }
        result.lumaBytes = static_cast<size_t>(info_.width) * info_.height;
        std::memcpy(luma, frame, result.lumaBytes);
        return result;
    }

    bool mapped() const override { return true; }

    const uint8_t* mappedLuma(int64_t index) override {
        if (index < 0 || index >= count_) {
            return nullptr;
        }
        return first_ + index * frameStride_;
    }

private:
    SourceInfo info_;
    const uint8_t* first_;
    std::ptrdiff_t frameStride_;
    int64_t count_;
    int64_t next_ = 0;
};

// Frames handed over by a LumaFeed, copied into the engine's slots.
class FeedFrames final : public FrameSource {
public:
    FeedFrames(LumaFeed& feed, uint32_t w, uint32_t h) : feed_(feed), dropped_(static_cast<size_t>(w) * h) {
        info_.name = "<feed>";
        info_.format = "feed";
        info_.codec = "gray";
        info_.width = w;
        info_.height = h;
    }

    const SourceInfo& info() const override { return info_; }

    ReadResult seek(int64_t index) override {
        while (next_ < index) {
            const ReadResult skipped = read(dropped_.data());
            if (skipped.status != ReadResult::Status::frame) {
                return skipped;
            }
        }
        return ReadResult{};
    }

    ReadResult read(uint8_t* luma) override {
        ReadResult result;
        if (ended_ || !feed_.next(luma)) {
            ended_ = true;
            result.status = ReadResult::Status::end;
            return result;
        }
        ++next_;
        result.lumaBytes = dropped_.size();
        return result;
    }

private:
    SourceInfo info_;
    LumaFeed& feed_;
    std::vector<uint8_t> dropped_;
    int64_t next_ = 0;
    bool ended_ = false;
};

InputInfo inputInfo(const SourceInfo& source) {
    InputInfo info;
    info.name = source.name;
    info.format = source.format;
    info.codec = source.codec;
    info.width = source.width;
    info.height = source.height;
    info.fps = source.fps;
    info.frameCount = source.frameCount;
    return info;
}

EventRecord eventRecord(const Event& event) {
    EventRecord record;
    record.kind = event.kind;
    record.startFrame = event.startFrame;
    record.endFrame = event.endFrame;
    record.startSeconds = event.startSeconds;
    record.endSeconds = event.endSeconds;
    record.severity = severityName(event.severity);
    record.peak = event.peak;
    return record;
}

// The profile at `path` over the built-in rules, or the built-in rules for an empty path.
bool profileAt(const std::string& path, Profile* profile, std::string* error) {
    if (path.empty()) {
        *profile = defaultProfile();
        return true;
    }
    return loadProfile(path, profile, error);
}

bool eventRate(double fps, std::string* error) {
    if (std::isfinite(fps) && fps > 0.0) {
        return true;
    }
    *error = "events need a frame rate above 0, not " + std::to_string(fps);
    return false;
}

// The engine's rows as FrameRows, the warm-up row of a continuation left out; the event rules,
// when asked for, see each row as the engine made it.
class RowAdapter final : public RowConsumer {
public:
    RowAdapter(RowReceiver& receiver, double fps, int64_t firstDelivered, const Profile* profile)
        : receiver_(receiver), fps_(fps), firstDelivered_(firstDelivered) {
        if (profile != nullptr) {
            detector_ = std::make_unique<EventDetector>(
                *profile, fps, [this](const Event& event) { receiver_.event(eventRecord(event)); });
        }
    }

    bool row(const Row& row, const LumaView&) override {
        if (row.frame < firstDelivered_) {
            return true;
        }
        if (detector_) {
            detector_->row(row);
        }
        FrameRow out;
        out.frame = row.frame;
        out.timeSeconds = static_cast<double>(row.frame) / fps_;
        const auto metrics = metricRegistry();
        for (size_t i = 0; i < metrics.size(); ++i) {
            out.values[i] = metrics[i].value(row);
        }
        absentAsNaN(out.values);
        ++delivered_;
        return receiver_.row(out);
    }

    int64_t delivered() const { return delivered_; }

    // After the last row: the events still open.
    void finish() {
        if (detector_) {
            detector_->end();
        }
    }

private:
    // Flickering between its reports and block loss of small frames are -1 in the row: no value.
    static void absentAsNaN(std::array<double, metricCount>& values) {
        static const size_t flickering = *metricIndex("flickering");
        static const size_t blockLoss = *metricIndex("block_loss");
        for (size_t i : {flickering, blockLoss}) {
            if (values[i] == -1.0) {
                values[i] = std::numeric_limits<double>::quiet_NaN();
            }
        }
    }

    RowReceiver& receiver_;
    double fps_;
    int64_t firstDelivered_;
    int64_t delivered_ = 0;
    std::unique_ptr<EventDetector> detector_;
};

// The row the engine made for a FrameRow: absent block loss and flickering as -1, which the event
// rules read as no value, as they read NaN.
Row engineRow(const FrameRow& in) {
    static const auto index = [](const char* column) { return *metricIndex(column); };
    static const size_t blockiness = index("blockiness"), spatialActivity = index("spatial_activity"),
                        letterbox = index("letterbox"), pillarbox = index("pillarbox"),
                        blockLoss = index("block_loss"), blur = index("blur"),
                        temporalActivity = index("temporal_activity"), blackout = index("blackout"),
                        freezing = index("freezing"), exposure = index("exposure"), contrast = index("contrast"),
                        interlace = index("interlace"), noise = index("noise"), slice = index("slice"),
                        flickering = index("flickering");
    const auto& v = in.values;
    const auto orNone = [](double value) { return std::isnan(value) ? -1.0 : value; };
    Row row{};
    row.frame = in.frame;
    FrameResults& r = row.results;
    r.blockiness = v[blockiness];
    r.spatialActivity = v[spatialActivity];
    r.letterbox = v[letterbox];
    r.pillarbox = v[pillarbox];
    r.blockLoss = orNone(v[blockLoss]);
    r.blur = v[blur];
    r.exposure = v[exposure];
    r.contrast = v[contrast];
    r.interlace = v[interlace];
    r.noise = v[noise];
    r.slice = v[slice];
    r.blackout = v[blackout] == 1.0 ? 1 : 0;
    row.temporalActivity = v[temporalActivity];
    row.freezing = v[freezing] == 1.0 ? 1 : 0;
    row.flickering = orNone(v[flickering]);
    return row;
}

AnalysisResult failure(std::string message) {
    AnalysisResult result;
    result.status = AnalysisResult::Status::failed;
    result.message = std::move(message);
    return result;
}

std::string outcomeMessage(const RunOutcome& outcome) {
    switch (outcome.status) {
        case RunOutcome::Status::complete:
            return {};
        case RunOutcome::Status::stopped:
            return "stopped after " + std::to_string(outcome.analysed) + " frames";
        case RunOutcome::Status::ended:
            return "the input ends before frame " + std::to_string(outcome.failedFrame);
        case RunOutcome::Status::cut:
            return "the input ends inside frame " + std::to_string(outcome.failedFrame);
        case RunOutcome::Status::failed:
            break;
    }
    if (!outcome.message.empty()) {
        return outcome.message;
    }
    std::string message = "cannot read frame " + std::to_string(outcome.failedFrame);
    if (!outcome.read.message.empty()) {
        message += ": " + outcome.read.message;
    } else if (outcome.read.error != 0) {
        message += std::string(": ") + std::strerror(outcome.read.error);
    }
    return message;
}

AnalysisResult::Status statusOf(RunOutcome::Status status) {
    switch (status) {
        case RunOutcome::Status::complete:
            return AnalysisResult::Status::complete;
        case RunOutcome::Status::ended:
            return AnalysisResult::Status::ended;
        case RunOutcome::Status::cut:
            return AnalysisResult::Status::cut;
        case RunOutcome::Status::stopped:
            return AnalysisResult::Status::stopped;
        case RunOutcome::Status::failed:
            break;
    }
    return AnalysisResult::Status::failed;
}

AnalysisResult run(FrameSource& source, const AnalysisOptions& options, RowReceiver& receiver) {
    const SourceInfo& info = source.info();
    if (const auto problem = frameSizeProblem(info.width, info.height)) {
        return failure(*problem);
    }
    if (options.start < 0) {
        return failure("the start frame must be 0 or greater");
    }
    if (options.frames && *options.frames < 0) {
        return failure("the frame count must be 0 or greater");
    }
    if (options.continuation && options.start == 0) {
        return failure("a continuation starts after frame 0");
    }
    if (options.continuation && options.referenceEngine) {
        return failure("a continuation needs the fast engine");
    }
    if (options.continuation && options.events) {
        return failure("a continuation cannot judge events: judge the joined rows");
    }
    if (!options.cpu.empty() && !selectTarget(options.cpu)) {
        return failure("unknown kernel target \"" + options.cpu + "\"");
    }
    // The reference metrics keep their counters for the whole process: a second run would start
    // from the first one's state.
    static std::atomic<bool> referenceUsed{false};
    if (options.referenceEngine && referenceUsed.exchange(true)) {
        return failure("the reference engine runs once per process");
    }

    EngineOptions engine;
    engine.kind = options.referenceEngine ? EngineKind::reference : EngineKind::fast;
    engine.threads = options.threads;
    engine.fps = options.fps.value_or(info.fps.value_or(static_cast<double>(DEFAULT_FPS)));
    engine.start = options.continuation ? options.start - 1 : options.start;
    if (options.frames) {
        engine.frames = *options.frames + (options.continuation ? 1 : 0);
    }

    Profile profile;
    std::string problem;
    if (options.events && (!eventRate(engine.fps, &problem) || !profileAt(options.profile, &profile, &problem))) {
        return failure(problem);
    }

    AnalysisResult result;
    result.input = inputInfo(info);
    result.fps = engine.fps;
    if (options.frames && *options.frames == 0) {
        return result;
    }
    RowAdapter adapter(receiver, engine.fps, options.start, options.events ? &profile : nullptr);
    const RunOutcome outcome = analyse(source, engine, adapter);
    adapter.finish();
    result.status = statusOf(outcome.status);
    result.analysed = adapter.delivered();
    result.message = outcomeMessage(outcome);
    result.firstNoiseFrame = outcome.firstNoiseFrame;
    result.firstSliceFrame = outcome.firstSliceFrame;
    return result;
}

std::unique_ptr<FrameSource> open(const FileRequest& file, std::string* message) {
    SourceRequest request;
    request.input = file.path;
    request.width = file.width;
    request.height = file.height;
    request.pixelFormat = file.pixelFormat;
    request.stream = file.stream;
    request.allowPlaylists = file.allowPlaylists;
    if (request.width && request.height) {
        if (const auto problem = frameSizeProblem(*request.width, *request.height)) {
            *message = *problem;
            return nullptr;
        }
    }
    OpenError error;
    std::unique_ptr<FrameSource> source = openSource(request, &error);
    if (!source) {
        *message = error.message;  // names the input
    }
    return source;
}

}  // namespace

const std::vector<std::string>& columnNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all{"frame", "time_s"};
        for (const MetricDescriptor& metric : metricRegistry()) {
            all.emplace_back(metric.column);
        }
        return all;
    }();
    return names;
}

std::optional<size_t> metricIndex(const std::string& column) {
    const auto metrics = metricRegistry();
    for (size_t i = 0; i < metrics.size(); ++i) {
        if (column == metrics[i].column) {
            return i;
        }
    }
    return std::nullopt;
}

const char* statusName(AnalysisResult::Status status) {
    switch (status) {
        case AnalysisResult::Status::complete:
            return "complete";
        case AnalysisResult::Status::ended:
            return "ended";
        case AnalysisResult::Status::cut:
            return "cut";
        case AnalysisResult::Status::failed:
            return "failed";
        case AnalysisResult::Status::stopped:
            return "stopped";
    }
    return "failed";
}

bool detectEvents(const std::vector<FrameRow>& rows, double fps, const std::string& profilePath,
                  std::vector<EventRecord>* events, std::string* error) {
    Profile profile;
    if (!eventRate(fps, error) || !profileAt(profilePath, &profile, error)) {
        return false;
    }
    events->clear();
    EventDetector detector(profile, fps, [events](const Event& event) { events->push_back(eventRecord(event)); });
    for (const FrameRow& row : rows) {
        detector.row(engineRow(row));
    }
    detector.end();
    return true;
}

std::optional<std::string> frameSizeProblem(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) {
        return "frames of " + std::to_string(width) + " x " + std::to_string(height) + " have no pixels";
    }
    if (width > INT32_MAX || height > INT32_MAX || width * height * 3 > INT32_MAX) {
        return "frames of " + std::to_string(width) + " x " + std::to_string(height) + " are too large";
    }
    return std::nullopt;
}

AnalysisResult probeFile(const FileRequest& file) {
    std::string message;
    std::unique_ptr<FrameSource> source = open(file, &message);
    if (!source) {
        return failure(message);
    }
    AnalysisResult result;
    result.input = inputInfo(source->info());
    return result;
}

AnalysisResult analyseFile(const FileRequest& file, const AnalysisOptions& options, RowReceiver& receiver) {
    std::string message;
    std::unique_ptr<FrameSource> source = open(file, &message);
    if (!source) {
        return failure(message);
    }
    return run(*source, options, receiver);
}

AnalysisResult analyseFrames(const uint8_t* first, std::ptrdiff_t frameStride, int64_t count, uint32_t width,
                             uint32_t height, const AnalysisOptions& options, RowReceiver& receiver) {
    MemoryFrames source(first, frameStride, count, width, height);
    return run(source, options, receiver);
}

AnalysisResult analyseFeed(LumaFeed& feed, uint32_t width, uint32_t height, const AnalysisOptions& options,
                           RowReceiver& receiver) {
    FeedFrames source(feed, width, height);
    return run(source, options, receiver);
}

}  // namespace nrvqa
