/*
 * Opens the destinations named by the options and connects those that opened to sinks in one
 * fan-out. The constructor decides whether a machine-readable output takes standard output, which
 * turns the console table off. The creating calls fill one member per destination and add it to a
 * shared list, which the failure checks walk after the run. addSinks tests those members, so it
 * has to follow createOthers and createResultsFile: a destination that is still null gets no sink.
 */
#include "cli/outputs.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "cli/process.h"
#include "sinks/table.h"
#include "sinks/csv.h"
#include "sinks/events.h"
#include "sinks/jsonLines.h"
#include "sinks/progress.h"
#include "sinks/report/report.h"
#include "sinks/runStatistics.h"
#include "sinks/summary.h"

namespace nrvqa {

namespace {

constexpr const char* defaultResultsFile = "metricsResultsCSV.txt";

// Whether `output` names the regular file that `input` ("-": standard input) is.
bool isTheInput(const std::string& input, const std::string& output) {
    struct stat in {};
    struct stat out {};
    const int read = input == "-" ? fstat(0, &in) : stat(input.c_str(), &in);
    // Device and inode are compared instead of the paths, so a link to the input is found too. An
    // output that does not exist yet fails stat and cannot be the input.
    return read == 0 && stat(output.c_str(), &out) == 0 && S_ISREG(in.st_mode) && in.st_dev == out.st_dev &&
           in.st_ino == out.st_ino;
}

}  // namespace

RunOutputs::RunOutputs(const Options& options, std::shared_ptr<Output> err)
    : options_(options),
      err_(std::move(err)),
      out_(Output::standard(1, "standard output")),
      resultsPath_(options.results.value_or(defaultResultsFile)) {
    // Comparing an unset option with "-" gives false, so outputs that were not asked for do not
    // count.
    onStandardOutput_ = options.results == "-" || options.csv == "-" || options.json == "-" ||
                        options.events == "-" || options.report == "-";
    console_ = !options.quiet && !onStandardOutput_;
    // Listed once, here: create returns this same object for "-" without adding it again, so
    // report names a failure of it once.
    all_.push_back(out_);
}

std::string RunOutputs::overwritingTheInput() const {
    const std::pair<const char*, std::optional<std::string>> paths[] = {
        {"results file", options_.noResults ? std::nullopt : std::optional(resultsPath_)},
        {"CSV output", options_.csv},
        {"JSON output", options_.json},
        {"events file", options_.events},
        {"report", options_.report}};
    for (const auto& [label, path] : paths) {
        if (path && isTheInput(options_.input, *path)) {
            return std::string("the ") + label + " " + *path;
        }
    }
    return {};
}

std::shared_ptr<Output> RunOutputs::create(const char* label, const std::string& path, std::string* error,
                                           bool onFirstWrite) {
    if (path == "-") {
        return out_;
    }
    std::shared_ptr<Output> output =
        onFirstWrite ? Output::createOnFirstWrite(label, path, error) : Output::create(label, path, error);
    if (output) {
        all_.push_back(output);
    }
    return output;
}

void RunOutputs::createResultsFile() {
    if (!options_.noResults) {
        results_ = create("results file", resultsPath_, &resultsError_, true);
        // Only the default file's failure goes to missingResults_, with which the run goes on; a
        // file that was asked for is left to requestedResultsFailed.
        if (!results_ && !options_.results) {
            missingResults_ = resultsError_;
        }
    }
}

const std::string* RunOutputs::requestedResultsFailed() const {
    // Meaningful only after createResultsFile: until then results_ is null, and a given --results
    // would look like a failure with an empty message.
    return !results_ && options_.results ? &resultsError_ : nullptr;
}

bool RunOutputs::createOthers() {
    // The references tie each option to the member it fills, so the loop below assigns csv_,
    // json_, events_ and report_ directly.
    struct File {
        const char* label;
        const std::optional<std::string>& path;
        std::shared_ptr<Output>& output;
    };
    const File files[] = {{"CSV output", options_.csv, csv_},
                          {"JSON output", options_.json, json_},
                          {"events file", options_.events, events_},
                          {"report", options_.report, report_}};
    for (const File& file : files) {
        std::string error;
        // An unset option stops the test before create is called, and its member stays null. The
        // first failure ends the loop.
        if (file.path && !(file.output = create(file.label, *file.path, &error))) {
            if (stopSignal() == 0) {  // not a stop that ended the wait for a FIFO's reader
                err_->write("nrvqa: " + error + "\n");
            }
            return false;
        }
    }
    return true;
}

void RunOutputs::addSinks() {
    std::shared_ptr<RunStatistics> statistics;
    // The JSON Lines sink and the summary share this one object, which joins the fan-out ahead of
    // both.
    if (options_.summary || json_) {
        statistics = std::make_shared<RunStatistics>();
        fanout_.add(statistics);
    }
    if (results_) {
        fanout_.add(makeTableSink(results_, TableLayout::resultsFile));
    }
    if (console_) {
        fanout_.add(makeTableSink(out_, TableLayout::console));
    }
    if (csv_) {
        fanout_.add(makeCsvSink(csv_));
    }
    if (json_) {
        fanout_.add(makeJsonLinesSink(json_, statistics));
    }
    if (events_) {
        fanout_.add(makeEventsSink(events_));
    }
    if (options_.summary) {
        // The summary moves to standard error when a machine-readable output has standard output,
        // so that it does not mix into that stream.
        fanout_.add(makeSummarySink(onStandardOutput_ ? err_ : out_, statistics));
    }
    if (report_) {
        fanout_.add(makeReportSink(report_, options_.profile));
    }
    // The progress line, unless the console table itself scrolls on a terminal.
    const bool automatic = options_.progress == ProgressChoice::automatic && !options_.quiet && err_->terminal() &&
                           !(console_ && out_->terminal());
    // An explicit on overrides quiet and the terminal tests. With automatic, a console table sent
    // to a file while standard error is a terminal gets the line; with both on a terminal there is
    // none.
    if (options_.progress == ProgressChoice::on || automatic) {
        progress_ = makeProgressSink(2);
        fanout_.add(progress_);
    }
}

bool RunOutputs::anyFailed() const {
    for (const std::shared_ptr<Output>& output : all_) {
        if (output->failed()) {
            return true;
        }
    }
    return false;
}

RunOutputs::Failures RunOutputs::report() {
    Failures failures;
    for (const std::shared_ptr<Output>& output : all_) {
        if (!output->failed()) {
            continue;
        }
        // EPIPE is passed over for standard output alone; on another output, such as a FIFO, it is
        // reported like any failure. Both flags can be set by one call.
        if (output->standardOutput() && output->errorNumber() == EPIPE) {
            failures.brokenPipe = true;  // its reader is gone: nothing to say, and no one to say it to
        } else {
            err_->write("nrvqa: " + output->error() + "\n");
            failures.failed = true;
        }
    }
    return failures;
}

}  // namespace nrvqa
