#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string_view>

#include "cli/numbers.h"
#include "kernels/dispatch.h"

namespace nrvqa {

namespace {

const char* const hint = " (see nrvqa --help)";

// Thrown while the options are read, caught at the end of readCommandLine.
struct Refusal {
    std::string line;
};

[[noreturn]] void refuse(std::string line) { throw Refusal{std::move(line)}; }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// One option that takes a value, as CLI11 saw it.
struct Valued {
    CLI::Option* option = nullptr;
    std::string text;
    bool given() const { return option->count() > 0; }
};

uint32_t frameSide(const std::string& what, const std::string& text) {
    const std::optional<int64_t> value = readWhole(text, 1, largestFrameSide);
    if (!value) {
        refuse(refusal(what, text, "it must be a whole number from 1 to " + std::to_string(largestFrameSide)));
    }
    return static_cast<uint32_t>(*value);
}

double frameRate(const std::string& what, const std::string& text) {
    const std::optional<double> value = readRate(text);
    if (!value) {
        refuse(refusal(what, text, "it must be a finite number greater than 0, such as 25, 29.97 or 30000/1001"));
    }
    return *value;
}

int64_t frameCount(const std::string& what, const std::string& text) {
    const std::optional<int64_t> value = readWhole(text, 0, INT64_MAX);
    if (!value) {
        refuse(refusal(what, text, "it must be a whole number, 0 (until the input ends) or more"));
    }
    return *value;
}

int64_t startFrame(const std::string& what, const std::string& text) {
    const std::optional<int64_t> value = readWhole(text, 0, INT64_MAX);
    if (!value) {
        refuse(refusal(what, text, "it must be a whole number, 0 or more"));
    }
    return *value;
}

// Takes a value given both ways only once.
template <typename T>
void takeOnce(std::optional<T>* into, const char* argument, const char* option, T value) {
    if (into->has_value()) {
        refuse(std::string("the ") + argument + " is given twice, as an argument and with " + option);
    }
    *into = value;
}

// Reads the positional arguments: FILE WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]; the ones
// after the sixth are left alone.
void readPositional(const std::vector<std::string>& args, Options* options) {
    options->positionalCount = args.size();
    if (args.empty()) {
        return;
    }
    options->input = args[0];
    if (args.size() >= 3) {
        options->width = frameSide("width", args[1]);
        options->height = frameSide("height", args[2]);
    }
    if (args.size() >= 4) {
        options->fps = frameRate("FPS", args[3]);
    }
    if (args.size() >= 5) {
        options->frames = frameCount("number of frames", args[4]);
    }
    if (args.size() >= 6) {
        options->start = startFrame("start frame", args[5]);
    }
}

}  // namespace

CommandLine readCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    Options& options = line.options;

    CLI::App app;
    app.set_help_flag();  // --help is ours: helpText()
    app.allow_extras();   // unknown options are refused below, in our words
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    std::vector<std::string> positional;
    app.add_option("arguments", positional);

    Valued width, height, size, fps, frames, start, pixelFormat, stream, engine, threads, cpu, results, csv, json;
    width.option = app.add_option("--width", width.text);
    height.option = app.add_option("--height", height.text);
    size.option = app.add_option("-s,--size", size.text);
    fps.option = app.add_option("--fps", fps.text);
    frames.option = app.add_option("--frames", frames.text);
    start.option = app.add_option("--start", start.text);
    pixelFormat.option = app.add_option("--pix-fmt", pixelFormat.text);
    stream.option = app.add_option("--stream", stream.text);
    engine.option = app.add_option("--engine", engine.text);
    threads.option = app.add_option("--threads", threads.text);
    cpu.option = app.add_option("--cpu", cpu.text);
    results.option = app.add_option("--results", results.text);
    csv.option = app.add_option("--csv", csv.text);
    json.option = app.add_option("--json", json.text);

    bool help = false;
    bool version = false;
    bool progress = false;
    bool noProgress = false;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    app.add_flag("--allow-playlists", options.allowPlaylists);
    app.add_flag("-v,--verbose", options.verbose);
    app.add_flag("--no-results", options.noResults);
    app.add_flag("-q,--quiet", options.quiet);
    app.add_flag("--summary", options.summary);
    app.add_flag("--progress", progress);
    app.add_flag("--no-progress", noProgress);

