// SMPTE timecode labels: a count of frames at a nominal whole rate, written HH:MM:SS:FF, with
// drop-frame labels for 29.97 and 59.94 frames per second (";" before the frames).
#include <charconv>
#include <cmath>
#include <cstdio>

#include "sources/source.h"

namespace nrvqa {

namespace {

// Labels left out at the start of each minute but every tenth: 2 at 30, 4 at 60.
int64_t droppedPerMinute(int nominal) { return nominal / 15; }

// Ten minutes are the smallest repeating unit of drop-frame labels, nine of them short. At 30 that
// is 18000 - 9 * 2 = 17982 frames, and 144 such units make a day of 2589408; at 25 without drop a
// day has 2160000.
int64_t framesPerDay(int nominal, bool dropFrame) {
    const int64_t perTenMinutes = int64_t{nominal} * 600 - (dropFrame ? 9 * droppedPerMinute(nominal) : 0);
    return perTenMinutes * 6 * 24;
}

// Turns a count into its label by adding back the labels left out before it, then splitting the
// sum as if none were missing.
std::string label(int64_t count, int nominal, bool dropFrame) {
    count %= framesPerDay(nominal, dropFrame);
    // The remainder of a negative count is negative in C++, so a day is added: -1 at 25 becomes
    // 2159999, shown as 23:59:59:24.
    if (count < 0) {
        count += framesPerDay(nominal, dropFrame);
    }
    if (dropFrame) {
        const int64_t drop = droppedPerMinute(nominal);
        const int64_t perTenMinutes = int64_t{nominal} * 600 - 9 * drop;
        const int64_t perMinute = int64_t{nominal} * 60 - drop;
        const int64_t tens = count / perTenMinutes;
        const int64_t rest = count % perTenMinutes;
        // The first minute of each ten keeps all its labels and is `drop` frames longer than the
        // others; subtracting `drop` evens that out before dividing. At 30, count 1799 gives 1797
        // / 1798 = 0 and stays 00:00:59;29, while 1800 gives 1798 / 1798 = 1, becomes 1802 and
        // reads 00:01:00;02.
        count += 9 * drop * tens + (rest > drop ? drop * ((rest - drop) / perMinute) : 0);
    }
    char text[40];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%02lld", static_cast<long long>(count / (nominal * 3600LL)),
                  static_cast<long long>(count / (nominal * 60LL) % 60), static_cast<long long>(count / nominal % 60),
                  dropFrame ? ';' : ':', static_cast<long long>(count % nominal));
    return text;
}

}  // namespace

namespace {

struct Label {
    int64_t hours, minutes, seconds, frames;
    bool dropFrame;  // written with ';' (or '.' before the frames)
};

// Checks the form alone: four numbers with separators between them. Whether the values fit a rate
// is left to countOf().
std::optional<Label> parseLabel(const std::string& text) {
    int64_t fields[4] = {};
    size_t at = 0;
    bool drop = false;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= text.size() || (text[at] != ':' && text[at] != ';' && text[at] != '.')) {
                return std::nullopt;
            }
            // A ';' in any place marks drop-frame, a '.' only before the frames.
            drop = drop || text[at] == ';' || (i == 3 && text[at] == '.');
            ++at;
        }
        const char* begin = text.data() + at;
        const char* end = text.data() + text.size();
        const auto [next, error] = std::from_chars(begin, end, fields[i]);
        // Hours may have three digits, the other fields two. The sign check is needed because
        // from_chars accepts a minus for signed numbers.
        if (error != std::errc() || next - begin < 1 || next - begin > 2 + (i == 0 ? 1 : 0) || fields[i] < 0) {
            return std::nullopt;
        }
        at = static_cast<size_t>(next - text.data());
    }
    // Text after the frames, even a space, makes the whole label invalid.
    if (at != text.size()) {
        return std::nullopt;
    }
    return Label{fields[0], fields[1], fields[2], fields[3], drop};
}

// The inverse of label(). `drop` is separate from the label's own flag because timecodeFrames()
// goes by the separators and secondsOf() by the timecode. Hours have no upper limit here.
std::optional<int64_t> countOf(const Label& label, int nominal, bool drop) {
    if (nominal <= 0 || label.minutes > 59 || label.seconds > 59 || label.frames >= nominal) {
        return std::nullopt;
    }
    int64_t count = ((label.hours * 60 + label.minutes) * 60 + label.seconds) * nominal + label.frames;
    if (drop) {
        const int64_t lost = droppedPerMinute(nominal);
        // At 30, 00:01:00;00 and 00:01:00;01 do not exist, but 00:10:00;00 does.
        if (lost == 0 || (label.seconds == 0 && label.frames < lost && label.minutes % 10 != 0)) {
            return std::nullopt;  // no drop-frame labels at this rate, or a label that is left out
        }
        const int64_t totalMinutes = label.hours * 60 + label.minutes;
        // Labels are lost in every minute begun except each tenth: 00:01:00;02 is 1802 - 2 * (1 -
        // 0) = 1800, the count label() started from.
        count -= lost * (totalMinutes - totalMinutes / 10);
    }
    return count;
}

}  // namespace

std::optional<int64_t> timecodeFrames(const std::string& text, int nominal, bool* dropFrame) {
    const std::optional<Label> label = parseLabel(text);
    if (!label) {
        return std::nullopt;
    }
    if (dropFrame != nullptr) {
        *dropFrame = label->dropFrame;
    }
    return countOf(*label, nominal, label->dropFrame);
}

std::string Timecode::at(double seconds) const {
    const double frames = seconds * static_cast<double>(rateNum) / static_cast<double>(rateDen);
    // Rounding to the nearest frame keeps a time just below a frame boundary from showing the
    // label before. At 30000/1001, 60.06 seconds is frame 1800.
    return label(startFrames + std::llround(frames), nominal, dropFrame);
}

std::optional<double> Timecode::secondsOf(const std::string& text) const {
    // The input's own kind of labels, however the separators are written.
    const std::optional<Label> label = parseLabel(text);
    const std::optional<int64_t> count = label ? countOf(*label, nominal, dropFrame) : std::nullopt;
    if (!count) {
        return std::nullopt;
    }
    // Both ends are taken within one day. With a start of 23:59:59:00 at 25 (2159975), the label
    // 00:00:01:00 (25) gives -2159950, and a day added makes 50 frames, or 2 seconds.
    int64_t offset = (*count - startFrames) % framesPerDay(nominal, dropFrame);
    if (offset < 0) {
        offset += framesPerDay(nominal, dropFrame);  // past midnight of the labels
    }
    return static_cast<double>(offset) * static_cast<double>(rateDen) / static_cast<double>(rateNum);
}

}  // namespace nrvqa
