#include "sinks/console.h"

namespace nrvqa {

namespace {

class ConsoleSink final : public RowSink {
public:
    explicit ConsoleSink(FILE* out) : out_(out) {}

    bool begin(const RunInfo&) override {
        writeConsoleHeader(out_);
        return true;
    }

    bool row(const Row& row, const LumaView&) override {
        writeConsoleRow(out_, &row);
        return true;
    }

private:
    FILE* out_;
};

}  // namespace

std::unique_ptr<RowSink> makeConsoleSink(FILE* out) { return std::make_unique<ConsoleSink>(out); }

}  // namespace nrvqa
