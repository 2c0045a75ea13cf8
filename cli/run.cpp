#include "cli/run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "analyzer/analyzer.h"
#include "cli/exitStatus.h"
#include "cli/options.h"
#include "cli/process.h"
#include "kernels/dispatch.h"
#include "sinks/console.h"
#include "sinks/csv.h"
#include "sinks/fanout.h"
#include "sinks/format.h"
#include "sinks/jsonLines.h"
#include "sinks/output.h"
#include "sinks/progress.h"
#include "sinks/resultsFile.h"
#include "sinks/statistics.h"
#include "sinks/summary.h"
#include "sources/open.h"

#ifndef NRVQA_VERSION
#define NRVQA_VERSION "unknown"
#endif

namespace nrvqa {

namespace {

constexpr const char* defaultResultsFile = "metricsResultsCSV.txt";

std::string usageText(const char* program) {
    return formatted("Not enough parameters\n\n"
                     "Usage : %s nameOfTheMovie.yuv WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]\n"
                     ", where [***] is optional parameter.\n\n",
                     program);
}

std::string versionText(const Options& options) {
    std::string text = "nrvqa " NRVQA_VERSION "\n";
    if (options.engine == EngineKind::reference) {
        text += "engine: reference (twelve threads per frame)\n";
    } else {
        text += options.threads != 0 ? formatted("engine: fast, %u threads\n", options.threads)
                                     : std::string("engine: fast, one thread per core\n");
    }
    std::string available;
    for (const std::string& target : availableTargets()) {
        available += (available.empty() ? "" : ", ") + target;
    }
    text += "SIMD target: " + activeTarget() + " (available: " + available + ")\n";
    return text;
}

// One line on what the input is, for --verbose.
std::string describe(const SourceInfo& info) {
    std::string line = info.name + ": " + info.format + ", " + info.codec + ", " + std::to_string(info.width) +
                       " x " + std::to_string(info.height);
    if (info.fps) {
        line += formatted(", %g fps", *info.fps);
    }
    line += info.frameCount ? ", " + std::to_string(*info.frameCount) + " frames" : ", frame count unknown";
    return line;
}

// Whether `output` names the regular file that `input` ("-": standard input) is.
bool isTheInput(const std::string& input, const std::string& output) {
    struct stat in {};
    struct stat out {};
    const int read = input == "-" ? fstat(0, &in) : stat(input.c_str(), &in);
    return read == 0 && stat(output.c_str(), &out) == 0 && S_ISREG(in.st_mode) && in.st_dev == out.st_dev &&
           in.st_ino == out.st_ino;
}

SourceRequest requestOf(const Options& options) {
    SourceRequest request;
    request.input = options.input;
    request.width = options.width;
    request.height = options.height;
    if (options.pixelFormat) {
        request.pixelFormat = *options.pixelFormat;
    }
    request.stream = options.stream;
    request.allowPlaylists = options.allowPlaylists;
    return request;
}

// Writes `text` to standard output and closes it: --help and --version.
int printAndEnd(Output& err, const std::string& text) {
    const std::unique_ptr<Output> out = Output::standard(1, "standard output");
    const bool fine = out->write(text) && out->close();
    if (!fine && out->errorNumber() != EPIPE) {
        err.write("nrvqa: " + out->error() + "\n");
        return exitStatus::outputFailed;
    }
    return fine ? exitStatus::success : exitStatus::brokenPipe;
}

// One run over an input, from the options.
class Run {
public:
    Run(const Options& options, const char* program, std::shared_ptr<Output> err)
        : options_(options), program_(program), err_(std::move(err)) {}

    int go();

private:
    void warn(const std::string& line) { err_->write(line + "\n"); }
    // A message the console shows among its table; on standard error when there is no table.
    void tell(const std::string& text);
    std::shared_ptr<Output> openOutput(const char* label, const std::string& path);
    std::string framesText(const SourceInfo& info) const;
    int finish(const RunOutcome& outcome, RowSink* progress);

