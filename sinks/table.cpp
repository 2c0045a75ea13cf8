#include "sinks/table.h"

#include "engine/registry.h"
#include "sinks/capturedText.h"

namespace nrvqa {

namespace {

class TableSink final : public RowSink {
public:
    TableSink(std::shared_ptr<Output> out, TableLayout layout) : out_(std::move(out)), layout_(layout) {}

    bool begin(const RunInfo&) override {
        if (layout_ == TableLayout::console) {
            writeConsoleHeader(text_.file());
        } else {
            writeFileHeader(text_.file());
        }
        return out_->write(text_.take());
    }

    bool row(const Row& row, const LumaView&) override {
        if (layout_ == TableLayout::console) {
            const TableRow table = tableOfRow(row);
            writeConsoleRow(text_.file(), &table);
        } else {
            const TableRow table = tableOfRow(row);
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
    CapturedText text_;
};

}  // namespace

std::unique_ptr<RowSink> makeTableSink(std::shared_ptr<Output> out, TableLayout layout) {
    return std::make_unique<TableSink>(std::move(out), layout);
}

}  // namespace nrvqa
