/*
 * Plans and carries out one analysis between a frame source and the row sinks. planRun turns the
 * request into frame numbers or times, reachPlannedStart resolves a start in time by seeking, and
 * runAnalysis then runs the engine; they have to be called in that order. Rows pass from the
 * engine through FromFrame, which trims and counts them, and on to the event stage or straight to
 * the sinks. Afterwards those counts and the source's problems give the integrity, which can still
 * change the status. integrityWarnings puts the findings into words.
 */
#include "core/run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analyzer/analyzer.h"
#include "kernels/dispatch.h"
#include "sinks/runStatistics.h"

namespace nrvqa {

namespace {

// The problems kept with their frames and times; the rest are counted.
constexpr size_t detailedProblems = 20;

// Passes on the rows from `first` on (a continuation's frame before its range gives no row), and
// up to the frame before `to` seconds; notes what the rows tell of the input.
class FromFrame final : public RowConsumer {
public:
    FromFrame(int64_t first, std::optional<double> to, double fps, RowConsumer& next)
        : first_(first), to_(to), frameSeconds_(1.0 / fps), next_(next) {}

    bool row(const Row& row, const LumaView& luma) override {
        // True keeps the engine going: these warm-up frames are needed for the values of the
        // frames after them.
        if (row.frame < first_) {
            return true;
        }
        // Compared with a small tolerance, since a time that should equal `to` may come out
        // slightly below it. The bound itself is excluded: with `to` at 2.0 s and 25 fps, frame 49
        // is the last one passed on and frame 50 stops the run.
        if (to_ && row.time >= *to_ - 1e-6) {
            reachedEnd_ = true;
            return false;
        }
        if (delivered_ == 0) {
            firstTime_ = row.time;
        }
        // Counted before the row is handed on, so a row on which the receiver asks to stop is
        // still among those delivered.
        ++delivered_;
        last_ = row.frame;
        endTime_ = row.end;
        const double shown = row.end - row.time;
        // A frame is irregular when it is shown for more than a quarter of a frame longer or
        // shorter than the rate says: at 25 fps, 0.06 s counts and 0.045 s does not. Frames after
        // a gap are left out here.
        if (row.marks.gapBefore == 0.0 && std::fabs(shown - frameSeconds_) > 0.25 * frameSeconds_) {
            ++irregular_;
        }
        return next_.row(row, luma);
    }

