// The numbers of the command line, read whole: the same rules for the positional arguments and
// the options. A text is taken only when all of it is the number (no blanks, no trailing text)
// and the value lies in its range, checked before any narrowing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nrvqa {

// A whole decimal number from `low` to `high`; nullopt otherwise.
std::optional<int64_t> readWhole(std::string_view text, int64_t low, int64_t high);

// The frame rates taken: from a frame every 1000 s to a million frames a second, so that the time
// of every frame (frame / rate, the frame below 2^63) stays finite, and so does every duration
// turned into frames.
inline constexpr double lowestRate = 0.001;
inline constexpr double highestRate = 1e6;

// A decimal number from lowestRate to highestRate, or a ratio of two positive finite numbers
// ("30000/1001") that lies there.
std::optional<double> readRate(std::string_view text);

// "WxH" with both numbers whole and from 1 to `high`.
struct FrameSize {
    uint32_t width;
    uint32_t height;
};
std::optional<FrameSize> readFrameSize(std::string_view text, int64_t high);

// A place in the input as --ss and --to take it: "150f" (a frame), "12.5", "12.5s", "1:02.5" or
// "01:02:03.5" (seconds), "10:00:05:00" or "01:00:00;12" (a timecode of the input's labels).
struct Place {
    enum class Kind { frame, seconds, timecode };
    Kind kind = Kind::frame;
    int64_t frame = 0;
    double seconds = 0.0;
};
std::optional<Place> readPlace(std::string_view text);

// What a refusal says: `invalid width "1e3": it must be a whole number from 1 to 715827882`.
std::string refusal(std::string_view what, std::string_view text, std::string_view rule);

}  // namespace nrvqa
