#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string_view>

#include "cli/numbers.h"
#include "kernels/dispatch.h"
#include "sources/open.h"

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
        refuse(refusal(what, text, "it must be a number from 0.001 to 1000000, such as 25, 29.97 or 30000/1001"));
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

// The value of an option that takes one of a few words.
template <typename T>
T chosen(const char* what, const std::string& text, std::initializer_list<std::pair<const char*, T>> words,
         const char* rule) {
    for (const auto& [word, value] : words) {
        if (text == word) {
            return value;
        }
    }
    refuse(refusal(what, text, rule));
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
    Valued events, report, profile, failOn;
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
    events.option = app.add_option("--events", events.text);
    report.option = app.add_option("--report", report.text);
    profile.option = app.add_option("--profile", profile.text);
    failOn.option = app.add_option("--fail-on", failOn.text);

    bool help = false;
    bool version = false;
    bool printProfile = false;
    bool progress = false;
    bool noProgress = false;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    app.add_flag("--print-profile", printProfile);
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
        if (printProfile) {
            line.action = CommandLine::Action::printProfile;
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
            const std::vector<std::string> layouts = rawPixelFormats();
            if (std::find(layouts.begin(), layouts.end(), pixelFormat.text) == layouts.end()) {
                std::string known;
                for (const std::string& layout : layouts) {
                    known += (known.empty() ? "" : ", ") + layout;
                }
                refuse(refusal("pixel format", pixelFormat.text, "name one of " + known));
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
            options.engine = chosen<EngineKind>("engine", engine.text,
                                                {{"fast", EngineKind::fast}, {"reference", EngineKind::reference}},
                                                "it must be fast or reference");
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
        if (events.given()) {
            options.events = events.text;
        }
        if (report.given()) {
            options.report = report.text;
        }
        if (failOn.given()) {
            options.failOn = chosen<Severity>("--fail-on level", failOn.text,
                                              {{"warning", Severity::warning}, {"error", Severity::error}},
                                              "it must be warning or error");
        }
        if (profile.given()) {
            std::string error;
            if (profile.text.empty() || !loadProfile(profile.text, &options.profile, &error)) {
                refuse(profile.text.empty() ? std::string("option --profile needs a path") : error);
            }
        }
        const std::pair<const char*, const std::optional<std::string>*> paths[] = {
            {"--results", &options.results}, {"--csv", &options.csv},       {"--json", &options.json},
            {"--events", &options.events},   {"--report", &options.report}};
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

}  // namespace nrvqa
