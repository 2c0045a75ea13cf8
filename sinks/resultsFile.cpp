#include "sinks/resultsFile.h"

namespace nrvqa {

namespace {

class ResultsFileSink final : public RowSink {
public:
    explicit ResultsFileSink(FILE* file) : file_(file) {}
    ~ResultsFileSink() override {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }

    bool begin(const RunInfo&) override {
        writeFileHeader(file_);
        return true;
    }

    bool row(const Row& row, const LumaView&) override {
        writeFileRow(file_, &row);
        return true;
    }

    bool end(const RunOutcome&) override {
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return closed;
    }

private:
    FILE* file_;
};

}  // namespace

std::unique_ptr<RowSink> makeResultsFileSink(FILE* file) { return std::make_unique<ResultsFileSink>(file); }

}  // namespace nrvqa
