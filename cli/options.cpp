/*
 * Reads the command line into an action, the options and, when something is wrong, a message.
 * CLI11 only sorts the arguments and collects the options' texts; the numbers, words and places
 * are read from those texts afterwards, so an argument and its option follow the same rules. A
 * rule that fails throws a Refusal, which readCommandLine catches at its end, so the first problem
 * found is the one reported. The order of the steps matters: positional arguments are stored
 * before the options that may repeat them, and the help, profile and version actions return before
 * the outputs are checked.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <tuple>

#include "cli/numbers.h"
#include "kernels/dispatch.h"
#include "sources/layout.h"
#include "sources/open.h"

namespace nrvqa {

namespace {

// The frame sizes that video tools name by abbreviation, as WIDTHxHEIGHT.
std::optional<std::string> namedFrameSize(const std::string& name) {
    static const std::pair<const char*, const char*> sizes[] = {
        {"ntsc", "720x480"},     {"pal", "720x576"},       {"qntsc", "352x240"},    {"qpal", "352x288"},
        {"sntsc", "640x480"},    {"spal", "768x576"},      {"film", "352x240"},     {"ntsc-film", "352x240"},
        {"sqcif", "128x96"},     {"qcif", "176x144"},      {"cif", "352x288"},      {"4cif", "704x576"},
        {"16cif", "1408x1152"},  {"qqvga", "160x120"},     {"qvga", "320x240"},     {"vga", "640x480"},
        {"svga", "800x600"},     {"xga", "1024x768"},      {"uxga", "1600x1200"},   {"qxga", "2048x1536"},
        {"sxga", "1280x1024"},   {"qsxga", "2560x2048"},   {"hsxga", "5120x4096"},  {"wvga", "852x480"},
        {"wxga", "1366x768"},    {"wsxga", "1600x1024"},   {"wuxga", "1920x1200"},  {"woxga", "2560x1600"},
        {"wqsxga", "3200x2048"}, {"wquxga", "3840x2400"},  {"whsxga", "6400x4096"}, {"whuxga", "7680x4800"},
        {"cga", "320x200"},      {"ega", "640x350"},       {"hd480", "852x480"},    {"hd720", "1280x720"},
        {"hd1080", "1920x1080"}, {"2k", "2048x1080"},      {"2kdci", "2048x1080"},  {"2kflat", "1998x1080"},
        {"2kscope", "2048x858"}, {"4k", "4096x2160"},      {"4kdci", "4096x2160"},  {"4kflat", "3996x2160"},
        {"4kscope", "4096x1716"}, {"nhd", "640x360"},      {"hqvga", "240x160"},    {"wqvga", "400x240"},
        {"fwqvga", "432x240"},   {"hvga", "480x320"},      {"qhd", "960x540"},      {"uhd2160", "3840x2160"},
        {"uhd4320", "7680x4320"},
    };
    // The name is a std::string, so == compares characters, not pointers. The match is exact and
    // minds the case: "cif" is found, "CIF" is not.
    for (const auto& [abbreviation, size] : sizes) {
        if (name == abbreviation) {
            return std::string(size);
        }
    }
    return std::nullopt;
}

// The edit distance of two option names (insertions, deletions, substitutions, swaps of two
// neighbours), for a suggestion.
size_t editDistance(std::string_view a, std::string_view b) {
    // d[i][k] is the distance between the first i characters of a and the first k of b. Row 0 and
    // column 0 are therefore plain insertions or deletions, and the last cell holds the answer.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (size_t k = 0; k <= b.size(); ++k) {
        d[0][k] = k;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t k = 1; k <= b.size(); ++k) {
            d[i][k] = std::min({d[i - 1][k] + 1, d[i][k - 1] + 1, d[i - 1][k - 1] + (a[i - 1] == b[k - 1] ? 0 : 1)});
            // Two neighbours in swapped order cost one edit instead of two substitutions: "--fsp"
            // is 1 away from "--fps", not 2.
            if (i > 1 && k > 1 && a[i - 1] == b[k - 2] && a[i - 2] == b[k - 1]) {
                d[i][k] = std::min(d[i][k], d[i - 2][k - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// "; did you mean --fps?" for an unknown option close to a known one, else "".
std::string suggestion(const CLI::App& app, const std::string& unknown) {
    // The value is cut off first, so "--fsp=25" is compared as "--fsp".
    const std::string name = unknown.substr(0, unknown.find('='));
    if (name.size() < 3 || name[0] != '-') {
        return {};
    }
    std::string best;
    size_t bestDistance = 3;  // at most two edits away
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& known : option->get_lnames()) {
            const std::string candidate = "--" + known;
            // A name with one dash gets a second one for the comparison, so the missing dash does
            // not count as an edit: "-fsp" is as close to "--fps" as "--fsp" is.
            const size_t distance = editDistance(name.substr(0, 2) == "--" ? name : "-" + name, candidate);
            // The comparison is strict, so of several equally close names the first one met is
            // kept.
            if (distance < bestDistance) {
                bestDistance = distance;
                best = candidate;
            }
        }
    }
    return best.empty() ? std::string() : "; did you mean " + best + "?";
}

// Whether two paths name one file: the same path once its links are resolved as far as it exists
// and made normal, or the same device and inode (a hard link).
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    const auto normal = [&](const std::string& path) {
        // The path is made absolute before it is resolved, so that a file that does not exist yet
        // matches under both its relative and its full path. The error_code overloads keep a file
        // system failure from throwing out of the option reading.
        return std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error).lexically_normal();
    };
    if (normal(a) == normal(b)) {
        return true;
    }
    // Reached when the paths differ as text. A file that cannot be looked up has no inode to
    // compare, so the pair counts as two files.
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Two outputs on one file would mix their formats and lose rows: the refusal, or "".
std::string sharedOutputFile(const Options& options) {
    // The results file, when there is one, goes in first; the test for the default file further
    // down relies on it being at index 0.
    std::vector<std::pair<std::string, std::string>> files;  // what names it, the path
    if (!options.noResults) {
        files.emplace_back(options.results ? "--results " + *options.results
                                           : std::string("the results file metricsResultsCSV.txt"),
                           options.results.value_or("metricsResultsCSV.txt"));
    }
    const std::pair<const char*, const std::optional<std::string>*> others[] = {
        {"--csv", &options.csv}, {"--json", &options.json}, {"--events", &options.events}, {"--report", &options.report}};
    for (const auto& [name, path] : others) {
        if (path->has_value()) {
            files.emplace_back(std::string(name) + " " + path->value(), path->value());
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        for (size_t k = i + 1; k < files.size(); ++k) {
            // "-" is standard output, not a path; readCommandLine has its own check for two
            // outputs there. The inner loop starts at i + 1, so each pair is compared once and no
            // entry with itself.
            if (files[i].second != "-" && files[k].second != "-" && sameFile(files[i].second, files[k].second)) {
                // The advice is added only when the clash is with the results file the user never
                // named, as in --csv metricsResultsCSV.txt. With --results given, the message
                // already shows both options.
                const bool defaultResults = i == 0 && !options.results && !options.noResults;
                return files[i].first + " and " + files[k].first + " are one file: each output needs a file of its own" +
                       (defaultResults ? " (--results PATH or --no-results moves the results file)" : "");
            }
        }
    }
    return {};
}

const char* const hint = " (see nrvqa --help)";

// Thrown while the options are read, caught at the end of readCommandLine.
struct Refusal {
    std::string line;
};

// Being noreturn lets a caller use a value right after its check, and lets chosen end without a
// return.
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
    // Points into the CLI::App that created it, so it is valid only as long as that app lives.
    CLI::Option* option = nullptr;
    // add_option binds this string by reference and CLI11 fills it while parsing, so a Valued must
    // not be moved or copied once its option is added.
    std::string text;
    // Tells an option given with an empty text from one not given at all; the text alone is empty
    // in both cases.
    bool given() const { return option->count() > 0; }
};

// `what` is the name the refusal shows, so the positional argument and the option share one reader
// and one wording. The range is checked before the value is narrowed to 32 bits.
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

// A count near INT64_MAX passes here; whether it fits together with the start frame can be judged
// only once both are known, which readCommandLine does later.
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
    // The words are compared exactly. Leaving the loop means that none matched, and refuse does
    // not return.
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
    // A value already present is refused even when both agree: 25 as the fourth argument and --fps
    // 25 still conflict. --size excludes --width and --height before this is called, so the
    // earlier value is blamed on the positional argument.
    if (into->has_value()) {
        refuse(std::string("the ") + argument + " is given twice, as an argument and with " + option);
    }
    *into = value;
}

// Reads the positional arguments: FILE WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]; the ones
// after the sixth are left alone.
void readPositional(const std::vector<std::string>& args, Options* options) {
    // Counts the arguments past the sixth too. readCommandLine uses it to see whether a start
    // frame was given, because options->start is a plain number with no unset state.
    options->positionalCount = args.size();
    if (args.empty()) {
        return;
    }
    options->input = args[0];
    // A second name where the width belongs is a second input, not a bad width.
    if (args.size() >= 2 && !readWhole(args[1], 0, INT64_MAX)) {
        std::error_code missing;
        // With exactly two arguments, a second one that is no number is taken for another input.
        // With more, it must also exist on disk: "a.yuv 12x 480" goes on to frameSide and is
        // refused as a width, unless a file named 12x is there.
        if (args.size() == 2 || std::filesystem::exists(args[1], missing)) {
            refuse("one input is analysed; '" + args[1] + "' was given too; nrvqa-batch takes many");
        }
    }
    // Width and height are stored only as a pair. After "a.yuv 640" neither is set, though
    // positionalCount is 2.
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
    // Options take over these defaults when they are added, so this must come before the first
    // add_option. Of a repeated option the last value counts: --fps 25 --fps 30 gives 30.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    std::vector<std::string> positional;
    app.add_option("arguments", positional);

    Valued width, height, size, fps, frames, start, pixelFormat, stream, engine, threads, cpu, results, csv, json;
    Valued events, report, profile, failOn, from, to, decoderThreads;
    width.option = app.add_option("--width", width.text);
    height.option = app.add_option("--height", height.text);
    size.option = app.add_option("-s,--size", size.text);
    fps.option = app.add_option("--fps", fps.text);
    frames.option = app.add_option("--frames", frames.text);
    start.option = app.add_option("--start", start.text);
    from.option = app.add_option("--ss", from.text);
    to.option = app.add_option("--to", to.text);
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
    decoderThreads.option = app.add_option("--decoder-threads", decoderThreads.text);

    // These five choose the action or are merged into one setting after parsing, so they stay in
    // locals. The other flags are written straight into options while CLI11 parses.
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

    // "-version" and "-help" would read as a cluster of short flags: taken above, kept from CLI11.
    std::vector<const char*> arguments(argv, argv + argc);
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (std::string_view(arguments[i]) == "--") {
            break;
        }
        if (std::string_view(arguments[i]) == "-version" || std::string_view(arguments[i]) == "-help") {
            // Erasing moves the next argument to index i; the decrement cancels the loop's
            // increment so that it is not skipped. As i is at least 1 here, it cannot wrap.
            arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i--));
        }
    }

    try {
        // CLI11 reads "--csv=" as --csv without its value and would take the next argument for
        // it, which may be the input: an option given with = and nothing after it lacks its value.
        for (int i = 1; i < argc; ++i) {
            // Walks argv rather than the shortened copy and stops at "--", since what follows that
            // is not an option.
            const std::string_view arg = argv[i];
            if (arg == "--") {
                break;
            }
            if (arg.size() > 3 && arg.substr(0, 2) == "--" && arg.back() == '=') {
                refuse("option " + std::string(arg.substr(0, arg.size() - 1)) + " needs a value");
            }
            // As other video tools take them, with one dash.
            if (arg == "-version") {
                version = true;
            } else if (arg == "-help") {
                help = true;
            } else if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-') {
                // A long option with one dash would read as a cluster of short ones ("-summary":
                // -s ummary).
                const std::string name(arg.substr(1, arg.find('=') == std::string_view::npos ? arg.npos : arg.find('=') - 1));
                // Only an exact long name is refused: "-fps=25" is cut to "fps" and found, while
                // "-s640x480" matches none and reaches CLI11 as -s with its value attached.
                for (const CLI::Option* option : app.get_options()) {
                    const std::vector<std::string>& names = option->get_lnames();
                    if (std::find(names.begin(), names.end(), name) != names.end()) {
                        refuse("unknown option " + quoted(std::string(arg)) + "; did you mean --" + name + "?");
                    }
                }
            }
        }
        try {
            // The first element is skipped by CLI11 as the program name. ArgumentMismatch derives
            // from ParseError, so its handler has to stand before the general one or it would
            // never run.
            app.parse(static_cast<int>(arguments.size()), arguments.data());
        } catch (const CLI::ArgumentMismatch& error) {
            // "--csv: 1 required TEXT missing": the option before the colon lacks its value.
            const std::string what = error.what();
            // A Refusal thrown inside a handler is not seen by the handlers beside it; it goes to
            // the outer catch.
            refuse("option " + what.substr(0, what.find(':')) + " needs a value");
        } catch (const CLI::ParseError& error) {
            refuse(error.what());
        }
        // What CLI11 did not take: unknown options, and the -- that ended the options.
        for (const std::string& unknown : app.remaining()) {
            if (unknown != "--") {
                refuse("unknown option " + quoted(unknown) + suggestion(app, unknown));
            }
        }
        // Values have not been read yet, so --help --fps abc still prints the help. Unknown
        // options and missing values were refused above and win over it.
        if (help) {
            line.action = CommandLine::Action::help;
            return line;
        }
        // The profile is read where it is needed first: --print-profile prints the one in effect.
        const auto readProfile = [&] {
            std::string error;
            // The empty path is tested first, so loadProfile is not called with one; its own error
            // text becomes the refusal otherwise.
            if (profile.text.empty() || !loadProfile(profile.text, &options.profile, &error)) {
                refuse(profile.text.empty() ? std::string("option --profile needs a path") : error);
            }
        };
        // Without --profile, options.profile stays as Options starts it, and that is the one to
        // print. Positional arguments are not looked at on this path.
        if (printProfile) {
            if (profile.given()) {
                readProfile();
            }
            line.action = CommandLine::Action::printProfile;
            return line;
        }

        // Must run before the options below: takeOnce finds a value given twice only if the
        // positional one is already stored.
        readPositional(positional, &options);
        if (size.given()) {
            if (width.given() || height.given()) {
                refuse("give the frame size with --size or with --width and --height, not both");
            }
            const std::optional<FrameSize> frame =
                readFrameSize(namedFrameSize(size.text).value_or(size.text), largestFrameSide);
            if (!frame) {
                refuse(refusal("frame size", size.text,
                               "it must be WIDTHxHEIGHT, two whole numbers from 1 to " +
                                   std::to_string(largestFrameSide) + ", or a name such as cif or hd1080"));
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
        // Positional arguments and --size set both sides together, so only a lone --width or
        // --height is caught here. Neither side given is accepted.
        if (options.width.has_value() != options.height.has_value()) {
            refuse(std::string("the ") + (options.width ? "height" : "width") +
                   " is missing: give both the width and the height");
        }
        // The cast makes the product 64 bits wide; two uint32_t sides could wrap and slip under
        // the limit. 1920 x 1080 x 3 = 6220800 passes, 30000 x 30000 x 3 = 2700000000 exceeds
        // INT32_MAX and is refused.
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
            // takeOnce cannot serve here, because start is not an optional; six or more arguments
            // mean that it was already given.
            if (options.positionalCount >= 6) {
                refuse("the start frame is given twice, as an argument and with --start");
            }
            options.start = startFrame("start frame", start.text);
        }
        for (const auto& [valued, name, into] : {std::tuple{&from, "--ss", &options.from}, {&to, "--to", &options.to}}) {
            if (!valued->given()) {
                continue;
            }
            // The kind is carried over by a cast below, so Position::Kind must list frame, seconds
            // and timecode in the same order as Place::Kind. The text goes along because a
            // timecode is only recognised here, not read.
            const std::optional<Place> place = readPlace(valued->text);
            if (!place) {
                refuse(refusal(std::string(name) + " place", valued->text,
                               "it must be a frame (150f), seconds (12.5, 1:02.5, 01:02:03.5) or a timecode "
                               "(10:00:05:00, 01:00:00;12)"));
            }
            *into = Position{static_cast<Position::Kind>(place->kind), place->frame, place->seconds, valued->text};
        }
        // Only the start frame's sixth argument or --start conflicts with --ss; fewer arguments
        // leave the place free.
        if (options.from && (start.given() || options.positionalCount >= 6)) {
            refuse("give the first frame with --ss or with the start frame, not both");
        }
        if (options.to && options.frames) {
            refuse("give the end with --to or with the number of frames, not both");
        }
        // Two frame numbers can be compared at once, and equal ones are refused too: --ss 150f
        // --to 150f leaves nothing in between. Places in seconds or timecodes are not compared
        // here.
        if (options.from && options.to && options.from->kind == Position::Kind::frame &&
            options.to->kind == Position::Kind::frame && options.to->frame <= options.from->frame) {
            refuse("--to " + to.text + " is not after --ss " + from.text);
        }
        // Written as a subtraction because start + frames could overflow. With a start of 10, the
        // largest count accepted is INT64_MAX - 10.
        if (options.frames && *options.frames > INT64_MAX - options.start) {
            refuse(refusal("number of frames", std::to_string(*options.frames),
                           "from start frame " + std::to_string(options.start) +
                               " it passes the largest frame number"));
        }
        if (pixelFormat.given()) {
            // The layout found serves only as a test; the name is what gets stored.
            if (!findLayout(pixelFormat.text)) {
                refuse(refusal("pixel format", pixelFormat.text, "name one of " + joined(rawPixelFormats())));
            }
            options.pixelFormat = pixelFormat.text;
        }
        if (stream.given()) {
            // An index in the container, or v:N (V:N), the Nth video stream as FFmpeg's stream
            // specifiers count them.
            const bool specifier = stream.text.size() > 2 && (stream.text[0] == 'v' || stream.text[0] == 'V') &&
                                   stream.text[1] == ':';
            // For "v:1" only "1" is read. The upper limit makes the cast to int below exact, and
            // the result goes to videoStream or to stream, since the two count differently.
            const std::optional<int64_t> index = readWhole(specifier ? stream.text.substr(2) : stream.text, 0, INT32_MAX);
            if (!index) {
                refuse(refusal("stream", stream.text,
                               "it must be a whole number, 0 or more, or v:N for the Nth video stream"));
            }
            (specifier ? options.videoStream : options.stream) = static_cast<int>(*index);
            // In FFmpeg's specifiers a capital V skips attached pictures such as cover art, while
            // a small v counts them.
            options.attachedPicturesLeftOut = specifier && stream.text[0] == 'V';
        }

        if (engine.given()) {
            // The type is named because it cannot be deduced from the nested braces.
            options.engine = chosen<EngineKind>("engine", engine.text,
                                                {{"fast", EngineKind::fast}, {"reference", EngineKind::reference}},
                                                "it must be fast or reference");
        }
        if (decoderThreads.given()) {
            const std::optional<int64_t> count = readWhole(decoderThreads.text, 0, 1024);
            if (!count) {
                refuse(refusal("number of decoder threads", decoderThreads.text,
                               "it must be a whole number from 1 to 1024, or 0 for as many as the decoder chooses"));
            }
            // 0 is stored as it is; it stands for the decoder's own choice and is not replaced by
            // a number here.
            options.decoderThreads = static_cast<unsigned>(*count);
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
            // The list depends on the machine that runs this, so a target accepted on one may be
            // refused on another. "auto" is not looked up in it.
            const std::vector<std::string> targets = availableTargets();
            if (cpu.text != "auto" && std::find(targets.begin(), targets.end(), cpu.text) == targets.end()) {
                refuse(refusal("CPU target", cpu.text, "this machine offers auto, " + joined(targets)));
            }
            options.cpu = cpu.text;
        }
        // Stands after --engine and --cpu because the version text names what they choose. As a
        // result, --version with a bad --cpu is refused, while conflicts among the outputs below
        // go unnoticed.
        if (version) {
            line.action = CommandLine::Action::version;
            return line;
        }

        if (results.given() && options.noResults) {
            refuse("--results and --no-results exclude each other");
        }
        // Left unset when not given, which sharedOutputFile reads as the default results file.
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
            // A severity, kinds of events, or both: "error", "truncated,damaged", "warning,truncated".
            std::string_view rest = failOn.text;
            // Takes one word per round. On the last round find gives npos, so substr takes all
            // that is left and the loop ends below.
            while (true) {
                const size_t comma = rest.find(',');
                const std::string word(rest.substr(0, comma));
                if (word == "warning" || word == "error") {
                    const Severity severity = word == "error" ? Severity::error : Severity::warning;
                    // The lower level wins whatever the order: "warning,error" and "error,warning"
                    // both end as warning. Once warning is set, a later error does not raise it.
                    options.failOnSeverity = options.failOnSeverity && *options.failOnSeverity == Severity::warning
                                                 ? Severity::warning
                                                 : severity;
                } else if (kindByName(word)) {
                    // Kept by name and not checked for repeats, so a kind given twice is stored
                    // twice.
                    options.failOnKinds.push_back(word);
                } else {
                    std::string kinds;
                    // Casting the index needs the EventKind values to run from 0 to eventKindCount
                    // - 1 without gaps.
                    for (size_t i = 0; i < eventKindCount; ++i) {
                        kinds += std::string(i == 0 ? "" : ", ") + kindName(static_cast<EventKind>(i));
                    }
                    refuse(refusal("--fail-on level", failOn.text,
                                   "it must be warning or error, or kinds of events separated by commas (" + kinds +
                                       ")"));
                }
                if (comma == std::string_view::npos) {
                    break;
                }
                rest = rest.substr(comma + 1);
            }
        }
        if (profile.given()) {
            readProfile();
        }
        const std::pair<const char*, const std::optional<std::string>*> paths[] = {
            {"--results", &options.results}, {"--csv", &options.csv},       {"--json", &options.json},
            {"--events", &options.events},   {"--report", &options.report}};
        // Names the first output that claimed "-", so that a second one can be refused with both
        // names in the message.
        const char* onStandardOutput = nullptr;
        for (const auto& [name, path] : paths) {
            // "--csv=" was refused before parsing; this catches an empty text passed as a separate
            // argument.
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
        // Comes after the loop above because it looks the paths up in the file system, and by now
        // none of them is empty.
        if (const std::string shared = sharedOutputFile(options); !shared.empty()) {
            refuse(shared);
        }
        if (progress && noProgress) {
            refuse("--progress and --no-progress exclude each other");
        }
        // With neither flag the choice is left to automatic; both together were refused just
        // above.
        options.progress = progress ? ProgressChoice::on : noProgress ? ProgressChoice::off : ProgressChoice::automatic;
    } catch (const Refusal& refusal) {
        // The options keep whatever was stored before the throw, so after a refusal only the
        // action and the message are meaningful. Other exceptions, such as a failed allocation,
        // are not caught here.
        line.action = CommandLine::Action::refuse;
        line.message = "nrvqa: " + refusal.line + hint;
    }
    // When no branch set an action and nothing was refused, the action is still the one
    // CommandLine starts with.
    return line;
}

}  // namespace nrvqa
