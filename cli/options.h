// The command line, read in one place: the positional form
//
//   nrvqa FILE WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]
//
// and the options, in any order, `--` ending the options. Every number is read whole by
// cli/numbers.h; a refusal is one line that names the argument and echoes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/run.h"
#include "engine/engine.h"
#include "events/event.h"
#include "events/profile.h"

namespace nrvqa {

// The largest frame side: a frame of W x H pixels needs W * H * 3 <= 2^31 - 1.
inline constexpr int64_t largestFrameSide = INT32_MAX / 3;

enum class ProgressChoice { automatic, on, off };

struct Options {
    // The input.
    std::string input;                 // a path, or "-" for standard input
    std::optional<uint32_t> width;     // from WIDTH, --width or --size
    std::optional<uint32_t> height;
    std::optional<double> fps;         // from FPS or --fps
    std::optional<int64_t> frames;     // from NumberOfFrames or --frames; 0: until the input ends
    int64_t start = 0;                 // from startFrame or --start
    std::optional<Position> from;      // --ss: the first frame by frame, time or timecode
    std::optional<Position> to;        // --to: the frame after the last one
    std::optional<std::string> pixelFormat;
    std::optional<int> stream;         // --stream N: by its index in the container
    std::optional<int> videoStream;    // --stream v:N (or V:N): the Nth video stream
    bool attachedPicturesLeftOut = false;  // V:N
    bool allowPlaylists = false;
    unsigned decoderThreads = 1;       // --decoder-threads: a container's decoder; 0: FFmpeg's choice
    bool verbose = false;
    size_t positionalCount = 0;        // the positional arguments given, FILE included

    // The engine.
    EngineKind engine = EngineKind::fast;
    unsigned threads = 0;              // 0: one per core
    std::optional<std::string> cpu;

    // The outputs; each path may be "-", standard output.
    std::optional<std::string> results;  // set: --results PATH was given
    bool noResults = false;
    std::optional<std::string> csv;
    std::optional<std::string> json;
    bool quiet = false;
    bool summary = false;
    ProgressChoice progress = ProgressChoice::automatic;

    // Events.
    std::optional<std::string> events;  // --events PATH: JSON Lines of the events
    std::optional<std::string> report;  // --report PATH: the HTML report
    Profile profile = defaultProfile(); // --profile FILE over the built-in default
    // --fail-on: exit status 1 for an event this severe or worse, or of one of these kinds.
    std::optional<Severity> failOnSeverity;
    std::vector<std::string> failOnKinds;

    bool failOn() const { return failOnSeverity || !failOnKinds.empty(); }
    // Whether anything reads the events, so that the rules are worth running.
    bool eventsWanted() const { return events || report || json || summary || failOn(); }
};

struct CommandLine {
    enum class Action {
        run,    // `options` holds what to do
        help,   // print helpText() and end with 0
        version,
        printProfile,  // print the profile in effect (profileText(options.profile)) and end with 0
        refuse  // print `message` on standard error and end with the usage status
    };
    Action action = Action::run;
    Options options;
    std::string message;  // for refuse: one line, ending with the hint to --help
};

CommandLine readCommandLine(int argc, const char* const* argv);

}  // namespace nrvqa
