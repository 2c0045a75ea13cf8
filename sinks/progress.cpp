#include "sinks/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace nrvqa {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto redrawEvery = std::chrono::milliseconds(100);

std::string duration(double seconds) {
    const long long whole = std::llround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

class ProgressSink final : public RowSink {
public:
    explicit ProgressSink(int fd) : fd_(fd) {}

    bool begin(const RunInfo& info) override {
        if (info.options.frames) {
            total_ = *info.options.frames;
        } else if (info.source.frameCount) {
            total_ = std::max<int64_t>(0, *info.source.frameCount - info.options.start);
        }
        started_ = Clock::now();
        return true;
    }

    bool row(const Row&, const LumaView&) override {
        ++done_;
        const Clock::time_point now = Clock::now();
        if (drawn_ == 0 || now - lastDraw_ >= redrawEvery) {
            lastDraw_ = now;
            const double seconds = std::chrono::duration<double>(now - started_).count();
            draw(progressLine(done_, total_, seconds));
        }
        return true;
    }

    bool end(const RunOutcome&) override {
        if (drawn_ > 0) {
            draw("");
        }
        return true;
    }

private:
    // The line in place of the one before, the cursor left after it.
    void draw(const std::string& line) {
        if (broken_) {
            return;
        }
        std::string text = "\r" + line;
        if (line.size() < drawn_) {
            text.append(drawn_ - line.size(), ' ');
            text += "\r" + line;
        }
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                broken_ = true;
                return;
            }
            done += static_cast<size_t>(written);
        }
        drawn_ = std::max(drawn_, line.size());
        if (line.empty()) {
            drawn_ = 0;
        }
    }

    int fd_;
    std::optional<int64_t> total_;
    int64_t done_ = 0;
    Clock::time_point started_;
    Clock::time_point lastDraw_;
    size_t drawn_ = 0;  // the widest line drawn since the last erase
    bool broken_ = false;
};

}  // namespace

std::string progressLine(int64_t done, std::optional<int64_t> total, double seconds) {
    const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
    char text[160];
    if (total) {
        const double share = *total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(*total) : 100.0;
        std::snprintf(text, sizeof text, "%lld of %lld frames (%.0f%%), %.1f fps, elapsed %s", static_cast<long long>(done),
                      static_cast<long long>(*total), share, rate, duration(seconds).c_str());
        std::string line = text;
        if (rate > 0.0 && *total >= done) {
            line += ", ETA " + duration(static_cast<double>(*total - done) / rate);
        }
        return line;
    }
    std::snprintf(text, sizeof text, "%lld of unknown frames, %.1f fps, elapsed %s", static_cast<long long>(done), rate,
                  duration(seconds).c_str());
    return text;
}

std::unique_ptr<RowSink> makeProgressSink(int fd) { return std::make_unique<ProgressSink>(fd); }

}  // namespace nrvqa