    const Options& options_;
    const char* program_;
    std::shared_ptr<Output> err_;
    std::shared_ptr<Output> out_ = Output::standard(1, "standard output");
    std::vector<std::shared_ptr<Output>> outputs_;  // every output, for their failures
    bool console_ = false;                         // the console table and its messages are written
    std::unique_ptr<FrameSource> source_;
    EngineOptions engine_;
    Fanout fanout_;
};

void Run::tell(const std::string& text) {
    if (console_) {
        out_->write(text);
    } else {
        err_->write(text);
    }
}

std::shared_ptr<Output> Run::openOutput(const char* label, const std::string& path) {
    if (path == "-") {
        return out_;
    }
    std::string error;
    std::shared_ptr<Output> output = Output::create(label, path, &error);
    if (!output) {
        warn("nrvqa: " + error);
        return nullptr;
    }
    outputs_.push_back(output);
    return output;
}

std::string Run::framesText(const SourceInfo& info) const {
    if (engine_.frames) {
        return std::to_string(*engine_.frames);
    }
    if (info.frameCount) {
        return std::to_string(std::max<int64_t>(0, *info.frameCount - engine_.start));
    }
    return "unknown";
}

int Run::go() {
    const SourceRequest request = requestOf(options_);
    OpenError openError;
    if (options_.positionalCount < 3 && !options_.width) {
        // Too few arguments for raw input; an input that states its size needs only its name.
        if (options_.positionalCount == 1) {
            source_ = openSource(request, &openError);
        }
        if (!source_) {
            out_->write(usageText(program_));
            if (options_.positionalCount == 1) {
                warn("nrvqa: " + openError.message);
            }
            return exitStatus::failed;
        }
    }
    if (options_.cpu) {
        selectTarget(*options_.cpu);
    }
    if (!source_) {
        source_ = openSource(request, &openError);
    }
    // The results file is made before the input is looked at: an input that cannot be opened
    // leaves it empty. But no output may empty the input itself.
    const std::string resultsPath = options_.results.value_or(defaultResultsFile);
    const std::pair<const char*, std::optional<std::string>> paths[] = {
        {"results file", options_.noResults ? std::nullopt : std::optional(resultsPath)},
        {"CSV output", options_.csv},
        {"JSON output", options_.json}};
    for (const auto& [label, path] : paths) {
        if (path && isTheInput(options_.input, *path)) {
            warn(std::string("nrvqa: the ") + label + " " + *path + " is the input itself (see nrvqa --help)");
            return exitStatus::usage;
        }
    }
    std::shared_ptr<Output> results;
    std::string resultsError;
    if (!options_.noResults) {
        if (resultsPath == "-") {
            results = out_;
        } else {
            results = Output::create("results file", resultsPath, &resultsError);
            if (results) {
                outputs_.push_back(results);
            }
        }
    }
    if (!source_) {
        if (openError.error != 0) {
            warn(std::string("Error opening file.\n\n: ") + std::strerror(openError.error));
            return exitStatus::failed;
        }
        warn("nrvqa: " + openError.message);
        return exitStatus::nothingToAnalyse;
    }
    if (!results && options_.results) {
        warn("nrvqa: " + resultsError);
        return exitStatus::outputFailed;
    }
    const bool onStandardOutput = options_.results == "-" || options_.csv == "-" || options_.json == "-";
    console_ = !options_.quiet && !onStandardOutput;
    std::shared_ptr<Output> csv;
    std::shared_ptr<Output> json;
    if (options_.csv && !(csv = openOutput("CSV output", *options_.csv))) {
        return exitStatus::outputFailed;
    }
    if (options_.json && !(json = openOutput("JSON output", *options_.json))) {
        return exitStatus::outputFailed;
    }
    outputs_.push_back(out_);

    const SourceInfo& info = source_->info();
    engine_.kind = options_.engine;
    engine_.threads = options_.threads;
    const bool sourceRate = info.fps && std::isfinite(*info.fps) && *info.fps > 0.0;
    engine_.fps = options_.fps ? *options_.fps : sourceRate ? *info.fps : static_cast<double>(DEFAULT_FPS);
    engine_.start = options_.start;
    if (options_.frames && *options_.frames > 0) {
        engine_.frames = *options_.frames;
    }

    std::shared_ptr<RunStatistics> statistics;
    if (options_.summary || json) {
        statistics = std::make_shared<RunStatistics>();
        fanout_.add(statistics);
    }
    if (results) {
        fanout_.add(makeResultsFileSink(results));
    }
    if (console_) {
        fanout_.add(makeConsoleSink(out_));
    }
    if (csv) {
        fanout_.add(makeCsvSink(csv));
    }
    if (json) {
        fanout_.add(makeJsonLinesSink(json, statistics));
    }
    if (options_.summary) {
        fanout_.add(makeSummarySink(onStandardOutput ? err_ : out_, statistics));
    }
    // The progress line, unless the console table itself scrolls on a terminal.
    const bool showProgress =
        options_.progress == ProgressChoice::on ||
        (options_.progress == ProgressChoice::automatic && !options_.quiet && err_->terminal() &&
         !(console_ && out_->terminal()));
    std::shared_ptr<RowSink> progress;
    if (showProgress) {
        progress = makeProgressSink(2);
        fanout_.add(progress);
    }

    if (options_.verbose) {
        warn(describe(info));
    }
    bool ready = true;
    if (console_) {
        ready = out_->write(formatted("Video file %s opened successfully!\n\n", options_.input.c_str())) &&
                out_->write(formatted("Width = %u, Height = %u, FPS = %2.2f, Number of Frames = %s, Start Frame = "
                                      "%" PRId64 "\n\n",
                                      info.width, info.height, engine_.fps, framesText(info).c_str(), engine_.start));
    }
    ready = ready && fanout_.begin(RunInfo{info, engine_});
    if (ready && !results && !options_.noResults) {
        if (console_) {
            out_->write("\n\n Could not create a log file\n\n");
        } else {
            warn("nrvqa: " + resultsError + "; going on without it");
        }
    }
    RunOutcome outcome;
    outcome.status = RunOutcome::Status::stopped;
    if (ready && !out_->failed()) {
        outcome = analyse(*source_, engine_, fanout_);
    }
    return finish(outcome, progress.get());
}

int Run::finish(const RunOutcome& outcome, RowSink* progress) {
    if (progress != nullptr) {
        progress->end(outcome);  // the line is gone before any message
    }
    auto anyFailed = [&] {
        for (const std::shared_ptr<Output>& output : outputs_) {
            if (output->failed()) {
                return true;
            }
        }
        return false;
    };

    int status = exitStatus::success;
    const int signal = stopSignal();
    const ReadResult& read = outcome.read;
    if (signal != 0) {
        warn(formatted("nrvqa: interrupted by %s after %" PRId64 " frames analysed",
                       signal == SIGTERM ? "SIGTERM" : "SIGINT", outcome.analysed));
        status = 128 + signal;
    } else if (outcome.status == RunOutcome::Status::failed) {
        if (outcome.message.empty()) {
            tell(formatted("Some error occurred when reading the %d frame\n", static_cast<int>(outcome.failedFrame)));
            tell(formatted("Byte read = %d, Frame size = %d\n\n", static_cast<int>(read.lumaBytes),
                           static_cast<int>(source_->info().width * source_->info().height)));
            tell(formatted("Error code: %d \n", read.error));
            tell(formatted("Error description: %s \n", std::strerror(read.error)));
        } else {
            warn(outcome.message);
        }
        status = exitStatus::failed;
    } else if (outcome.status != RunOutcome::Status::stopped && outcome.analysed == 0) {
        warn(formatted("nrvqa: no frame analysed: the input ends before frame %" PRId64, outcome.failedFrame));
        status = exitStatus::nothingToAnalyse;
    } else if (outcome.status == RunOutcome::Status::ended) {
        warn(formatted("Warning: the input ends before frame %" PRId64 "; %" PRId64 " of %" PRId64
                       " requested frames analysed",
                       outcome.failedFrame, outcome.analysed, engine_.frames.value_or(0)));
    } else if (outcome.status == RunOutcome::Status::cut) {
        warn(formatted("Warning: the input ends inside frame %" PRId64 "%s%s; %" PRId64 " frames analysed",
                       outcome.failedFrame, read.message.empty() ? "" : ": ", read.message.c_str(), outcome.analysed));
    }
    if (status == exitStatus::success && console_ && !anyFailed()) {
        out_->write("\nFile stream closed\n\n");
    }
    fanout_.end(outcome);
    out_->close();

    bool brokenPipe = false;
    bool failedOutput = false;
    for (const std::shared_ptr<Output>& output : outputs_) {
        if (!output->failed()) {
            continue;
        }
        if (output->errorNumber() == EPIPE) {
            brokenPipe = true;  // its reader is gone: nothing to say, and no one to say it to
        } else {
            warn("nrvqa: " + output->error());
            failedOutput = true;
        }
    }
    if (status == exitStatus::success || status == exitStatus::nothingToAnalyse) {
        if (brokenPipe) {
            status = exitStatus::brokenPipe;
        } else if (failedOutput) {
            status = exitStatus::outputFailed;
        }
    }
    return status;
}

}  // namespace

int runCommandLine(int argc, char** argv) {
    reopenClosedStandardStreams();
    installSignalHandlers();
    std::shared_ptr<Output> err = Output::standard(2, "standard error");
    try {
        const CommandLine line = readCommandLine(argc, argv);
        switch (line.action) {
            case CommandLine::Action::refuse:
                err->write(line.message + "\n");
                return exitStatus::usage;
            case CommandLine::Action::help:
                return printAndEnd(*err, helpText());
            case CommandLine::Action::version:
                if (line.options.cpu) {
                    selectTarget(*line.options.cpu);
                }
                return printAndEnd(*err, versionText(line.options));
            case CommandLine::Action::run:
                break;
        }
        Run run(line.options, argc > 0 ? argv[0] : "nrvqa", err);
        return run.go();
    } catch (const std::bad_alloc&) {
        err->write("nrvqa: out of memory\n");
        return exitStatus::failed;
    }
}

}  // namespace nrvqa