    try {
        // CLI11 reads "--csv=" as --csv without its value and would take the next argument for
        // it, which may be the input: an option given with = and nothing after it lacks its value.
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i];
            if (arg == "--") {
                break;
            }
            if (arg.size() > 3 && arg.substr(0, 2) == "--" && arg.back() == '=') {
                refuse("option " + std::string(arg.substr(0, arg.size() - 1)) + " needs a value");
            }
        }
        try {
            app.parse(argc, argv);
        } catch (const CLI::ArgumentMismatch& error) {
            // "--csv: 1 required TEXT missing": the option before the colon lacks its value.
            const std::string what = error.what();
            refuse("option " + what.substr(0, what.find(':')) + " needs a value");
        } catch (const CLI::ParseError& error) {
            refuse(error.what());
        }
        // What CLI11 did not take: unknown options, and the -- that ended the options.
        for (const std::string& unknown : app.remaining()) {
            if (unknown != "--") {
                refuse("unknown option " + quoted(unknown));
            }
        }
        if (help) {
            line.action = CommandLine::Action::help;
            return line;
        }

        readPositional(positional, &options);
        if (size.given()) {
            if (width.given() || height.given()) {
                refuse("give the frame size with --size or with --width and --height, not both");
            }
            const std::optional<FrameSize> frame = readFrameSize(size.text, largestFrameSide);
            if (!frame) {
                refuse(refusal("frame size", size.text,
                               "it must be WIDTHxHEIGHT, two whole numbers from 1 to " +
                                   std::to_string(largestFrameSide)));
            }
            takeOnce(&options.width, "width", "--size", frame->width);
            takeOnce(&options.height, "height", "--size", frame->height);
        }
        if (width.given()) {
            takeOnce(&options.width, "width", "--width", frameSide("width", width.text));
        }
        if (height.given()) {
            takeOnce(&options.height, "height", "--height", frameSide("height", height.text));
        }
        if (options.width.has_value() != options.height.has_value()) {
            refuse(std::string("the ") + (options.width ? "height" : "width") +
                   " is missing: give both the width and the height");
        }
        if (options.width && static_cast<int64_t>(*options.width) * *options.height * 3 > INT32_MAX) {
            refuse(refusal("frame size", std::to_string(*options.width) + " x " + std::to_string(*options.height),
                           "a frame of that size is too large"));
        }
        if (fps.given()) {
            takeOnce(&options.fps, "FPS", "--fps", frameRate("FPS", fps.text));
        }
        if (frames.given()) {
            takeOnce(&options.frames, "number of frames", "--frames", frameCount("number of frames", frames.text));
        }
        if (start.given()) {
            if (options.positionalCount >= 6) {
                refuse("the start frame is given twice, as an argument and with --start");
            }
            options.start = startFrame("start frame", start.text);
        }
        if (options.frames && *options.frames > INT64_MAX - options.start) {
            refuse(refusal("number of frames", std::to_string(*options.frames),
                           "from start frame " + std::to_string(options.start) +
                               " it passes the largest frame number"));
        }
        if (pixelFormat.given()) {
            if (pixelFormat.text.empty()) {
                refuse(refusal("pixel format", pixelFormat.text, "name a layout such as yuv420p"));
            }
            options.pixelFormat = pixelFormat.text;
        }
        if (stream.given()) {
            const std::optional<int64_t> index = readWhole(stream.text, 0, INT32_MAX);
            if (!index) {
                refuse(refusal("stream", stream.text, "it must be a whole number, 0 or more"));
            }
            options.stream = static_cast<int>(*index);
        }

        if (engine.given()) {
            if (engine.text == "fast") {
                options.engine = EngineKind::fast;
            } else if (engine.text == "reference") {
                options.engine = EngineKind::reference;
            } else {
                refuse(refusal("engine", engine.text, "it must be fast or reference"));
            }
        }
        if (threads.given()) {
            const std::optional<int64_t> count = readWhole(threads.text, 0, 1024);
            if (!count) {
                refuse(refusal("number of threads", threads.text,
                               "it must be a whole number from 1 to 1024, or 0 for one per core"));
            }
            options.threads = static_cast<unsigned>(*count);
        }
        if (cpu.given()) {
            const std::vector<std::string> targets = availableTargets();
            if (cpu.text != "auto" && std::find(targets.begin(), targets.end(), cpu.text) == targets.end()) {
                refuse(refusal("CPU target", cpu.text, "this machine offers auto, " + joined(targets)));
            }
            options.cpu = cpu.text;
        }
        if (version) {
            line.action = CommandLine::Action::version;
            return line;
        }

        if (results.given() && options.noResults) {
            refuse("--results and --no-results exclude each other");
        }
        if (results.given()) {
            options.results = results.text;
        }
        if (csv.given()) {
            options.csv = csv.text;
        }
        if (json.given()) {
            options.json = json.text;
        }
        const std::pair<const char*, const std::optional<std::string>*> paths[] = {
            {"--results", &options.results}, {"--csv", &options.csv}, {"--json", &options.json}};
        const char* onStandardOutput = nullptr;
        for (const auto& [name, path] : paths) {
            if (path->has_value() && path->value().empty()) {
                refuse(std::string("option ") + name + " needs a path, or - for standard output");
            }
            if (path->has_value() && path->value() == "-") {
                if (onStandardOutput != nullptr) {
                    refuse(std::string("standard output takes one output only, not both ") + onStandardOutput +
                           " - and " + name + " -");
                }
                onStandardOutput = name;
            }
        }
        if (progress && noProgress) {
            refuse("--progress and --no-progress exclude each other");
        }
        options.progress = progress ? ProgressChoice::on : noProgress ? ProgressChoice::off : ProgressChoice::automatic;
    } catch (const Refusal& refusal) {
        line.action = CommandLine::Action::refuse;
        line.message = "nrvqa: " + refusal.line + hint;
    }
    return line;
}

