/*
 * Turns rows into comma-separated lines and writes each one whole. The header and the rows both
 * walk the metric registry in its order, which is what keeps the cells under their column names.
 */
#include "sinks/csv.h"

#include "sinks/values.h"

namespace nrvqa {

namespace {

class CsvSink final : public RowSink {
public:
    explicit CsvSink(std::shared_ptr<Output> out) : out_(std::move(out)) {}

    bool begin(const RunInfo& info) override {
        std::string header = "frame,time_s";
        for (const MetricDescriptor& metric : metricRegistry()) {
            header += ',';
            header += metric.column;
        }
        header += '\n';
        return out_->write(header);
    }

    bool row(const Row& row, const LumaView&) override {
        // The string is a member so that its storage is reused from row to row.
        line_.clear();
        appendNumber(&line_, row.frame);
        line_ += ',';
        appendNumber(&line_, row.time);
        for (const MetricDescriptor& metric : metricRegistry()) {
            // The comma goes in before the presence test, so a missing value still takes up its
            // column: with the middle of three values missing, the line ends in "1,,3".
            line_ += ',';
            const double value = row[metric.metric];
            if (metric.present(value)) {
                appendNumber(&line_, value);
            }
        }
        line_ += '\n';
        return out_->write(line_);
    }

    bool end(const RunOutcome&) override { return out_->close(); }

    std::string error() const override { return out_->error(); }

private:
    std::shared_ptr<Output> out_;
    std::string line_;
};

}  // namespace

std::unique_ptr<RowSink> makeCsvSink(std::shared_ptr<Output> out) { return std::make_unique<CsvSink>(std::move(out)); }

}  // namespace nrvqa
