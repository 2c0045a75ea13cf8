// The event rules on synthetic row streams: a table of series in, intervals out.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "events/detector.h"
#include "events/profile.h"

namespace {

using namespace nrvqa;

// Checks how rows of per-frame metrics become events with a kind, an inclusive frame interval and
// a severity. A table case lists stretches of frames to alter; rowsOf builds clean rows and
// applies the alterations, and detect feeds them in frame order to a fresh detector, ends it and
// gathers what its callback delivers. The table test compares kind, interval and severity. The
// tests after it cover times, peaks, the order of delivery and the starts of intervals that are
// still open.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A row of ordinary clean, moving camera footage.
Row cleanRow(int64_t frame) {
    // The baseline must trip no rule of the default profile: an edit changes only the metrics it
    // names, so a baseline value past a threshold would add events to other cases too. The first
    // table case guards this by expecting nothing from 100 such rows.
    Row row{};
    row.frame = frame;
    row[Metric::blockiness] = 1.0;
    row[Metric::spatialActivity] = 40.0;
    row[Metric::letterbox] = 0.0;
    row[Metric::pillarbox] = 0.0;
    row[Metric::blockLoss] = 0.0;
    row[Metric::blur] = 2.0;
    row[Metric::exposure] = 120.0;
    row[Metric::interlace] = 0.01;
    row[Metric::noise] = 3.0;
    row[Metric::slice] = 1.5;
    row[Metric::contrast] = 25.0;
    row[Metric::blackout] = 0;
    // Frame 0 has no frame before it to differ from, so its 0.0 must not count as a repeat. Rows
    // that start at frame 100 have 10.0 from their first row on.
    row[Metric::temporalActivity] = frame == 0 ? 0.0 : 10.0;
    row[Metric::freezing] = 0;
    // Frames 0, 8, 16 and so on carry a value and those between hold -1; the case that raises
    // Flickering to 0.8 keeps the same rhythm.
    row[Metric::flickering] = frame % 8 == 0 ? 0.125 : -1.0;
    return row;
}

using Edit = std::function<void(Row&)>;

// Applies `edit` to the rows of frames first .. last.
struct Stretch {
    // Both ends are inclusive and count positions in the run, not frame numbers: in a run that
    // starts at frame 100, 10 to 19 alters frames 110 to 119.
    int64_t first;
    int64_t last;
    Edit edit;
};

struct Expected {
    std::string kind;
    int64_t start;
    int64_t end;
    Severity severity;
};

// Lets EXPECT_EQ compare whole vectors, so a missing, extra or misplaced event fails a case as
// well as a wrong field.
bool operator==(const Expected& a, const Expected& b) {
    return a.kind == b.kind && a.start == b.start && a.end == b.end && a.severity == b.severity;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Expected; a failure then reads like "blur 10-79" and the severity name instead of raw bytes.
void PrintTo(const Expected& e, std::ostream* os) {
    *os << e.kind << " " << e.start << "-" << e.end << " " << severityName(e.severity);
}

struct Case {
    const char* name;
    int64_t frames;
    std::vector<Stretch> stretches;
    std::vector<Expected> expected;
    const char* profile = "";  // TOML over the default profile
};

std::vector<Event> detect(const std::vector<Row>& rows, const Profile& profile, double fps = 25.0) {
    std::vector<Event> events;
    // The callback holds a reference to events, which is declared first and so outlives the
    // detector.
    EventDetector detector(profile, fps, [&](const Event& event) { events.push_back(event); });
    for (const Row& row : rows) {
        detector.row(row);
    }
    // An interval that reaches the last row, such as the freeze at 40 to 49 of 50 frames, is still
    // open here and comes out only through this call.
    detector.end();
    return events;
}

std::vector<Row> rowsOf(int64_t frames, const std::vector<Stretch>& stretches, int64_t firstFrame = 0) {
    std::vector<Row> rows;
    for (int64_t i = 0; i < frames; ++i) {
        Row row = cleanRow(firstFrame + i);
        // Edits run in list order on the same row, so a later stretch wins where two overlap: blur
        // 7.0 over 20 to 59 followed by 10.0 at 30 leaves a single peak at frame 30.
        for (const Stretch& stretch : stretches) {
            if (i >= stretch.first && i <= stretch.last) {
                stretch.edit(row);
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// The shared edits must stay above the table: globals of one source file are initialised in order
// of definition, and the table copies them while it is being built.
const Edit repeat = [](Row& r) { r[Metric::temporalActivity] = 0.0; };
// Leaves the temporal activity at 10, so flat frames alone do not count as repeated; the case that
// wants both adds repeat from frame 11, one frame after the picture turned black.
const Edit flatBlack = [](Row& r) {
    r[Metric::blackout] = 1;
    r[Metric::letterbox] = 1.0;
    r[Metric::pillarbox] = 1.0;
    r[Metric::exposure] = 16.0;
    r[Metric::contrast] = 0.0;
    r[Metric::blur] = 0.0;
    r[Metric::slice] = 1.0;
};
Edit blurOf(double value) {
    // Captures by value because the edit runs long after the parameter is gone.
    return [value](Row& r) { r[Metric::blur] = value; };
}
Edit sliceOf(double value) {
    return [value](Row& r) { r[Metric::slice] = value; };
}
const Edit brightOnOdd = [](Row& r) {
    // Exposure swings between 120 and 150 on neighbouring frames. The stretch 21 to 43 begins and
    // ends on odd frames, so its ends are the first and last bright ones.
    if (r.frame % 2 == 1) {
        r[Metric::exposure] = 150.0;
    }
};

// Cases run at 25 frames a second. Gaps count the clean frames between two stretches: 39 to 52
// leaves 40 to 51, which is 12 frames and is bridged, while 39 to 53 leaves 13 and splits the
// event. Pairs like this pin a limit from both sides, so a changed default in the profile shifts
// the frame numbers they need.
const Case cases[] = {
    {"clean footage gives no event", 100, {}, {}},
    {"a freeze at the first frames leaves out the first row, whose activity is not measured",
     50, {{0, 9, repeat}}, {{"freeze", 1, 9, Severity::warning}}},
    {"a freeze at the last frames is closed at the end",
     50, {{40, 49, repeat}}, {{"freeze", 40, 49, Severity::warning}}},
    {"a freeze shorter than its minimum is not reported", 50, {{20, 25, repeat}}, {}},
    {"a freeze of error_seconds is an error", 100, {{10, 59, repeat}}, {{"freeze", 10, 59, Severity::error}}},
    {"repeated flat frames are black, not frozen",
     60, {{10, 29, flatBlack}, {11, 29, repeat}}, {{"black", 10, 29, Severity::warning}}},
    {"a one-frame black event with no minimum", 30, {{10, 10, flatBlack}},
     {{"black", 10, 10, Severity::warning}}, "[black]\nmin_seconds = 0\n"},
    {"flat frames give Letterbox and Pillarbox 1 but no bands", 100, {{0, 99, flatBlack}},
     {{"black", 0, 99, Severity::error}}},
    {"two blur stretches joined by a gap shorter than gap_seconds",
     100, {{10, 39, blurOf(7.0)}, {43, 79, blurOf(7.0)}}, {{"blur", 10, 79, Severity::warning}}},
    {"two blur stretches apart by more than gap_seconds",
     120, {{5, 34, blurOf(7.0)}, {60, 99, blurOf(7.0)}},
     {{"blur", 5, 34, Severity::warning}, {"blur", 60, 99, Severity::warning}}},
    {"a gap of exactly gap_seconds (12 frames) is bridged",
     100, {{10, 39, blurOf(7.0)}, {52, 79, blurOf(7.0)}}, {{"blur", 10, 79, Severity::warning}}},
    {"a gap one frame longer is not",
     100, {{10, 39, blurOf(7.0)}, {53, 89, blurOf(7.0)}},
     {{"blur", 10, 39, Severity::warning}, {"blur", 53, 89, Severity::warning}}},
    {"hysteresis: the threshold opens, the release holds, below the release ends",
     100, {{10, 10, blurOf(6.0)}, {11, 59, blurOf(5.0)}, {60, 99, blurOf(4.99)}},
     {{"blur", 10, 59, Severity::warning}}, "[blur]\ngap_seconds = 0\n"},
    {"values between release and threshold never open an interval", 100, {{0, 99, blurOf(5.5)}}, {}},
    {"a peak at error_threshold makes an error", 100, {{20, 59, blurOf(7.0)}, {30, 30, blurOf(10.0)}},
     {{"blur", 20, 59, Severity::error}}},
    {"NaN values are not impaired and a short run of them is bridged",
     100, {{10, 69, blurOf(7.0)}, {30, 33, blurOf(nan)}}, {{"blur", 10, 69, Severity::warning}}},
    {"NaN contrast on flat-ish frames raises nothing", 100,
     {{0, 99, [](Row& r) { r[Metric::contrast] = nan; }}}, {}},
    {"block loss -1 on small frames raises nothing", 100,
     {{0, 99, [](Row& r) { r[Metric::blockLoss] = -1.0; }}}, {}},
    {"block loss on heavily blocky frames is blocking, not loss", 100,
     {{10, 59, [](Row& r) {
          // Lower blockiness means stronger blocking, the clean value being 1.0. At 0.1 the
          // blocking rule takes the frames and the block loss of 100 goes unreported; the next
          // case has the same loss at 0.45 and gets block_loss instead.
          r[Metric::blockiness] = 0.1;
          r[Metric::blockLoss] = 100.0;
      }}},
     {{"blocking", 10, 59, Severity::error}}},
    {"block loss on mildly blocky frames is loss", 100,
     {{10, 12, [](Row& r) {
          r[Metric::blockiness] = 0.45;
          r[Metric::blockLoss] = 100.0;
      }}},
     {{"block_loss", 10, 12, Severity::warning}}},
    {"noise that zig-zags like combing is noise, not interlace", 100,
     {{0, 99, [](Row& r) {
          // Both metrics are far above their clean values of 3.0 and 0.01, yet a single event is
          // expected: high noise has to hold back the interlace rule.
          r[Metric::noise] = 15.0;
          r[Metric::interlace] = 0.1;
      }}},
     {{"noise", 0, 99, Severity::error}}},
    {"brightness alternating frame by frame flickers", 100, {{21, 43, brightOnOdd}},
     {{"flicker", 21, 43, Severity::error}}},
    {"a Flickering of 0.8 on a steady picture is no flicker", 100,
     {{0, 99, [](Row& r) { r[Metric::flickering] = r.frame % 8 == 0 ? 0.8 : -1.0; }}}, {}},
    {"a single flash is no flicker", 100, {{40, 40, [](Row& r) { r[Metric::exposure] = 200.0; }}}, {}},
    {"an infinite slice throughout is texture", 100, {{0, 99, sliceOf(inf)}}, {}},
    {"an infinite slice flapping with finite values is texture", 100,
     {{10, 89, [](Row& r) { r[Metric::slice] = r.frame % 3 == 0 ? 1.5 : inf; }}}, {}},
    {"a short run of infinite slice between steady values is a lost slice", 100, {{40, 49, sliceOf(inf)}},
     {{"slice", 40, 49, Severity::error}}},
    {"an infinite run from the start that settles is a lost slice", 100, {{0, 24, sliceOf(inf)}},
     {{"slice", 0, 24, Severity::error}}},
    {"an infinite run that reaches the end is not", 100, {{80, 99, sliceOf(inf)}}, {}},
    {"an infinite run longer than inf_seconds is texture", 200, {{40, 99, sliceOf(inf)}}, {}},
    {"a finite slice above its threshold", 100, {{30, 32, sliceOf(50.0)}}, {{"slice", 30, 32, Severity::warning}}},
    {"letterbox bands raise Slice without loss", 100,
     {{0, 99, [](Row& r) {
          // The case before shows that a slice of 50 is enough for an event on clean rows, so with
          // 60 here it is the bands that hold the slice rule back.
          r[Metric::letterbox] = 0.25;
          r[Metric::slice] = 60.0;
      }}},
     {{"letterbox", 0, 99, Severity::warning}}},
    {"scene cuts are events when the profile reports them", 100,
     {{50, 50, [](Row& r) { r[Metric::temporalActivity] = 80.0; }}}, {{"scene_cut", 50, 50, Severity::warning}},
     "[scene_cut]\nreport = true\n"},
    {"a disabled rule reports nothing", 50, {{0, 49, blurOf(20.0)}}, {}, "[blur]\nenabled = false\n"},
};

TEST(EventRules, SeriesInIntervalsOut) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh default for each case, so the settings one case parses over it cannot leak into
        // the next.
        Profile profile = defaultProfile();
        std::string error;
        // A profile that does not parse ends the whole test, since the cases after it would not
        // run; a mismatch in the events below only marks its case and the loop goes on.
        ASSERT_TRUE(parseProfile(c.profile, "case", &profile, &error)) << error;
        std::vector<Expected> found;
        for (const Event& event : detect(rowsOf(c.frames, c.stretches), profile)) {
            found.push_back({event.kind, event.startFrame, event.endFrame, event.severity});
        }
        EXPECT_EQ(found, c.expected);
    }
}

// Times come from the frame numbers of the rows (which start where the run started) and the
// run's frame rate; the end time is the end of the last frame.
TEST(EventRules, TimesAndPeakOfAnEvent) {
    // Positions 10 to 19 become frames 110 to 119, which at 30 frames a second start at 110 / 30
    // and end at 120 / 30 = 4 seconds.
    const std::vector<Row> rows = rowsOf(60, {{10, 19, repeat}}, 100);
    const std::vector<Event> events = detect(rows, defaultProfile(), 30.0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].startFrame, 110);
    EXPECT_EQ(events[0].endFrame, 119);
    EXPECT_DOUBLE_EQ(events[0].startSeconds, 110.0 / 30.0);
    EXPECT_DOUBLE_EQ(events[0].endSeconds, 120.0 / 30.0);
    EXPECT_EQ(events[0].peak, 0.0);  // the run was too short for the Freezing flag

    // The flag comes two frames into the freeze, and the peak still picks it up: it is gathered
    // over the whole interval, not taken from the first frame.
    std::vector<Row> flagged = rowsOf(60, {{10, 19, repeat}, {12, 19, [](Row& r) { r[Metric::freezing] = 1; }}});
    EXPECT_EQ(detect(flagged, defaultProfile()).at(0).peak, 1.0);
    // For black the peak is the lowest exposure: one frame at 12 among frames at 16 gives 12.
    EXPECT_EQ(detect(rowsOf(60, {{10, 29, flatBlack}, {15, 15, [](Row& r) { r[Metric::exposure] = 12.0; }}}),
                     defaultProfile())
                  .at(0)
                  .peak,
              12.0);
}

// Events come out in the order of their ends, as soon as no other rule can still give one that
// ends before them: a freeze inside a letterbox that lasts to the end comes before it, and
// before the run ends.
TEST(EventRules, EventsStreamInTheOrderOfTheirEnds) {
    const std::vector<Row> rows =
        rowsOf(300, {{0, 299, [](Row& r) { r[Metric::letterbox] = 0.25; }}, {10, 30, repeat}, {100, 120, repeat}});
    std::vector<Event> events;
    // Drives the detector directly instead of through detect, because the check has to look
    // between the last row and the end of the run.
    EventDetector detector(defaultProfile(), 25.0, [&](const Event& event) { events.push_back(event); });
    for (const Row& row : rows) {
        detector.row(row);
    }
    // Both freezes must be out already while the letterbox, open since frame 0, is still running.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].endFrame, 30);
    EXPECT_EQ(events[1].endFrame, 120);
    detector.end();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].kind, "letterbox");
    EXPECT_EQ(events[2].endFrame, 299);

    // Equal ends: the earlier start first, then the order of the kinds.
    const Edit noisy = [](Row& r) { r[Metric::noise] = 9.0; };
    const Edit dark = [](Row& r) { r[Metric::exposure] = 30.0; };
    // All three end at 59. Dark started at 10 and comes first; blur and noise both started at 20,
    // so their kinds decide, although noise is listed first here.
    const std::vector<Event> tied =
        detect(rowsOf(100, {{20, 59, noisy}, {10, 59, dark}, {20, 59, blurOf(7.0)}}), defaultProfile());
    ASSERT_EQ(tied.size(), 3u);
    EXPECT_EQ(tied[0].kind, "dark");
    EXPECT_EQ(tied[1].kind, "blur");
    EXPECT_EQ(tied[2].kind, "noise");
}

// The report keeps a thumbnail of every frame an open interval started at, until its event
// comes.
TEST(EventRules, CandidateStartsOfOpenIntervals) {
    EventDetector detector(defaultProfile(), 25.0, [](const Event&) {});
    // Both stretches run to the last row and end is not called, so neither interval has given its
    // event yet and both starts are still candidates.
    const std::vector<Row> rows = rowsOf(40, {{5, 39, repeat}, {20, 39, blurOf(7.0)}});
    for (const Row& row : rows) {
        detector.row(row);
    }
    std::vector<int64_t> starts = detector.candidateStarts();
    // The order of the starts is not part of what is checked, so they are sorted before the
    // comparison.
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<int64_t>{5, 20}));
    EXPECT_GE(detector.lookBackFrames(), 25);
}

}  // namespace
