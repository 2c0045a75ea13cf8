// The library door over the run layer: the public types of include/nrvqa/nrvqa.h in, rows and
// events out, through the same run as the command line's.
#include "nrvqa/nrvqa.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/run.h"
#include "engine/registry.h"
#include "events/detector.h"
#include "kernels/dispatch.h"
#include "sinks/jsonLines.h"
#include "sources/memory.h"

namespace nrvqa {

namespace {

// The upper bound run() accepts for the public thread count; 0 lies below it and passes as "one
// per core".
constexpr unsigned mostThreads = 1024;

// Copies the source's own description for the caller. run() takes it before any frame is analysed,
// so the stated frames and duration here are claims of the input, while Integrity holds what the
// run counted.
InputInfo inputInfo(const SourceInfo& source) {
    InputInfo info;
    info.name = source.name;
    info.format = source.format;
    info.codec = source.codec;
    info.width = source.width;
    info.height = source.height;
    info.fps = source.fps;
    info.frameCount = source.frameCount;
    info.pixelFormat = source.pixelFormat;
    info.fieldOrder = source.fieldOrder;
    info.statedFrames = source.statedFrames;
    info.statedDurationSeconds = source.statedDuration;
    // A timecode the source could interpret is shown as its label at 0 seconds; otherwise the text
    // the source holds is passed on, which may be no value at all.
    info.startTimecode = source.timecode ? std::optional(source.timecode->at(0.0)) : source.timecodeText;
    info.timestamps = source.timestamps;
    info.bytes = source.bytes;
    return info;
}

// Turns the run's findings into the public type. Sums and counts are copied as they are; only the
// duration is derived here.
Integrity integrityOf(const InputIntegrity& found) {
    Integrity integrity;
    integrity.decodedFrames = found.frames;
    // From the first delivered row's time to the last one's end: rows from 2.0 s to an end at 10.0
    // s give 8.0. A run without rows has no such span and gives 0.
    integrity.durationSeconds = found.frames > 0 ? found.endTime - found.firstTime : 0.0;
    integrity.decoderErrors = found.decoderErrors;
    integrity.damagedFrames = found.damagedFrames;
    integrity.corruptPackets = found.corruptPackets;
    integrity.timestampGaps = found.timestampGaps;
    integrity.gapSeconds = found.gapSeconds;
    integrity.timestampJumps = found.timestampJumps;
    integrity.irregularFrames = found.irregularFrames;
    integrity.missingFrames = found.missingFrames;
    integrity.truncated = found.truncated;
    integrity.truncation = found.truncation;
    integrity.problemCount = found.problemCount;
    // The run keeps details of only the first problems but counts them all, so this list may be
    // shorter than problemCount.
    for (const InputProblem& problem : found.problems) {
        integrity.problems.push_back(
            IntegrityProblem{problemName(problem.kind), problem.frame, problem.time, problem.seconds, problem.what});
    }
    return integrity;
}

// Shared by a live run (ReceiverSink) and by detectEvents, so both report an event with the same
// fields and the same severity names.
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
    // An empty path cannot fail and leaves `error` alone; with a path, the result and the message
    // are the loader's.
    if (path.empty()) {
        *profile = defaultProfile();
        return true;
    }
    return loadProfile(path, profile, error);
}

// Gives no value for a usable rate. Rates are divided by in engineRow and in the run layer, so
// zero, negative, infinite and NaN rates have to be turned away before they get there.
std::optional<std::string> rateProblem(double fps) {
    if (std::isfinite(fps) && fps > 0.0) {
        return std::nullopt;
    }
    return "the frame rate must be a finite number above 0, not " + std::to_string(fps);
}

// A row as the library gives it: the metrics' own marks of no value as NaN.
void fillFrameRow(const Row& row, FrameRow* out) {
    out->frame = row.frame;
    out->timeSeconds = row.time;
    out->endSeconds = row.end;
    out->damaged = row.marks.damaged;
    out->gapBeforeSeconds = row.marks.gapBefore;
    // The caller reuses one FrameRow for a whole run: after the first row the vector already has
    // this size and the call allocates nothing. Every entry is then overwritten, so nothing of the
    // row before remains.
    out->values.resize(metricCount);
    for (const MetricDescriptor& metric : metricRegistry()) {
        const double value = row[metric.metric];
        // A NaN passes as it is; a number the metric does not count as present becomes NaN.
        // Readers of a FrameRow therefore need one test, isnan, for every metric.
        out->values[indexOf(metric.metric)] =
            metric.present(value) || std::isnan(value) ? value : std::numeric_limits<double>::quiet_NaN();
    }
}

// The row the engine makes for a FrameRow: no value as the metric's own mark, which the event
// rules read as no value, as they read NaN. A row without its end ends where the next one begins
// (`next`, when it is the next frame), as an engine's row does; the last one by the rate.
Row engineRow(const FrameRow& in, const FrameRow* next, double fps) {
    Row row;
    row.frame = in.frame;
    row.time = in.timeSeconds;
    row.end = in.endSeconds;
    // Written as a negated comparison so that a NaN end is also replaced, as is an end equal to or
    // before the frame's time.
    if (!(row.end > row.time)) {
        // Tells whether the frame's time is exactly its number over the rate. If so, the end is
        // computed as the next frame's time would be, so that the two agree to the last bit: frame
        // 10 at 25 fps has time 0.4 and ends at 11/25 = 0.44. Adding 1/fps could round differently
        // and is kept for times that do not follow the rate.
        const bool byRate = in.timeSeconds == static_cast<double>(in.frame) / fps;
        // The next row's time counts only when its number follows directly. With frame 10 followed
        // by frame 12, the time of 12 would stretch frame 10 over the missing one, so the end
        // comes from the rate.
        row.end = next != nullptr && next->frame == in.frame + 1 ? next->timeSeconds
                  : byRate ? static_cast<double>(in.frame + 1) / fps
                           : in.timeSeconds + 1.0 / fps;
    }
    row.marks.damaged = in.damaged;
    row.marks.gapBefore = in.gapBeforeSeconds;
    for (const MetricDescriptor& metric : metricRegistry()) {
        const size_t i = indexOf(metric.metric);
        // A row with fewer values than there are metrics is accepted: the rest count as no value.
        const double value = i < in.values.size() ? in.values[i] : std::numeric_limits<double>::quiet_NaN();
        // The reverse of fillFrameRow: NaN becomes the metric's own mark, unless that mark is NaN
        // itself. A row can thus go out to the caller and come back for events or joining.
        row.values[i] = std::isnan(value) && !std::isnan(metric.noValue) ? metric.noValue : value;
    }
    return row;
}

// The receiver as the run's sink.
class ReceiverSink final : public RowSink {
public:
    explicit ReceiverSink(RowReceiver& receiver) : receiver_(receiver) {}

