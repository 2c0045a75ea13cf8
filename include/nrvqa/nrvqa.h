// nrvqa as a library: the impairment values of every frame, from a file or from luma planes the
// caller holds, delivered as rows in frame order, with the events the rules find in them.
//
// This header is the library's whole interface; it names nothing of the layers behind it. Rows
// are those of the command line: the same frames give the same doubles, bit for bit.
//
// The example between the markers is a whole program; the packaging test compiles and runs it as
// it stands here, against the installed library (find_package(nrvqa) and target nrvqa::nrvqa, or
// pkg-config nrvqa).
//
// ---- example begin ----
//   // Prints the blur of every frame of a raw YUV 4:2:0 file: example clip.yuv WIDTH HEIGHT
//   #include <cstdio>
//   #include <cstdlib>
//
//   #include "nrvqa/nrvqa.h"
//
//   int main(int argc, char** argv) {
//       if (argc != 4) {
//           std::fprintf(stderr, "usage: %s clip.yuv WIDTH HEIGHT\n", argv[0]);
//           return 2;
//       }
//       std::printf("nrvqa %s\n", nrvqa::version());
//       nrvqa::FileRequest file;
//       file.path = argv[1];
//       file.width = std::atoi(argv[2]);
//       file.height = std::atoi(argv[3]);
//       struct Print : nrvqa::RowReceiver {
//           size_t blur = *nrvqa::metricIndex("blur");
//           bool row(const nrvqa::FrameRow& r) override {
//               std::printf("%lld %g\n", static_cast<long long>(r.frame), r.values[blur]);
//               return true;
//           }
//       } print;
//       nrvqa::AnalysisResult result = nrvqa::analyzeFile(file, {}, print);
//       std::printf("%s: %lld frames\n", nrvqa::statusName(result.status), static_cast<long long>(result.analysed));
//       return result.status == nrvqa::AnalysisResult::Status::complete ? 0 : 1;
//   }
// ---- example end ----
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nrvqa/version.h"