    int64_t delivered() const { return delivered_; }
    int64_t last() const { return last_; }
    double firstTime() const { return firstTime_; }
    double endTime() const { return endTime_; }
    int64_t irregular() const { return irregular_; }
    // Whether the rows reached the `to` time: the run ended where it was asked to.
    bool reachedEnd() const { return reachedEnd_; }

private:
    int64_t first_;
    std::optional<double> to_;
    double frameSeconds_;
    RowConsumer& next_;
    int64_t delivered_ = 0;
    // -1 while no row has passed, so that every problem's frame then lies after the last row.
    int64_t last_ = -1;
    double firstTime_ = 0.0;
    double endTime_ = 0.0;
    int64_t irregular_ = 0;
    bool reachedEnd_ = false;
};

// What the run found about the input, from the source's problems at the frames it delivered and
// from its rows.
InputIntegrity integrityOf(const FrameSource& source, const RunOutcome& outcome, const FromFrame& rows,
                           int64_t firstDelivered) {
    InputIntegrity integrity;
    integrity.frames = rows.delivered();
    integrity.firstTime = rows.firstTime();
    integrity.endTime = rows.endTime();
    integrity.irregularFrames = rows.irregular();
    // Problems met after the last row count when the run read the input to its end.
    const bool toTheEnd = outcome.read.status == ReadResult::Status::end || outcome.read.status == ReadResult::Status::cut;
    for (const InputProblem& problem : source.problems()) {
        // Leaves out problems from before the frames asked for, and those the decoder met by
        // reading ahead of a run that ended early. They say nothing about the rows delivered.
        if (problem.frame < firstDelivered || (problem.frame > rows.last() && !toTheEnd)) {
            continue;
        }
        switch (problem.kind) {
            case InputProblem::Kind::decoderError: ++integrity.decoderErrors; break;
            case InputProblem::Kind::damagedFrame: ++integrity.damagedFrames; break;
            case InputProblem::Kind::corruptPacket: ++integrity.corruptPackets; break;
            case InputProblem::Kind::timestampGap:
                ++integrity.timestampGaps;
                integrity.gapSeconds += problem.seconds;
                break;
            case InputProblem::Kind::timestampJump: ++integrity.timestampJumps; break;
        }
        // Counted whether or not the details are kept, so that the total stays right beyond the
        // limit.
        ++integrity.problemCount;
        if (integrity.problems.size() < detailedProblems) {
            integrity.problems.push_back(problem);
        }
    }
    const SourceInfo& info = source.info();
    // Stated and delivered frames can be compared only when the run began at frame 0 and read to
    // the end. 250 stated and 240 delivered give 10 missing. A truncated input is left out, as it
    // is reported as such.
    if (toTheEnd && firstDelivered == 0 && info.statedFrames && rows.delivered() < *info.statedFrames &&
        outcome.status != RunOutcome::Status::truncated) {
        integrity.missingFrames = *info.statedFrames - rows.delivered();
    }
    if (outcome.status == RunOutcome::Status::truncated) {
        integrity.truncated = true;
        integrity.truncation = outcome.read.message;
    }
    return integrity;
}

// The event of a truncated input: from the end of its last frame to the end it states (or the
// frame it ends inside).
Event truncatedEvent(const InputIntegrity& integrity, const SourceInfo& info, const RunOutcome& outcome, double fps) {
    // With failed frame 200 at 25 fps, rows ending at 8.0 s, and 250 frames and 10 s stated, the
    // event covers frames 200 to 249 and 8.0 to 10.0 s, with a peak of 2.0. If the input states
    // neither, it covers frame 200 alone, up to 8.04 s. The end is kept after the beginning, so
    // the peak is above 0.
    const int64_t first = outcome.failedFrame;
    const int64_t last = info.statedFrames && *info.statedFrames > first ? *info.statedFrames - 1 : first;
    const double begin = integrity.frames > 0 ? integrity.endTime : static_cast<double>(first) / fps;
    const double finish = info.statedDuration && *info.statedDuration > begin ? *info.statedDuration : begin + 1.0 / fps;
    Event event;
    event.kind = kindName(EventKind::truncated);
    event.startFrame = first;
    event.endFrame = last;
    event.startSeconds = begin;
    event.endSeconds = finish;
    event.severity = Severity::error;
    event.peak = finish - begin;
    return event;
}

// The sinks as the engine's consumer, when no event stage stands between them.
class ToSinks final : public RowConsumer {
public:
    explicit ToSinks(RowSink& sinks) : sinks_(sinks) {}
    bool row(const Row& row, const LumaView& luma) override { return sinks_.row(row, luma); }

private:
    RowSink& sinks_;
};

// "25 fps" for messages.
std::string clockRate(const SourceInfo& info) {
    char text[32];
    // Six significant digits show 30000/1001 as "29.97 fps".
    std::snprintf(text, sizeof text, "%.6g fps", info.fps.value_or(25.0));
    return text;
}

}  // namespace

// The rate asked for wins, then the input's own if it is finite and above 0, then the default. The
// asked rate is returned unchecked, so callers have to check it beforehand, as the library does.
double runRate(const std::optional<double>& asked, const SourceInfo& info) {
    if (asked) {
        return *asked;
    }
    if (info.fps && std::isfinite(*info.fps) && *info.fps > 0.0) {
        return *info.fps;
    }
    return static_cast<double>(DEFAULT_FPS);
}

namespace {

// A place as seconds from the start of the input; none, with `problem` set, when the input cannot
// tell it.
std::optional<double> secondsOf(const Position& place, const SourceInfo& info, double fps, std::string* problem) {
    switch (place.kind) {
        case Position::Kind::frame:
            return static_cast<double>(place.frame) / fps;
        case Position::Kind::seconds:
            return place.seconds;
        case Position::Kind::timecode:
            break;
    }
    if (!info.timecode) {
        *problem = "timecode " + place.text + ": " + info.name + " states no start timecode";
        return std::nullopt;
    }
    // A text that is no label of this timecode gives no value, and the message then names the
    // label the input starts at to show the form expected.
    const std::optional<double> seconds = info.timecode->secondsOf(place.text);
    if (!seconds) {
        *problem = "timecode " + place.text + " is no label of " + info.name + "'s timecode (it starts at " +
                   info.timecode->at(0.0) + ")";
    }
    return seconds;
}

// The first frame shown at `seconds` or later, for frames timed by the rate.
int64_t frameAt(double seconds, double fps) {
    // Rounds up, since a frame already showing before `seconds` is not wanted: at 25 fps, 2.0 s
    // gives frame 50 and 2.01 s gives frame 51. The small subtraction absorbs rounding noise: 0.28
    // * 25 comes out just above 7 and would otherwise give frame 8.
    return std::max<int64_t>(0, static_cast<int64_t>(std::ceil(seconds * fps - 1e-6)));
}

}  // namespace

// Works from the request and the input's description alone, without reading a frame. Failures are
// reported in `problem`, which callers have to test before they use the rest of the plan.
RunPlan planRun(const RunRequest& request, const SourceInfo& info) {
    RunPlan plan;
    plan.fps = runRate(request.fps, info);
    plan.engine.kind = request.engine;
    plan.engine.threads = request.threads;
    plan.engine.fps = plan.fps;
    // A rate given by the caller replaces the input's timestamps: frames are then timed by that
    // rate, and times in the request can be turned into frame numbers here.
    plan.engine.sourceTimes = info.timestamps && !request.fps;
    int64_t start = request.start;
    std::optional<int64_t> frames = request.frames;
    if (request.from) {
        if (request.from->kind == Position::Kind::frame) {
            start = request.from->frame;
        } else if (const std::optional<double> seconds = secondsOf(*request.from, info, plan.fps, &plan.problem)) {
            // With the input's own timestamps, no formula tells which frame is shown at a time.
            // The time is kept, and reachPlannedStart finds the frame.
            if (plan.engine.sourceTimes) {
                plan.fromSeconds = *seconds;
            } else {
                start = frameAt(*seconds, plan.fps);
            }
        }
    }
    if (request.to) {
        std::optional<int64_t> end;
        if (request.to->kind == Position::Kind::frame) {
            end = request.to->frame;
        } else if (const std::optional<double> seconds = secondsOf(*request.to, info, plan.fps, &plan.problem)) {
            // An end in time likewise stays a time; FromFrame stops the run when a row reaches it.
            if (plan.engine.sourceTimes) {
                plan.toSeconds = *seconds;
                if (plan.fromSeconds && *seconds <= *plan.fromSeconds) {
                    plan.problem = "--to " + request.to->text + " is not after --ss " + request.from->text;
                }
            } else {
                end = frameAt(*seconds, plan.fps);
            }
        }
        if (end && !plan.fromSeconds) {
            // The end is the first frame not analysed: start 50 and end 75 give 25 frames, 50 to
            // 74. An end at or before the start is refused, and the count is still kept from going
            // negative.
            if (*end <= start) {
                plan.problem = "--to " + request.to->text + " (frame " + std::to_string(*end) +
                               ") is not after the first frame analysed, " + std::to_string(start);
            }
            frames = std::max<int64_t>(0, *end - start);
        }
    }
    plan.firstDelivered = start;
    // A frame's values reach back two frames (the hits): a later range warms up with both.
    const int64_t warmUp = request.continuesFrom ? std::clamp<int64_t>(start - *request.continuesFrom, 0, 2) : 0;
    plan.engine.start = start - warmUp;
    plan.engine.periodOrigin = request.continuesFrom;
    if (frames) {
        // The engine's count includes the warm-up, or the range would end that many frames early.
        // The expected rows leave it out, as FromFrame drops those frames.
        plan.engine.frames = *frames + warmUp;
        plan.expectedRows = *frames;
    } else if (info.frameCount && !plan.fromSeconds && !plan.toSeconds) {
        // A start beyond the last frame expects 0 rows. With a bound in time the number is not
        // known beforehand and stays empty.
        plan.expectedRows = std::max<int64_t>(0, *info.frameCount - start);
    }
    return plan;
}

// Does nothing for a plan that begins at a frame number. Otherwise it seeks and sets the engine's
// start and the first row delivered to the frame found; without this step a timed plan would still
// carry the request's start frame. The caller has to look at the status returned.
ReadResult reachPlannedStart(FrameSource& source, RunPlan* plan) {
    if (!plan->fromSeconds) {
        return ReadResult{};
    }
    int64_t index = 0;
    const ReadResult reached = source.seekTime(*plan->fromSeconds, &index);
    plan->engine.start = index;
    plan->firstDelivered = index;
    return reached;
}

RunResult runAnalysis(FrameSource& source, const RunPlan& plan, const Profile* events, RowSink& sinks) {
    RunResult result;
    std::optional<EventStage> stage;
    ToSinks direct(sinks);
    if (events != nullptr) {
        stage.emplace(*events, plan.fps, sinks);
    }
    // The chain is built from its far end, as each consumer holds a reference to the next; all of
    // them live until this function returns. The event stage takes the rows when there is one,
    // otherwise they go straight to the sinks.
    FromFrame delivered(plan.firstDelivered, plan.toSeconds, plan.fps,
                        stage ? static_cast<RowConsumer&>(*stage) : static_cast<RowConsumer&>(direct));
    RunOutcome& outcome = result.outcome;
    outcome = analyse(source, plan.engine, delivered);
    result.delivered = delivered.delivered();
    // Reaching `to` and a receiver asking to stop look alike to the engine, which reports both as
    // stopped. reachedEnd() tells them apart.
    if (delivered.reachedEnd() && outcome.status == RunOutcome::Status::stopped) {
        // The rows reached the time asked for: the run is complete, that row not among them.
        outcome.status = RunOutcome::Status::complete;
        outcome.analysed = result.delivered;
    } else if (plan.toSeconds && outcome.status == RunOutcome::Status::complete && !delivered.reachedEnd() &&
               outcome.read.status == ReadResult::Status::end) {
        outcome.status = RunOutcome::Status::ended;  // the input ended before the time asked for
    }
    // Comes after the corrections above, since it reads the status, and before the test for
    // damage, which needs its result.
    outcome.integrity = integrityOf(source, outcome, delivered, plan.firstDelivered);
    // Only a run that would otherwise count as complete or ended becomes damaged; stopped,
    // truncated and failed say more and are kept.
    if ((outcome.status == RunOutcome::Status::complete || outcome.status == RunOutcome::Status::ended) &&
        outcome.integrity.damaged()) {
        outcome.status = RunOutcome::Status::damaged;
    }
    if (stage) {
        // Added before finish(), which closes the stage; the worst event and the kinds are read
        // only after that, so they can include this one.
        if (outcome.integrity.truncated && events->rule(EventKind::truncated).enabled) {
            stage->add(truncatedEvent(outcome.integrity, source.info(), outcome, plan.fps));
        }
        stage->finish();
        result.worstEvent = stage->worst();
        result.eventKinds = stage->kinds();
    }
    for (size_t i = 0; i < metricCount; ++i) {
        // -1 marks a metric that was not measured in this run; the library hands the same mark to
        // its callers.
        result.carry[i] = result.outcome.firstMeasured[i].value_or(-1);
    }
    return result;
}

// Gives one line per problem kept, then one line with the totals, then one on irregular
// timestamps. An input with nothing to report gives an empty list.
std::vector<std::string> integrityWarnings(const InputIntegrity& integrity, const SourceInfo& info) {
    std::vector<std::string> lines;
    const auto at = [&](const InputProblem& problem) {
        std::string where = "frame " + std::to_string(problem.frame) + ", " + clockTime(problem.time);
        if (info.timecode) {
            where += ", " + info.timecode->at(problem.time);
        }
        return where;
    };
    for (const InputProblem& problem : integrity.problems) {
        lines.push_back(info.name + ": " + problem.what + " [" + at(problem) + "]");
    }
    std::vector<std::string> counts;
    const auto count = [&](int64_t n, const char* one, const char* many) {
        // Zero adds nothing to the line; 1 gives "1 damaged frame" and 3 gives "3 damaged frames".
        if (n > 0) {
            counts.push_back(std::to_string(n) + " " + (n == 1 ? one : many));
        }
    };
    count(integrity.decoderErrors, "decoder error", "decoder errors");
    count(integrity.damagedFrames, "damaged frame", "damaged frames");
    count(integrity.corruptPackets, "corrupt packet", "corrupt packets");
    count(integrity.timestampGaps, "timestamp gap", "timestamp gaps");
    count(integrity.timestampJumps, "timestamp jump", "timestamp jumps");
    if (integrity.missingFrames) {
        // Reading statedFrames here relies on integrityOf setting missingFrames only for an input
        // that states its frames, so `info` has to be that of the same source.
        counts.push_back(std::to_string(integrity.frames) + " of the " + std::to_string(*info.statedFrames) +
                         " frames it states decoded");
    }
    if (!counts.empty()) {
        std::string text;
        for (const std::string& part : counts) {
            text += (text.empty() ? "" : ", ") + part;
        }
        // With 35 problems met and 20 kept, the line ends its list with "(15 not listed)".
        const int64_t more = integrity.problemCount - static_cast<int64_t>(integrity.problems.size());
        lines.push_back(info.name + ": damaged: " + text + (more > 0 ? " (" + std::to_string(more) + " not listed)" : "") +
                        "; the run went on with the frames the decoder gave");
    }
    // Only for inputs with timestamps of their own, since the message explains that the times
    // given are the frames' own.
    if (integrity.irregularFrames > 0 && info.timestamps) {
        lines.push_back(info.name + ": irregular timestamps: " + std::to_string(integrity.irregularFrames) + " of " +
                        std::to_string(integrity.frames) + " frames are shown for other than one frame at " +
                        clockRate(info) + "; times are the frames' own");
    }
    return lines;
}

bool chooseKernelTarget(const std::string& name) { return selectTarget(name); }

}  // namespace nrvqa