    // The receiver's answer is passed back up the chain of consumers, where false asks the run to
    // stop. Each call refills the same FrameRow, so a receiver that wants to keep a row has to
    // copy it. The picture is not handed on.
    bool row(const Row& row, const LumaView&) override {
        fillFrameRow(row, &row_);
        return receiver_.row(row_);
    }

    // The public event callback has no say in the run: only its rows can stop it, so this answers
    // true each time.
    bool event(const Event& event) override {
        receiver_.event(eventRecord(event));
        return true;
    }

private:
    RowReceiver& receiver_;
    FrameRow row_;  // one for the run: no allocation per row
};

// For trouble met while carrying a request out, such as an input that does not open. A request
// refused for its own values goes through invalid() instead, so callers can tell the two apart.
AnalysisResult failure(std::string message) {
    AnalysisResult result;
    result.status = AnalysisResult::Status::failed;
    result.message = std::move(message);
    return result;
}

AnalysisResult invalid(std::string message) {
    AnalysisResult result;
    result.status = AnalysisResult::Status::invalid;
    result.message = std::move(message);
    return result;
}

// The text that goes with a status. Only a complete run has none; a failed one leaves the switch
// and takes the most specific text there is: the outcome's own message, else the frame number
// followed by the read's message or the system's text for its error number.
std::string outcomeMessage(const RunOutcome& outcome) {
    switch (outcome.status) {
        case RunOutcome::Status::complete:
            return {};
        case RunOutcome::Status::stopped:
            return "stopped after " + std::to_string(outcome.analysed) + " frames";
        case RunOutcome::Status::ended:
            return "the input ends before frame " + std::to_string(outcome.failedFrame);
        case RunOutcome::Status::truncated:
            // The reader's own message is preferred, as it may say more than the frame number.
            return !outcome.read.message.empty() ? outcome.read.message
                                                 : "the input ends inside frame " + std::to_string(outcome.failedFrame);
        case RunOutcome::Status::damaged:
            return "the input is damaged: " + std::to_string(outcome.integrity.problemCount) + " problems met" +
                   (outcome.integrity.missingFrames
                        ? ", " + std::to_string(*outcome.integrity.missingFrames) + " stated frames not decoded"
                        : "");
        case RunOutcome::Status::failed:
            // Leaves the switch for the tail below, which builds the message of a failed run.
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

// Maps the run layer's statuses one to one onto the public ones. Public `invalid` has no partner
// here, because such requests end before a run begins. A status not listed comes out as failed, so
// a new one needs its own case.
AnalysisResult::Status statusOf(RunOutcome::Status status) {
    switch (status) {
        case RunOutcome::Status::complete:
            return AnalysisResult::Status::complete;
        case RunOutcome::Status::ended:
            return AnalysisResult::Status::ended;
        case RunOutcome::Status::truncated:
            return AnalysisResult::Status::truncated;
        case RunOutcome::Status::damaged:
            return AnalysisResult::Status::damaged;
        case RunOutcome::Status::stopped:
            return AnalysisResult::Status::stopped;
        case RunOutcome::Status::failed:
            break;
    }
    return AnalysisResult::Status::failed;
}

// What one call asks of the run besides the public options.
struct Call {
    EngineKind engine = EngineKind::fast;
    std::optional<int64_t> continuesFrom = std::nullopt;  // a later range of an analysis from this frame
    RangeCarry* carry = nullptr;  // a range's: what the join needs
};

// The common path of every analysis, whether from a file, memory or a feed. The request is checked
// first, then planned, then the source is moved to its start, then run. Refusals return before the
// receiver has had a row.
AnalysisResult run(FrameSource& source, const AnalysisOptions& options, RowReceiver& receiver, const Call& call) {
    const SourceInfo& info = source.info();
    if (const auto problem = frameSizeProblem(info.width, info.height)) {
        return invalid(*problem);
    }
    if (options.start < 0) {
        return invalid("the start frame must be 0 or greater");
    }
    if (options.frames && *options.frames < 0) {
        return invalid("the frame count must be 0 or greater");
    }
    if (options.threads > mostThreads) {
        return invalid("threads must be a whole number from 1 to " + std::to_string(mostThreads) +
                       ", or 0 for one per core, not " + std::to_string(options.threads));
    }
    if (options.fps) {
        if (const auto problem = rateProblem(*options.fps)) {
            return invalid(*problem);
        }
    }
    // The reference metrics keep their counters for the whole process: a second run would start
    // from the first one's state.
    static std::atomic<bool> referenceUsed{false};
    // exchange() tests and sets in one step, so of two threads arriving together only one passes.
    // The test of the engine comes first, which keeps fast runs from touching the flag.
    if (call.engine == EngineKind::reference && referenceUsed.exchange(true)) {
        return failure("the reference engine runs once per process");
    }

    RunRequest request;
    request.fps = options.fps;
    request.start = options.start;
    request.frames = options.frames;
    // Both time bounds go through the same check and into the request's `from` and `to`. A bound
    // that is not given leaves its place empty, which planRun reads as no bound. The number's text
    // goes along because planRun quotes it in its messages.
    for (const auto& [seconds, place] : {std::pair{options.fromSeconds, &request.from}, {options.toSeconds, &request.to}}) {
        if (seconds) {
            if (!std::isfinite(*seconds) || *seconds < 0.0) {
                return invalid("a time must be a finite number of seconds, 0 or more");
            }
            *place = Position{Position::Kind::seconds, 0, *seconds, std::to_string(*seconds)};
        }
    }
    request.engine = call.engine;
    request.threads = options.threads;
    request.continuesFrom = call.continuesFrom;
    // The plan also decides the rate, so it comes before the result is filled. A conflict between
    // the bounds, such as an end not after the start, comes back as text in `problem`.
    RunPlan plan = planRun(request, info);
    if (!plan.problem.empty()) {
        return invalid(plan.problem);
    }

    Profile profile;
    std::string problem;
    // The profile is read only when events are wanted; a path given without them is not looked at.
    // Reading it before the run means a bad profile is reported before any row is delivered.
    if (options.events && !profileAt(options.profile, &profile, &problem)) {
        return invalid(problem);
    }

    AnalysisResult result;
    result.input = inputInfo(info);
    result.fps = plan.fps;
    // A request for zero frames gets the input's description and rate, but no engine run and no
    // callback. The checks above have still been made.
    if (options.frames && *options.frames == 0) {
        return result;
    }
    ReceiverSink sink(receiver);
    // Has to come before runAnalysis: for a start given in time it writes the frame found into the
    // plan. Only an error or a cut input ends the call here; reaching the end is left to the run
    // to report.
    const ReadResult reached = reachPlannedStart(source, &plan);
    if (reached.status == ReadResult::Status::error || reached.status == ReadResult::Status::cut) {
        result.status = AnalysisResult::Status::failed;
        result.message = reached.message;
        return result;
    }
    // A null profile means that no event stage is set up. Profile and sink are held by reference
    // for the run, so both live in this function until it returns.
    const RunResult ran = runAnalysis(source, plan, options.events ? &profile : nullptr, sink);
    result.status = statusOf(ran.outcome.status);
    // Rows the receiver was offered, not frames the engine worked through: the frames a later
    // range only warms up with are left out.
    result.analysed = ran.delivered;
    result.message = outcomeMessage(ran.outcome);
    result.integrity = integrityOf(ran.outcome.integrity);
    if (call.carry != nullptr) {
        *call.carry = ran.carry;
    }
    return result;
}

// Opens the input, or returns null with a message. `refused` is set only when the stated size is
// impossible, which the callers report as invalid; any other trouble leaves it false and is
// reported as failed.
std::unique_ptr<FrameSource> open(const FileRequest& file, std::string* message, bool* refused) {
    SourceRequest request;
    request.input = file.path;
    request.width = file.width;
    request.height = file.height;
    request.pixelFormat = file.pixelFormat;
    request.stream = file.stream;
    request.allowPlaylists = file.allowPlaylists;
    // Checked only when the caller states both sides. The size the opened source reports is
    // checked again in run().
    if (request.width && request.height) {
        if (const auto problem = frameSizeProblem(*request.width, *request.height)) {
            *message = *problem;
            *refused = true;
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

AnalysisResult fileRun(const FileRequest& file, const AnalysisOptions& options, RowReceiver& receiver,
                       const Call& call) {
    std::string message;
    bool refused = false;
    std::unique_ptr<FrameSource> source = open(file, &message, &refused);
    if (!source) {
        return refused ? invalid(message) : failure(message);
    }
    return run(*source, options, receiver, call);
}

// The public feed as a source's feed.
class FeedAdapter final : public FrameFeed {
public:
    explicit FeedAdapter(LumaFeed& feed) : feed_(feed) {}
    bool next(uint8_t* luma) override { return feed_.next(luma); }

private:
    LumaFeed& feed_;
};

AnalysisResult framesRun(const uint8_t* first, std::ptrdiff_t frameStride, int64_t count, uint32_t width,
                         uint32_t height, const AnalysisOptions& options, RowReceiver& receiver, const Call& call) {
    const std::unique_ptr<FrameSource> source = makeMemorySource(first, frameStride, count, width, height);
    return run(*source, options, receiver, call);
}

AnalysisResult feedRun(LumaFeed& feed, uint32_t width, uint32_t height, const AnalysisOptions& options,
                       RowReceiver& receiver, const Call& call) {
    // Declared before the source, which refers to it: locals are destroyed in reverse order, so
    // the source goes first.
    FeedAdapter adapter(feed);
    const std::unique_ptr<FrameSource> source = makeFeedSource(adapter, width, height);
    return run(*source, options, receiver, call);
}

}  // namespace

// Built on the first call and kept for the process; initialising a local static is thread-safe in
// C++. The two fixed columns come first, so the metric at registry position i has its name at i +
// 2.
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

// The number returned indexes FrameRow::values, not columnNames(), which has two more columns in
// front.
std::optional<size_t> metricIndex(const std::string& column) {
    const MetricDescriptor* metric = metricByColumn(column);
    if (metric == nullptr) {
        return std::nullopt;
    }
    return indexOf(metric->metric);
}

// The range is tested first, so an index past the last metric answers false instead of reading
// beyond the registry.
bool isFlagMetric(size_t index) { return index < metricCount && metricRegistry()[index].isFlag; }

// The returned strings are literals and stay valid for the whole process. The last line serves a
// value outside the enumeration.
const char* statusName(AnalysisResult::Status status) {
    switch (status) {
        case AnalysisResult::Status::complete:
            return "complete";
        case AnalysisResult::Status::ended:
            return "ended";
        case AnalysisResult::Status::truncated:
            return "truncated";
        case AnalysisResult::Status::damaged:
            return "damaged";
        case AnalysisResult::Status::failed:
            return "failed";
        case AnalysisResult::Status::stopped:
            return "stopped";
        case AnalysisResult::Status::invalid:
            return "invalid";
    }
    return "failed";
}

// Judges rows already measured, without the input: each becomes an engine row again and goes
// through the detector in order. Rows must therefore be given in frame order, as each one may take
// its end from the row after it.
bool detectEvents(const std::vector<FrameRow>& rows, double fps, const std::string& profilePath,
                  std::vector<EventRecord>* events, std::string* error) {
    Profile profile;
    if (const auto problem = rateProblem(fps)) {
        *error = "events need " + problem->substr(4);
        return false;
    }
    if (!profileAt(profilePath, &profile, error)) {
        return false;
    }
    // Cleared only after the rate and the profile have passed, so a refused call leaves the
    // caller's list as it was.
    events->clear();
    EventDetector detector(profile, fps, [events](const Event& event) { events->push_back(eventRecord(event)); });
    for (size_t i = 0; i < rows.size(); ++i) {
        // The last row has no successor and gets a null pointer, which makes engineRow take a
        // missing end from the rate.
        detector.row(engineRow(rows[i], i + 1 < rows.size() ? &rows[i + 1] : nullptr, fps));
    }
    detector.end();
    return true;
}

// Accepts sizes whose width x height x 3 fits a signed 32-bit number. 1920 x 1080 gives 6,220,800
// and passes; for square frames 26754 is the last side that fits, since 26755 gives 2,147,490,075.
std::optional<std::string> frameSizeProblem(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) {
        return "frames of " + std::to_string(width) + " x " + std::to_string(height) + " have no pixels";
    }
    // The order matters: once each side is known to be at most INT32_MAX, the product times 3
    // stays below 2^64 and cannot wrap round to a small number that would pass.
    if (width > INT32_MAX || height > INT32_MAX || width * height * 3 > INT32_MAX) {
        return "frames of " + std::to_string(width) + " x " + std::to_string(height) + " are too large";
    }
    return std::nullopt;
}

// Opens the input only to describe it; no frame is analysed. The size the input states is not
// judged here, so a probe can describe an input that an analysis would refuse.
AnalysisResult probeFile(const FileRequest& file) {
    std::string message;
    bool refused = false;
    std::unique_ptr<FrameSource> source = open(file, &message, &refused);
    if (!source) {
        return refused ? invalid(message) : failure(message);
    }
    AnalysisResult result;
    result.input = inputInfo(source->info());
    return result;
}

AnalysisResult analyzeFile(const FileRequest& file, const AnalysisOptions& options, RowReceiver& receiver) {
    return fileRun(file, options, receiver, Call{});
}

AnalysisResult analyzeFrames(const uint8_t* first, std::ptrdiff_t frameStride, int64_t count, uint32_t width,
                             uint32_t height, const AnalysisOptions& options, RowReceiver& receiver) {
    return framesRun(first, frameStride, count, width, height, options, receiver, Call{});
}

AnalysisResult analyzeFeed(LumaFeed& feed, uint32_t width, uint32_t height, const AnalysisOptions& options,
                           RowReceiver& receiver) {
    return feedRun(feed, width, height, options, receiver, Call{});
}

// Splits in the run layer, through the overload of the same name with separate start and frame
// arguments, and copies the result into the public type.
std::vector<FrameRange> planRanges(std::optional<int64_t> inputFrames, const AnalysisOptions& options, unsigned parts) {
    std::vector<FrameRange> ranges;
    for (const SplitRange& range : nrvqa::planRanges(inputFrames, options.start, options.frames, parts)) {
        ranges.push_back(FrameRange{range.first, range.end});
    }
    return ranges;
}

// Runs one piece of a longer analysis. `options` describe the whole analysis and `frames` the
// piece; the rows and carry that come back are what joinRanges needs to put the pieces together.
AnalysisResult analyzeRange(const FileRequest& file, const AnalysisOptions& options, const FrameRange& frames,
                            RowReceiver& receiver, RangeRows* range) {
    if (!rangeMayBegin(options.start, frames.first)) {
        return invalid("a range of an analysis from frame " + std::to_string(options.start) +
                       " begins there or just after a flickering report (frame " + std::to_string(options.start) +
                       " + " + std::to_string(framePeriod) + "k + 1), not at frame " + std::to_string(frames.first));
    }
    if (options.events) {
        return invalid("a range cannot judge events: judge the joined rows");
    }
    // `end` is the first frame not in the range, so an end equal to `first` is an empty range and
    // allowed: it becomes a request for zero frames.
    if (frames.end && *frames.end < frames.first) {
        return invalid("a range ends before it begins");
    }
    AnalysisOptions own = options;
    // The piece's own bounds replace those of the whole: first 301 and end 601 give start 301 and
    // 300 frames. Without an end, the piece runs on to the end of the input.
    own.start = frames.first;
    own.frames = frames.end ? std::optional(*frames.end - frames.first) : std::nullopt;
    // -1 says that a metric was not measured in the range, the same mark runAnalysis writes. It
    // stays in place when the call ends before the engine has run.
    RangeCarry carry{};
    carry.fill(-1);
    Call call;
    // Only a later piece names the analysis it continues, which makes planRun add warm-up frames.
    // The first piece runs like a plain analysis.
    if (frames.first != options.start) {
        call.continuesFrom = options.start;
    }
    call.carry = &carry;
    AnalysisResult result = fileRun(file, own, receiver, call);
    // Filled whatever the status, so the row count matches the rows delivered even when the run
    // stopped early.
    if (range != nullptr) {
        range->rows = static_cast<size_t>(result.analysed);
        range->carry.assign(carry.begin(), carry.end());
    }
    return result;
}

// Expects `rows` to hold the ranges' rows one after another in the order of `ranges`, with each
// range's count telling where the next begins. The joining itself works on engine rows, so the
// rows are converted, joined in place and written back.
void joinRanges(std::vector<FrameRow>& rows, const std::vector<RangeRows>& ranges, double fps) {
    std::vector<Row> table;
    table.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        table.push_back(engineRow(rows[i], i + 1 < rows.size() ? &rows[i + 1] : nullptr, fps));
    }
    std::vector<RangePart> parts;
    for (const RangeRows& range : ranges) {
        RangePart part;
        part.rows = range.rows;
        part.carry.fill(-1);
        // A carry shorter than the metric count leaves -1 for the rest, and surplus entries are
        // ignored, so the copy stays within both arrays.
        for (size_t i = 0; i < part.carry.size() && i < range.carry.size(); ++i) {
            part.carry[i] = range.carry[i];
        }
        parts.push_back(part);
    }
    // The span selects the run layer's overload; it changes `table`, not the caller's rows.
    joinRanges(std::span<Row>(table), parts, fps);
    for (size_t i = 0; i < rows.size(); ++i) {
        // engineRow may have worked out an end the caller left open. The caller's own value is put
        // back, so joining does not change it.
        const double end = rows[i].endSeconds;
        fillFrameRow(table[i], &rows[i]);
        rows[i].endSeconds = end;
    }
}

std::vector<std::string> kernelTargets() { return availableTargets(); }

std::string kernelTarget() { return activeTarget(); }

bool selectKernelTarget(const std::string& name) { return chooseKernelTarget(name); }

namespace reference {

// Same path as the fast analysis, with only the engine changed. The three functions here share the
// flag in run(), so once one of them has passed it, a later call to any of them that reaches it
// fails.
AnalysisResult analyzeFile(const FileRequest& file, const AnalysisOptions& options, RowReceiver& receiver) {
    return fileRun(file, options, receiver, Call{EngineKind::reference});
}

AnalysisResult analyzeFrames(const uint8_t* first, std::ptrdiff_t frameStride, int64_t count, uint32_t width,
                             uint32_t height, const AnalysisOptions& options, RowReceiver& receiver) {
    return framesRun(first, frameStride, count, width, height, options, receiver, Call{EngineKind::reference});
}

AnalysisResult analyzeFeed(LumaFeed& feed, uint32_t width, uint32_t height, const AnalysisOptions& options,
                           RowReceiver& receiver) {
    return feedRun(feed, width, height, options, receiver, Call{EngineKind::reference});
}

}  // namespace reference

}  // namespace nrvqa
