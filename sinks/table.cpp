#include "sinks/table.h"

#include "engine/registry.h"
#include "sinks/capturedText.h"

namespace nrvqa {

namespace {

class TableSink final : public RowSink {
public:
    TableSink(std::shared_ptr<Output> out, TableLayout layout) : out_(std::move(out)), layout_(layout) {}

    // The console's header comes before the first frame; the results file's with the first row,
    // so that a run that ends before any row leaves the file as it found it.
    bool begin(const RunInfo&) override {
        if (layout_ == TableLayout::console) {
            writeConsoleHeader(text_.file());
            return out_->write(text_.take());
        }
        return true;
    }

    bool row(const Row& row, const LumaView&) override {
        const TableRow table = tableOfRow(row);
        if (layout_ == TableLayout::console) {
            writeConsoleRow(text_.file(), &table);
        } else {
            if (!headed_) {
                writeFileHeader(text_.file());
                headed_ = true;
            }
            writeFileRow(text_.file(), &table);
        }
        return out_->write(text_.take());
    }

    // Standard output stays open for the command line's closing message.
    bool end(const RunOutcome&) override { return layout_ == TableLayout::console || out_->close(); }

    std::string error() const override { return out_->error(); }

private:
    std::shared_ptr<Output> out_;
    TableLayout layout_;
    bool headed_ = false;  // the results file's header is written
    CapturedText text_;
};

}  // namespace

std::unique_ptr<RowSink> makeTableSink(std::shared_ptr<Output> out, TableLayout layout) {
    return std::make_unique<TableSink>(std::move(out), layout);
}

}  // namespace nrvqa
