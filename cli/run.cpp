#include "cli/run.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/exitStatus.h"
#include "cli/help.h"
#include "cli/options.h"
#include "cli/outputs.h"
#include "cli/process.h"
#include "core/run.h"
#include "sinks/format.h"
#include "sinks/output.h"

namespace nrvqa {

namespace {

SourceRequest requestOf(const Options& options) {
    SourceRequest request;
    request.input = options.input;
    request.width = options.width;
    request.height = options.height;
    if (options.pixelFormat) {
        request.pixelFormat = *options.pixelFormat;
    }
    request.stream = options.stream;
    request.videoStream = options.videoStream;
    request.attachedPicturesLeftOut = options.attachedPicturesLeftOut;
    request.allowPlaylists = options.allowPlaylists;
    request.libraryMessages = options.verbose;
    request.decoderThreads = options.decoderThreads;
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
        : options_(options), program_(program), err_(err), outputs_(options, err) {}

    int go();

private:
    void warn(const std::string& line) { err_->write(line + "\n"); }
    // A message the console shows among its table; on standard error when there is no table.
    void tell(const std::string& text);
    std::string framesText() const;
    bool start(const SourceInfo& info);
    int finish(const RunOutcome& outcome);
    // The message and status of a run that a signal stopped after `analysed` frames.
    int interrupted(int64_t analysed);

    const Options& options_;
    const char* program_;
    std::shared_ptr<Output> err_;
    RunOutputs outputs_;
    std::unique_ptr<FrameSource> source_;
    RunPlan plan_;
    std::optional<Severity> worstEvent_;
    std::vector<std::string> eventKinds_;
};

void Run::tell(const std::string& text) {
    if (outputs_.console()) {
        outputs_.out().write(text);
    } else {
        err_->write(text);
    }
}

std::string Run::framesText() const { return plan_.expectedRows ? std::to_string(*plan_.expectedRows) : "unknown"; }

int Run::go() {
    const SourceRequest request = requestOf(options_);
    OpenError openError;
    if (options_.positionalCount < 3 && !options_.width) {
        // Too few arguments for raw input; an input that states its size needs only its name.
        if (options_.positionalCount == 1) {
            source_ = openSource(request, &openError);
        }
        if (!source_ && stopSignal() != 0) {
            return interrupted(0);  // while the input was being opened
        }
        if (!source_ && options_.positionalCount == 1 && !openError.needsSize) {
            // An input named alone that cannot be opened or used: one line, and standard output
            // carries nothing it was not asked for.
            warn("nrvqa: " + openError.message);
            return openError.error != 0 ? exitStatus::failed : exitStatus::nothingToAnalyse;
        }
        if (!source_) {
            // Too few arguments: raw frames need their size.
            outputs_.out().write(usageText(program_));
            if (options_.positionalCount == 1) {
                warn("nrvqa: " + openError.message);
            }
            return exitStatus::failed;
        }
    }
    if (const std::string output = outputs_.overwritingTheInput(); !output.empty()) {
        warn("nrvqa: " + output + " is the input itself (see nrvqa --help)");
        return exitStatus::usage;
    }
    if (options_.cpu) {
        chooseKernelTarget(*options_.cpu);
    }
    if (!source_) {
        source_ = openSource(request, &openError);
    }
    if (!source_ && stopSignal() != 0) {
        return interrupted(0);
    }
    if (!source_) {
        if (openError.error != 0) {
            warn(std::string("Error opening file.\n\n: ") + std::strerror(openError.error));
            return exitStatus::failed;
        }
        warn("nrvqa: " + openError.message);
        return exitStatus::nothingToAnalyse;
    }
    {
        // What the request asks of this input, before anything is written.
        RunRequest asked;
        asked.fps = options_.fps;
        asked.start = options_.start;
        if (options_.frames && *options_.frames > 0) {
            asked.frames = *options_.frames;  // 0: until the input ends
        }
        asked.from = options_.from;
        asked.to = options_.to;
        asked.engine = options_.engine;
        asked.threads = options_.threads;
        plan_ = planRun(asked, source_->info());
        if (!plan_.problem.empty()) {
            warn("nrvqa: " + plan_.problem + " (see nrvqa --help)");
            return exitStatus::usage;
        }
    }
    if (!outputs_.createOthers()) {
        return stopSignal() != 0 ? interrupted(0) : exitStatus::outputFailed;
    }
    // The results file last, once the input and the other outputs are open: a run refused before
    // then leaves an earlier run's results as they were (and the file keeps them until this run's
    // first row, see createOnFirstWrite).
    outputs_.createResultsFile();
    if (stopSignal() != 0 && (outputs_.requestedResultsFailed() || !outputs_.missingResultsFile().empty())) {
        return interrupted(0);  // while the results file waited for its reader
    }
    if (const std::string* error = outputs_.requestedResultsFailed()) {
        warn("nrvqa: " + *error);
        return exitStatus::outputFailed;
    }

    const SourceInfo& info = source_->info();
    outputs_.addSinks();
    if (options_.verbose) {
        warn(describeSource(info));
    }
    for (const std::string& warning : info.warnings) {
        warn("Warning: " + warning);
    }

    RunOutcome outcome;
    outcome.status = RunOutcome::Status::stopped;
    // A start by time is found by reading up to it, before the header tells the start frame.
    const ReadResult reached = reachPlannedStart(*source_, &plan_);
    if (reached.status == ReadResult::Status::error || reached.status == ReadResult::Status::cut) {
        outcome.status = RunOutcome::Status::failed;
        outcome.read = reached;
        outcome.failedFrame = plan_.firstDelivered;
        return finish(outcome);
    }
    if (start(info)) {
        const RunResult ran =
            runAnalysis(*source_, plan_, options_.eventsWanted() ? &options_.profile : nullptr, outputs_.fanout());
        outcome = ran.outcome;
        worstEvent_ = ran.worstEvent;
        eventKinds_ = ran.eventKinds;
    }
    return finish(outcome);
}

// The start messages and every output's beginning; false when an output failed.
bool Run::start(const SourceInfo& info) {
    Output& out = outputs_.out();
    if (outputs_.console() &&
        !(out.write(formatted("Video file %s opened successfully!\n\n", options_.input.c_str())) &&
          out.write(formatted("Width = %u, Height = %u, FPS = %2.2f, Number of Frames = %s, Start Frame = %" PRId64
                              "\n\n",
                              info.width, info.height, plan_.fps, framesText().c_str(), plan_.firstDelivered)))) {
        return false;
    }
    if (!outputs_.fanout().begin(RunInfo{info, plan_.engine})) {
        return false;
    }
    const std::string& missing = outputs_.missingResultsFile();
    if (!missing.empty()) {
        if (outputs_.console()) {
            out.write("\n\n Could not create a log file\n\n");
        } else {
            warn("nrvqa: " + missing + "; going on without it");
        }
    }
    return !out.failed();
}

// Says on `err` that a signal stopped the run after `analysed` frames; the status that gives.
int interruption(Output& err, int64_t analysed) {
    const int signal = stopSignal();
    err.write(formatted("nrvqa: interrupted by %s after %" PRId64 " frames analysed\n", stopSignalName(signal), analysed));
    return 128 + signal;
}

int Run::interrupted(int64_t analysed) { return interruption(*err_, analysed); }

int Run::finish(const RunOutcome& outcome) {
    if (RowSink* progress = outputs_.progress()) {
        progress->end(outcome);  // the line is gone before any message
    }
    int status = exitStatus::success;
    const int signal = stopSignal();
    const ReadResult& read = outcome.read;
    if (signal != 0) {
        status = interrupted(outcome.analysed);
    } else if (outcome.status == RunOutcome::Status::failed && !read.message.empty()) {
        // What a source found wrong in the input itself, not a failed system call.
        warn("nrvqa: " + read.message);
        status = read.error != 0 ? exitStatus::failed : exitStatus::nothingToAnalyse;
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
                       outcome.failedFrame, outcome.analysed, plan_.engine.frames.value_or(0)));
    } else if (outcome.status == RunOutcome::Status::truncated &&
               outcome.failedFrame != source_->info().frameCount.value_or(-1)) {
        // The input lost its end, from a file as from a pipe: the rows before it stand, and the
        // status says it (--fail-on truncated makes it fail the run). A file whose partial last
        // frame was told when it opened is not told again.
        warn("Warning: " +
             (read.message.empty() ? formatted("the input ends inside frame %" PRId64, outcome.failedFrame)
                                   : read.message) +
             formatted("; %" PRId64 " frames analysed", outcome.analysed));
    }
    for (const std::string& warning : integrityWarnings(outcome.integrity, source_->info())) {
        warn("Warning: " + warning);
    }
    if (status == exitStatus::success && outputs_.console() && !outputs_.anyFailed()) {
        outputs_.out().write("\nFile stream closed\n\n");
    }
    outputs_.fanout().end(outcome);
    outputs_.out().close();