namespace nrvqa {

// The columns of a row, in order: "frame", "time_s", then the metrics, as the command line's
// machine-readable outputs name them: the fifteen of the results file from "blockiness" to
// "flickering", then the measures after them.
const std::vector<std::string>& columnNames();

// The index of a metric in FrameRow::values ("noise" -> 12), or none for an unknown name.
std::optional<size_t> metricIndex(const std::string& column);

// Whether a metric's values are flags: 0 or 1, never absent ("blackout", "freezing").
bool isFlagMetric(size_t index);

// One analysed frame.
struct FrameRow {
    int64_t frame = 0;         // index of the frame in the input, from 0
    // When it is shown, in seconds from the start of the input: from the frames' timestamps for a
    // container (unless fps is given), else frame / fps; and when the next frame takes its place.
    double timeSeconds = 0.0;
    double endSeconds = 0.0;  // 0 in a row made by the caller: detectEvents takes the next row's time
    bool damaged = false;     // the decoder marked it damaged, or complained about its data
    double gapBeforeSeconds = 0.0;  // timestamps missing just before it (negative: they jumped back)
    // The metrics in column order (columnNames() after "time_s"). A value the frame does not
    // have is NaN: flickering between its reports (every eighth frame pair), block loss on frames
    // smaller than 256 x 256, and a NaN result. Flags are 0 or 1.
    std::vector<double> values;
};

// An interval of frames where one impairment was found, as the event rules of the profile judge
// it (the command line's --events).
struct EventRecord {
    std::string kind;           // "freeze", "black", "blocking", ..., "damaged", "timestamp_gap", "truncated"
    int64_t startFrame = 0;     // first frame of the interval
    int64_t endFrame = 0;       // last frame, inclusive
    double startSeconds = 0.0;  // the first frame's time (startFrame / fps without timestamps)
    double endSeconds = 0.0;    // the end of the last frame ((endFrame + 1) / fps)
    std::string severity;       // "warning" or "error"
    double peak = 0.0;          // the most telling value of the indicator over the interval
};

// Receives the rows in frame order, one call at a time, on a thread of the library's pool, and
// the events once their intervals are complete (after the row of their last frame, or at the
// end of the run). A row is valid during the call only.
class RowReceiver {
public:
    virtual ~RowReceiver() = default;
    // False stops the run after this row.
    virtual bool row(const FrameRow& row) = 0;
    virtual void event(const EventRecord& event) { (void)event; }
};

struct AnalysisOptions {
    std::optional<double> fps;      // frame rate, for the freezing test and time_s; none: the rate
                                    // the input states, else 25 (given, a container's times are
                                    // frame / fps instead of its timestamps)
    int64_t start = 0;              // the first frame analysed
    std::optional<int64_t> frames;  // how many; none: until the input ends
    // Or the first frame shown at `fromSeconds` or later and the frames before `toSeconds`, by the
    // frames' times (a container's timestamps); instead of start and frames.
    std::optional<double> fromSeconds;
    std::optional<double> toSeconds;
    unsigned threads = 0;           // workers; 0: one per core
    bool events = false;            // run the event rules over the rows
    std::string profile;            // a TOML profile file over the built-in rules; empty: the built-in ones
};

// A file to analyse.
struct FileRequest {
    std::string path;                // a path, or "-" for standard input; raw frames, Y4M, or a
                                     // container and codec FFmpeg's libraries read
    std::optional<uint32_t> width;   // required for raw input
    std::optional<uint32_t> height;
    std::optional<std::string> pixelFormat;  // given: the input is raw frames of this layout;
                                             // none: told by the input, yuv420p for raw files
    std::optional<int> stream;       // the video stream of a container; none: the first
    bool allowPlaylists = false;     // containers that name other files or addresses
};

// What an input tells about itself once it is open.
struct InputInfo {
    std::string name;
    std::string format;                 // "raw", "y4m", or the container's name
    std::string codec;
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<double> fps;          // when the input states its frame rate
    std::optional<int64_t> frameCount;  // when known before reading the frames
    std::string pixelFormat;            // "yuv420p", ...
    std::string fieldOrder;             // "progressive", "top field first", ...; empty when not stated
    // What a container states of itself: its frame count and duration, and its start timecode.
    std::optional<int64_t> statedFrames;
    std::optional<double> statedDurationSeconds;
    std::optional<std::string> startTimecode;  // "10:00:00:00" (";" before the frames: drop-frame)
    bool timestamps = false;             // its frames carry timestamps: times are the frames' own
    std::optional<int64_t> bytes;        // the size of the input file
};

// Something reading found wrong with the input itself.
struct IntegrityProblem {
    std::string kind;  // "decoder_error", "damaged_frame", "corrupt_packet", "timestamp_gap", "timestamp_jump"
    int64_t frame = 0;          // the frame reached
    double timeSeconds = 0.0;   // its time
    double seconds = 0.0;       // timestamp_gap, timestamp_jump: how long (negative: back)
    std::string what;           // one line
};

// What the run found about the input itself, over the frames it delivered, against what it
// states: the frames decoded, the decoder's errors and damaged frames, gaps and jumps in the
// timestamps, and whether it ends before its end.
struct Integrity {
    int64_t decodedFrames = 0;
    double durationSeconds = 0.0;  // from the first frame's time to the end of the last
    int64_t decoderErrors = 0;
    int64_t damagedFrames = 0;
    int64_t corruptPackets = 0;
    int64_t timestampGaps = 0;
    double gapSeconds = 0.0;       // the time the gaps leave without frames
    int64_t timestampJumps = 0;
    int64_t irregularFrames = 0;   // frames shown for other than one frame at the rate (variable rate)
    std::optional<int64_t> missingFrames;  // stated frames not decoded, once the whole input was read
    bool truncated = false;
    std::string truncation;        // why, for a truncated input
    std::vector<IntegrityProblem> problems;  // the first twenty, in the order met
    int64_t problemCount = 0;
};

struct AnalysisResult {
    enum class Status {
        complete,  // every requested frame was analysed, or the input ended where expected
        ended,     // the input ended before the requested frames (a warning, not a failure)
        truncated, // the input ends inside a frame, or before the duration or frames it states
        damaged,   // the input was read to its end, with damage on the way (integrity says what)
        failed,    // the input could not be opened or read, or the analysis failed
        stopped,   // the receiver stopped the run
        invalid,   // nothing was analysed: the request itself is wrong (an option out of its
                   // range, a profile that cannot be read, a size that cannot be analysed)
    };
    Status status = Status::complete;
    int64_t analysed = 0;  // rows delivered
    std::string message;   // one line for anything but complete: what happened
    InputInfo input;
    double fps = 25.0;     // the frame rate the run used
    Integrity integrity;
};

// "complete", "ended", "truncated", "damaged", "failed", "stopped", "invalid".
const char* statusName(AnalysisResult::Status status);

// Opens the input and reports what it tells, without analysing it. Failed with a message when
// it cannot be opened.
AnalysisResult probeFile(const FileRequest& file);

// Analyses frames of a file.
AnalysisResult analyzeFile(const FileRequest& file, const AnalysisOptions& options, RowReceiver& receiver);

// Analyses `count` luma planes in memory, read in place: plane i starts at
// first + i * frameStride and is width x height bytes, rows width bytes apart. The planes must
// stay unchanged until the call returns.
AnalysisResult analyzeFrames(const uint8_t* first, std::ptrdiff_t frameStride, int64_t count, uint32_t width,
                             uint32_t height, const AnalysisOptions& options, RowReceiver& receiver);

// Luma planes handed over one at a time by the caller.
class LumaFeed {
public:
    virtual ~LumaFeed() = default;
    // Writes the next plane (width x height bytes, rows width bytes apart) to `luma`. False when
    // there is none: at the end, or after a failure of the feed's own, which it reports itself.
    // Called from one thread at a time, in frame order, not necessarily the caller's thread.
    virtual bool next(uint8_t* luma) = 0;
};

AnalysisResult analyzeFeed(LumaFeed& feed, uint32_t width, uint32_t height, const AnalysisOptions& options,
                           RowReceiver& receiver);

// The events of rows already analysed, such as the joined ranges of a split input: the same
// events a run over those frames gives. The rows are consecutive frames from the first one
// analysed; fps is the run's. False with `error` set for a profile that cannot be read or a
// frame rate that is not above 0.
bool detectEvents(const std::vector<FrameRow>& rows, double fps, const std::string& profile,
                  std::vector<EventRecord>* events, std::string* error);

// Whether frames of width x height can be analysed: both at least 1 and width * height * 3 within
// 2^31 - 1. Otherwise the one-line reason.
std::optional<std::string> frameSizeProblem(uint64_t width, uint64_t height);

// ---- One input as ranges analysed apart -----------------------------------------------------
// The frames of one analysis split into consecutive ranges, each analysed on its own (on other
// threads, processes or machines), then joined: the joined rows equal those of one run bit for
// bit, and their events (detectEvents) those of one run.

// Frames first .. end - 1 of an analysis; no end: to the end of the input.
struct FrameRange {
    int64_t first = 0;
    std::optional<int64_t> end;
};

// The ranges of an analysis (options.start, options.frames) of an input of `inputFrames` frames
// (none: not known, which gives one range), in up to `parts` ranges of about equal length.
std::vector<FrameRange> planRanges(std::optional<int64_t> inputFrames, const AnalysisOptions& options, unsigned parts);

// What the join needs of a range besides its rows; hand it to joinRanges unchanged (it can be
// kept as its numbers, for a range analysed in another process).
struct RangeRows {
    size_t rows = 0;             // the range's rows in the joined table
    std::vector<int64_t> carry;  // opaque
};

// Analyses one range of an analysis that begins at options.start (the range's first frame is
// not the analysis' start for every range but the first); options.frames is not read and
// options.events must be false (judge the joined rows). `range` receives what the join needs.
AnalysisResult analyzeRange(const FileRequest& file, const AnalysisOptions& options, const FrameRange& frames,
                            RowReceiver& receiver, RangeRows* range);

// Joins the rows of consecutive ranges, one after another in `rows` as `ranges` lists them, into
// the rows of one run at `fps`.
void joinRanges(std::vector<FrameRow>& rows, const std::vector<RangeRows>& ranges, double fps);

// ---- Process-wide settings -------------------------------------------------------------------

// The SIMD targets of the fast kernels this build and CPU offer, best first ("avx2", "sse4",
// ..., "scalar"), and the one in use.
std::vector<std::string> kernelTargets();
std::string kernelTarget();
// Makes every later analysis of the process use `name` ("auto": the best). False for another name.
bool selectKernelTarget(const std::string& name);

// ---- The reference engine ------------------------------------------------------------------
// The plain original frame loop instead of the fast engine: the same rows, for checking the fast
// one. It keeps its state in the metrics, so a process runs it once only: a second call fails.
namespace reference {
AnalysisResult analyzeFile(const FileRequest& file, const AnalysisOptions& options, RowReceiver& receiver);
AnalysisResult analyzeFrames(const uint8_t* first, std::ptrdiff_t frameStride, int64_t count, uint32_t width,
                             uint32_t height, const AnalysisOptions& options, RowReceiver& receiver);
AnalysisResult analyzeFeed(LumaFeed& feed, uint32_t width, uint32_t height, const AnalysisOptions& options,
                           RowReceiver& receiver);
}  // namespace reference

}  // namespace nrvqa
