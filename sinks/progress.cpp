/*
 * Keeps a one-line progress display up to date on a file descriptor while rows arrive. begin()
 * picks the best available measure of the run's length, row() counts frames and media time and
 * redraws at intervals, and end() erases the line. progressLine() builds the text from a Progress
 * value alone, apart from any drawing. A display that cannot be written does not stop the run.
 */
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

// Limits the drawing, so that a fast run does not spend its time writing to the terminal.
constexpr auto redrawEvery = std::chrono::milliseconds(100);

// Rounds to whole seconds and leaves the hours unbounded: 3725.4 becomes 3725, shown as 1:02:05.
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
        const int64_t start = info.options.start;
        // From the firmest measure to the weakest: the requested number of frames, then the known
        // count less the skipped start (not below 0), then the stated count. The last is used only
        // for a run from frame 0. Failing these, the stated duration serves, and progress is
        // measured in time.
        if (info.options.frames) {
            progress_.totalFrames = *info.options.frames;
        } else if (info.source.frameCount) {
            progress_.totalFrames = std::max<int64_t>(0, *info.source.frameCount - start);
        } else if (info.source.statedFrames && start == 0) {
            progress_.totalFrames = *info.source.statedFrames;
        } else if (info.source.statedDuration) {
            totalDuration_ = *info.source.statedDuration;
        }
        timed_ = info.options.sourceTimes;
        started_ = Clock::now();
        return true;
    }

    bool row(const Row& row, const LumaView&) override {
        if (progress_.done == 0) {
            firstTime_ = row.time;
            // The remaining time can only be set once the first row shows where the run begins: a
            // 60 s input whose first row is at 10 s leaves 50 s.
            if (totalDuration_) {
                progress_.totalSeconds = std::max(0.0, *totalDuration_ - row.time);
            }
        }
        ++progress_.done;
        if (timed_) {
            // Measured to the end of the row, so that the last frame's own length counts too.
            progress_.media = row.end - firstTime_;
        }
        const Clock::time_point now = Clock::now();
        // A width of 0 means that nothing is on the line yet, so the first row is drawn without
        // waiting.
        if (drawn_ == 0 || now - lastDraw_ >= redrawEvery) {
            lastDraw_ = now;
            progress_.seconds = std::chrono::duration<double>(now - started_).count();
            draw(progressLine(progress_));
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
        // A carriage return goes back to the start of the line without beginning a new one. When
        // the new text is shorter, spaces cover the rest of the old: after a line of 50
        // characters, one of 45 gets 5 spaces. It is then written again to leave the cursor right
        // behind it.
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
                // Later draws are skipped, while row() and end() still return true.
                broken_ = true;
                return;
            }
            done += static_cast<size_t>(written);
        }
        drawn_ = std::max(drawn_, line.size());
        // An empty line has just erased the display, so no width is left to cover.
        if (line.empty()) {
            drawn_ = 0;
        }
    }

    int fd_;
    Progress progress_;
    std::optional<double> totalDuration_;  // of the input, stated
    bool timed_ = false;
    double firstTime_ = 0.0;
    Clock::time_point started_;
    Clock::time_point lastDraw_;
    size_t drawn_ = 0;  // the widest line drawn since the last erase
    bool broken_ = false;
};

}  // namespace

std::string progressLine(const Progress& progress) {
    const double seconds = progress.seconds;
    // Guards against dividing by zero when no time has passed yet.
    const double rate = seconds > 0.0 ? static_cast<double>(progress.done) / seconds : 0.0;
    char text[200];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(progress.done));
    std::string line = text;
    // The share done and the time left: by frames, or by the input's time.
    std::optional<double> share;
    std::optional<double> left;
    if (progress.totalFrames) {
        const int64_t total = *progress.totalFrames;
        line += " of " + std::to_string(total) + " frames";
        // For 250 of 1000 frames in 10 s, the rate is 25 fps, the share 25% and the time left 750
        // / 25 = 30 s. A total of 0 counts as complete, and more frames than the total give no
        // time left.
        share = total > 0 ? static_cast<double>(progress.done) / static_cast<double>(total) : 1.0;
        if (rate > 0.0 && total >= progress.done) {
            left = static_cast<double>(total - progress.done) / rate;
        }
    } else {
        line += progress.done == 1 ? " frame" : " frames";
        if (progress.totalSeconds && progress.media) {
            const double total = *progress.totalSeconds;
            line += " (" + duration(*progress.media) + " of " + duration(total) + ")";
            share = total > 0.0 ? std::min(1.0, *progress.media / total) : 1.0;
            if (seconds > 0.0 && *progress.media > 0.0 && total >= *progress.media) {
                // Scales the time spent so far by the media still to come: 20 s of 50 s done in 10
                // s leaves 30 * 10 / 20 = 15 s.
                left = (total - *progress.media) * seconds / *progress.media;
            }
        }
    }
    if (share) {
        std::snprintf(text, sizeof text, " (%.0f%%)", 100.0 * *share);
        line += text;
    }
    std::snprintf(text, sizeof text, ", %.1f fps", rate);
    line += text;
    // Media time over elapsed time, so 20 s of video handled in 10 s shows as 2.00x.
    if (progress.media && seconds > 0.0) {
        std::snprintf(text, sizeof text, ", %.2fx", *progress.media / seconds);
        line += text;
    }
    line += ", elapsed " + duration(seconds);
    if (left) {
        line += ", ETA " + duration(*left);
    }
    return line;
}

std::unique_ptr<RowSink> makeProgressSink(int fd) { return std::make_unique<ProgressSink>(fd); }

}  // namespace nrvqa
