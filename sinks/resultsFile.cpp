/*
 * Writes the results file piece by piece: the header at the beginning, then each row as it
 * arrives. Each piece is formatted into a reused memory text and passed to the output at once,
 * before the next one overwrites it.
 */
#include "sinks/resultsFile.h"

#include "sinks/reportText.h"

namespace nrvqa {

namespace {

class ResultsFileSink final : public RowSink {
public:
    explicit ResultsFileSink(std::shared_ptr<Output> out) : out_(std::move(out)) {}

    bool begin(const RunInfo&) override {
        writeFileHeader(text_.file());
        return out_->write(text_.take());
    }

    bool row(const Row& row, const LumaView&) override {
        writeFileRow(text_.file(), &row);
        return out_->write(text_.take());
    }

    bool end(const RunOutcome&) override { return out_->close(); }

    std::string error() const override { return out_->error(); }

private:
    std::shared_ptr<Output> out_;
    ReportText text_;
};

}  // namespace

std::unique_ptr<RowSink> makeResultsFileSink(std::shared_ptr<Output> out) {
    return std::make_unique<ResultsFileSink>(std::move(out));
}

}  // namespace nrvqa
