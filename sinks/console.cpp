/*
 * Prints the header and each row into a memory stream, then passes the captured text to the shared
 * output in a single write, whose result tells the caller whether to go on.
 */
#include "sinks/console.h"

#include "sinks/reportText.h"

namespace nrvqa {

namespace {

class ConsoleSink final : public RowSink {
public:
    explicit ConsoleSink(std::shared_ptr<Output> out) : out_(std::move(out)) {}

    bool begin(const RunInfo&) override {
        writeConsoleHeader(text_.file());
        return out_->write(text_.take());
    }

    bool row(const Row& row, const LumaView&) override {
        writeConsoleRow(text_.file(), &row);
        return out_->write(text_.take());
    }

    std::string error() const override { return out_->error(); }

private:
    // Shared and not closed by this sink, which has no end() of its own, so other holders can
    // still write to it afterwards.
    std::shared_ptr<Output> out_;
    ReportText text_;
};

}  // namespace

std::unique_ptr<RowSink> makeConsoleSink(std::shared_ptr<Output> out) {
    return std::make_unique<ConsoleSink>(std::move(out));
}

}  // namespace nrvqa