    const RunOutputs::Failures failures = outputs_.report();
    if (status == exitStatus::success || status == exitStatus::nothingToAnalyse) {
        if (failures.brokenPipe) {
            status = exitStatus::brokenPipe;
        } else if (failures.failed) {
            status = exitStatus::outputFailed;
        }
    }
    // --fail-on: the run succeeded, but found what it was asked to fail on.
    const bool severe = options_.failOnSeverity && worstEvent_ &&
                        (*worstEvent_ == Severity::error || *options_.failOnSeverity == Severity::warning);
    bool ofKind = false;
    for (const std::string& kind : options_.failOnKinds) {
        ofKind = ofKind || std::find(eventKinds_.begin(), eventKinds_.end(), kind) != eventKinds_.end();
    }
    if (status == exitStatus::success && (severe || ofKind)) {
        status = exitStatus::alarm;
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
                if (stopSignal() != 0) {
                    return interruption(*err, 0);  // while the profile waited for its writer
                }
                err->write(line.message + "\n");
                return exitStatus::usage;
            case CommandLine::Action::help:
                return printAndEnd(*err, helpText());
            case CommandLine::Action::printProfile:
                return printAndEnd(*err, profileText(line.options.profile));
            case CommandLine::Action::version:
                if (line.options.cpu) {
                    chooseKernelTarget(*line.options.cpu);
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
