// The outputs of a run, made from the options: each destination (the results file, standard
// output, the CSV, JSON Lines, events and report files, standard error) and the sinks that write
// them, fed in one fan-out in this order: statistics, results file, console table, CSV, JSON
// Lines, events, summary, report, progress line. The results file comes first, so that it is the
// most complete of them whenever a run is cut.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "sinks/fanout.h"
#include "sinks/output.h"

namespace nrvqa {

class RunOutputs {
public:
    RunOutputs(const Options& options, std::shared_ptr<Output> err);

    // An output whose path names the input itself ("the CSV output clip.yuv"), or "": such an
    // output would empty the video before it is read.
    std::string overwritingTheInput() const;

    // Makes the results file, once the input and the other outputs are open; an earlier file keeps
    // what it holds until the run's first row. Not fatal when it is the default one that cannot
    // be made.
    void createResultsFile();
    // The results file was asked for with --results and cannot be made: why.
    const std::string* requestedResultsFailed() const;

    // Makes the other files; false, with the message written, when one cannot be made.
    bool createOthers();

    // The sinks of every output, in the fan-out.
    void addSinks();

    // The console table and its messages are written (to standard output).
    bool console() const { return console_; }
    Output& out() { return *out_; }
    Fanout& fanout() { return fanout_; }
    RowSink* progress() { return progress_.get(); }
    // The default results file could not be made: why ("" when it was).
    const std::string& missingResultsFile() const { return missingResults_; }

    bool anyFailed() const;
    // After the run: each output that failed, named once on standard error, except standard output
    // whose reader went away. Whether any failed, and whether that one did.
    struct Failures {
        bool failed = false;
        bool brokenPipe = false;
    };
    Failures report();

private:
    // `onFirstWrite`: an existing file keeps what it holds until the first row (Output::createOnFirstWrite).
    std::shared_ptr<Output> create(const char* label, const std::string& path, std::string* error,
                                   bool onFirstWrite = false);

    const Options& options_;
    std::shared_ptr<Output> err_;
    std::shared_ptr<Output> out_;
    std::string resultsPath_;
    std::shared_ptr<Output> results_;
    std::string resultsError_;
    std::string missingResults_;
    std::shared_ptr<Output> csv_;
    std::shared_ptr<Output> json_;
    std::shared_ptr<Output> events_;
    std::shared_ptr<Output> report_;
    std::vector<std::shared_ptr<Output>> all_;
    bool onStandardOutput_ = false;  // a machine-readable output goes to standard output
    bool console_ = false;
    Fanout fanout_;
    std::shared_ptr<RowSink> progress_;
};

}  // namespace nrvqa
