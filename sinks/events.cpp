/*
 * Writes events as JSON lines and lets rows pass without output. begin() must come before the
 * first event, since it keeps the source's timecode that each event is formatted with.
 */
#include "sinks/events.h"

#include "events/eventJson.h"

namespace nrvqa {

namespace {

class EventsSink final : public RowSink {
public:
    explicit EventsSink(std::shared_ptr<Output> out) : out_(std::move(out)) {}

    bool begin(const RunInfo& info) override {
        timecode_ = info.source.timecode;
        return true;
    }
    bool row(const Row&, const LumaView&) override { return true; }
    bool event(const Event& event) override {
        // eventJson() takes a pointer, and null stands for a source without a timecode.
        return out_->write(eventJson(event, timecode_ ? &*timecode_ : nullptr) + "\n");
    }
    bool end(const RunOutcome&) override { return out_->close() && !out_->failed(); }
    std::string error() const override { return out_->error(); }

private:
    std::shared_ptr<Output> out_;
    std::optional<Timecode> timecode_;
};

}  // namespace

std::unique_ptr<RowSink> makeEventsSink(std::shared_ptr<Output> out) { return std::make_unique<EventsSink>(std::move(out)); }

}  // namespace nrvqa