std::string helpText() {
    return R"(Usage: nrvqa [OPTIONS] FILE WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]
       nrvqa [OPTIONS] FILE

Rates the visible quality of a video without a reference copy: for every frame, fifteen
impairment values computed from its luma plane (blockiness, spatial activity, letterbox,
pillarbox, block loss, blur, temporal activity, blackout, freezing, exposure, contrast,
interlace, noise, slice, flickering). It prints them as a table on standard output and writes
them to the results file metricsResultsCSV.txt in the working directory.

FILE is a raw planar YUV 4:2:0 file, or - for standard input. WIDTH and HEIGHT are needed for
raw input; an input that states its size may leave them out. FPS (default 25, or the input's
own rate) sets how long a repetition must last to count as a freeze; NumberOfFrames (default,
or 0: until the input ends) and startFrame (default 0) choose the frames analysed. Options and
arguments may come in any order; -- ends the options.

Input:
  -s, --size WxH          the frame size of raw input, as --width W --height H
      --width W, --height H
      --fps RATE          frame rate, over the input's own: 25, 29.97, 30000/1001, ...
      --frames N          analyse N frames; 0: until the input ends (the default)
      --start N           the first frame analysed (default 0)
      --pix-fmt FORMAT    the layout of raw input (default yuv420p)
      --stream N          the video stream of a container (default: the first)
      --allow-playlists   open playlists, which name other files (refused by default)
  -v, --verbose           describe the input on standard error

Outputs (each PATH may be - for standard output):
      --results PATH      the results file (default metricsResultsCSV.txt)
      --no-results        write no results file
      --csv PATH          CSV: a header line of column names, then one line per frame
      --json PATH         JSON Lines: one object per frame, then one summary object
      --summary           after the run, statistics of every indicator and the frames
                          where Freezing and Blackout were 1
  -q, --quiet             no console table (errors and warnings still go to standard error)
      --progress          show the progress line even when standard error is not a terminal
      --no-progress       never show the progress line
  The console table is left out when another output goes to standard output.

Engine:
      --engine NAME       fast (the default) or reference, the plain original loop
      --threads N         workers of the fast engine (default 0: one per core)
      --cpu TARGET        SIMD target of the fast kernels: auto (the default) or one that
                          --version lists
  -h, --help              show this help and end
      --version           show the version, the engine and the SIMD target, and end

Exit status:
  0    success
  1    reserved for alarms
  2    usage error: an unknown option, a missing or bad value; nothing was written
  3    the input holds nothing to analyse (start past its end, no frame) or cannot be used
  4    an output could not be created, written or closed
  130  interrupted by SIGINT (Ctrl-C), 143 by SIGTERM: the outputs hold whole rows
  141  standard output was closed by its reader: the other outputs hold whole rows
  255  too few arguments, an input that cannot be opened, a read error, out of memory

Examples:
  nrvqa clip.yuv 1920 1080
  nrvqa clip.yuv 1920 1080 --csv - -q | python3 -c 'import pandas, sys; print(pandas.read_csv(sys.stdin).describe())'
  nrvqa -s 352x288 --json run.jsonl --no-results --summary - < clip.yuv
)";
}

}  // namespace nrvqa
