#include "sinks/events.h"

#include <cerrno>
#include <cstring>

#include "events/eventJson.h"

namespace nrvqa {

namespace {

class EventsSink final : public RowSink {
public:
    EventsSink(FILE* file, std::string name, bool owned) : file_(file), name_(std::move(name)), owned_(owned) {}
    ~EventsSink() override {
        if (owned_ && file_ != nullptr) {
            std::fclose(file_);
        }
    }

    bool row(const Row&, const LumaView&) override { return true; }

    bool event(const Event& event) override {
        const std::string line = eventJson(event) + "\n";
        if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
            return fail(errno);
        }
        return true;
    }

    bool end(const RunOutcome&) override {
        if (file_ == nullptr) {
            return error_.empty();
        }
        const bool flushed = std::fflush(file_) == 0;
        const int flushError = errno;
        const bool closed = !owned_ || std::fclose(file_) == 0;
        const int closeError = errno;
        if (owned_) {
            file_ = nullptr;
        }
        if (!flushed || !closed) {
            return fail(!flushed ? flushError : closeError);
        }
        return error_.empty();
    }

    std::string error() const override { return error_; }

private:
    bool fail(int number) {
        if (error_.empty()) {
            error_ = "events file " + name_ + ": " + std::strerror(number);
        }
        return false;
    }

    FILE* file_;
    std::string name_;
    bool owned_;
    std::string error_;
};

}  // namespace

std::unique_ptr<RowSink> makeEventsSink(FILE* file, std::string name, bool owned) {
    return std::make_unique<EventsSink>(file, std::move(name), owned);
}

}  // namespace nrvqa
