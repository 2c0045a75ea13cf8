// One destination of the outputs: a file created at a path, or a standard stream. Every write
// is checked, and whole: text handed to write() lands completely, or, when a write fails part way
// into a regular file, the file is cut back to where that text began, so that a full disk or a
// file-size limit never leaves half a row behind. Nothing is buffered: each write() is one row,
// on its way to the system when the call returns.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace nrvqa {

class Output {
public:
    // Creates (or empties) the file at `path`. `label` names the output in messages: "results
    // file", "CSV output". nullptr, with the reason in `error`, when the file cannot be created.
    static std::unique_ptr<Output> create(const std::string& label, const std::string& path, std::string* error);
    // As create(), but a file that exists keeps what it holds until the first write empties it,
    // and one that is never written to is left as it was: an earlier run's results survive a run
    // that fails before its first row (a file made here and never written is removed again).
    static std::unique_ptr<Output> createOnFirstWrite(const std::string& label, const std::string& path,
                                                      std::string* error);

    // Standard output or standard error (fd 1 or 2), named `name` in messages.
    static std::unique_ptr<Output> standard(int fd, const std::string& name);

    // Standard output was closed when the process started (and is /dev/null since): writing to it
    // then fails as writing to a closed descriptor does.
    static void standardOutputWasClosed();

    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();

    // Writes all of `text`. False when the output failed, now or before.
    bool write(std::string_view text);

    // Closes the output (checked: a failing close can report a deferred write error). Standard
    // output is closed too and replaced by /dev/null, so that nothing else is written after it.
    bool close();

    bool failed() const { return errorNumber_ != 0; }
    int errorNumber() const { return errorNumber_; }
    // What failed, for one message: "results file metricsResultsCSV.txt: write error: No space left on device".
    const std::string& error() const { return error_; }
    // "results file metricsResultsCSV.txt", "standard output".
    const std::string& name() const { return name_; }
    bool standardOutput() const { return fd_ == 1; }
    bool terminal() const;

private:
    Output(int fd, std::string name, bool owned);
    void fail(const char* what, int errorNumber);

    int fd_;
    std::string name_;
    bool owned_;       // the descriptor was opened here and is closed here
    bool regular_;     // a regular file: a failed write can be cut back
    bool emptyOnFirstWrite_ = false;  // createOnFirstWrite: not yet written to
    bool madeHere_ = false;           // createOnFirstWrite: the file did not exist before
    std::string path_;                // createOnFirstWrite: where, to remove a file never written
    bool open_ = true;
    int errorNumber_ = 0;
    std::string error_;
};

}  // namespace nrvqa
