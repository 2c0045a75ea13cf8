// The event rules behind the detector: one interface, one file per rule or family. Internal to
// events/.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/row.h"
#include "events/event.h"
#include "events/profile.h"

namespace nrvqa {

// What the detector knows about the frame a rule judges, besides its row.
struct FrameFacts {
    const Row* row = nullptr;
    bool first = false;     // the first row: its temporal values were not measured
    bool afterCut = false;  // the first frame of a new shot: comparisons with the frame before it
                            // say nothing about the picture
};

inline constexpr int64_t noPendingEnd = std::numeric_limits<int64_t>::max();

class Rule {
public:
    virtual ~Rule() = default;
    // Judges the next frame, in frame order; appends the events it completes.
    virtual void judge(const FrameFacts& facts, std::vector<Event>& out) = 0;
    // After the last frame: closes an interval still open.
    virtual void finish(std::vector<Event>& out) = 0;
    // The earliest last frame that an event not yet emitted may have; noPendingEnd when none is
    // open. Lets the detector hand out the events of all rules in the order of their ends.
    virtual int64_t pendingEnd() const = 0;
    // The first frame of an interval that is open but not yet reported, or -1.
    virtual int64_t candidateStart() const = 0;
    // Whether judging `next` as the next frame could make it the first frame of an interval (with
    // room for doubt: true where it is not sure). Lets the report keep thumbnails of only the
    // frames that may need one.
    virtual bool mayOpen(const FrameFacts& next) const = 0;
};

// How one frame stands against a level rule.
enum class Verdict {
    clear,     // not impaired, or no value
    held,      // beyond the release but not the threshold: keeps an open interval going
    impaired,  // at or beyond the threshold
};

// Durations are compared in seconds, from the rows' times. A small allowance keeps a duration
// that is a whole number of frames from missing by a rounding error (0.2 s at 25 fps is 5 frames,
// though 5 frames' times may span 0.20000000000000001 or 0.19999999999999998 s).
inline constexpr double secondsSlack = 1e-9;

// The interval logic shared by the rules: opens on an impaired frame, goes on over held and
// impaired frames, bridges interruptions (other frames, or time without frames) of up to
// gapSeconds, and emits the interval (first to last held or impaired frame) when it lasts at least
// minSeconds, from the start of its first frame to the end of its last. The peak is the most
// extreme value of its held and impaired frames; the event is an error when the peak reaches the
// error threshold or the interval lasts errorSeconds.
class IntervalTracker {
public:
    IntervalTracker(EventKind kind, const RuleSettings& settings, Direction direction);

    // The next frame, shown from `begin` to `end` seconds (a rule may count only part of it).
    void frame(int64_t frame, double begin, double end, Verdict verdict, double value, std::vector<Event>& out);
    void frame(const Row& row, Verdict verdict, double value, std::vector<Event>& out) {
        frame(row.frame, row.time, row.end, verdict, value, out);
    }
    // Opens (or extends) an interval over frames start .. frame, shown from `begin` to `end`, for
    // rules that see an impairment only some frames after it began.
    void impairedSince(int64_t start, double begin, int64_t frame, double end, double value);
    void finish(std::vector<Event>& out);

    int64_t pendingEnd() const { return open_ ? last_ : noPendingEnd; }
    int64_t candidateStart() const { return open_ ? start_ : -1; }
    bool isOpen() const { return open_; }
    Verdict judge(double value) const;

private:
    void close(std::vector<Event>& out);
    void take(double value);

    EventKind kind_;
    RuleSettings settings_;
    Direction direction_;
    bool open_ = false;
    int64_t start_ = 0;
    double begin_ = 0.0;  // when the interval's first frame is shown
    int64_t last_ = 0;    // last held or impaired frame
    double lastEnd_ = 0.0;
    double peak_ = 0.0;
};

// Builds an Event record over frames start .. end, shown from `begin` to `finish` seconds.
Event makeEvent(EventKind kind, int64_t start, int64_t end, double begin, double finish, double peak, bool error);

std::unique_ptr<Rule> makeFreezeRule(const Profile& profile, double fps);
std::unique_ptr<Rule> makeBlackRule(const Profile& profile, double fps);
// The rules that compare one indicator per frame with a threshold, with their guards against
// misleading values (all level kinds but slice, which has a rule of its own).
std::unique_ptr<Rule> makeLevelRule(EventKind kind, const Profile& profile);
std::unique_ptr<Rule> makeFlickerRule(const Profile& profile, double fps);
std::unique_ptr<Rule> makeSliceRule(const Profile& profile);
// What the reads of the frames told: runs of damaged frames, and gaps in the timestamps.
std::unique_ptr<Rule> makeDamagedRule(const Profile& profile);
std::unique_ptr<Rule> makeGapRule(const Profile& profile);

// Decides which frames are cuts. Judges frame n when the row of n + 1 is known.
class SceneCutJudge {
public:
    explicit SceneCutJudge(const RuleSettings& settings) : settings_(settings) {}
    // Whether `current` is the first frame of a new shot, given the activities of the frame
    // before it (NaN for none) and after it (NaN when it is the last one).
    bool isCut(double before, double current, double after) const;

private:
    RuleSettings settings_;
};

}  // namespace nrvqa
