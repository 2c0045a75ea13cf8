// Frame sources: where the luma planes come from. One small interface; each kind of input (raw
// file, raw stream, Y4M, containers) is one implementation in its own file, chosen by openSource.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nrvqa {

// A start timecode stated by the input (SMPTE 12M): the label of its first frame, counted at
// the video's frame rate. Drop-frame timecode (29.97 and 59.94 frames per second) leaves out the
// labels :00 and :01 (:00 to :03 at 59.94) at the start of every minute but every tenth.
struct Timecode {
    int64_t startFrames = 0;  // the first frame's label as a count of frames from 00:00:00:00
    int64_t rateNum = 25;     // the frame rate the labels count at, as a ratio
    int64_t rateDen = 1;
    int nominal = 25;         // frames per second of the labels: 30 for 29.97
    bool dropFrame = false;

    // "10:00:00:00" (";" before the frames for drop-frame) of the frame shown `seconds` after the
    // start of the input.
    std::string at(double seconds) const;
    // The seconds from the start of the input of the frame labelled `text`; none when `text` is no
    // timecode of these labels.
    std::optional<double> secondsOf(const std::string& text) const;
};

// A timecode label "HH:MM:SS:FF" (or with ';' or '.' before the frames for drop-frame) at a
// nominal rate of `nominal` labels a second, as a count of frames; none when it is not one.
std::optional<int64_t> timecodeFrames(const std::string& text, int nominal, bool* dropFrame);

// What a source knows about its input once it is open.
struct SourceInfo {
    std::string name;                   // the input as the user named it
    std::string format;                 // "raw", "y4m", or the container's name
    std::string codec;                  // the codec, or the pixel layout of uncoded input
    std::string pixelFormat;            // the layout the frames arrive in: "yuv420p", "gray10le", ...
    std::string fieldOrder;             // "progressive", "top field first", ...; empty when not stated
    std::optional<int> stream;          // the container's stream analysed
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<double> fps;          // when the input states its frame rate
    std::optional<int64_t> frameCount;  // frames in the input, when exact before reading them
    // What a container states of itself, checked against what is read: its frame count, its
    // duration in seconds, its start timecode; whether its frames carry timestamps (the times of
    // the rows then come from them), and the input's size in bytes when it is a file.
    std::optional<int64_t> statedFrames;
    std::optional<double> statedDuration;
    std::optional<std::string> timecodeText;  // "10:00:00:00" as stated
    std::optional<Timecode> timecode;
    bool timestamps = false;
    std::optional<int64_t> bytes;
    // What the user should know before the run, one line each, the input named: bytes left over
    // after the last whole frame, an odd size, ... The command line prints them on standard error.
    std::vector<std::string> warnings;
};

// What the read of one frame tells besides its picture (containers; raw and Y4M frames carry
// nothing but their place).
struct FrameMarks {
    bool damaged = false;    // the decoder marked it damaged, or complained about the data it came from
    double gapBefore = 0.0;  // seconds of timestamps missing just before it; negative: they jumped back
};

// Something reading found wrong with the input itself, at a frame.
struct InputProblem {
    enum class Kind {
        decoderError,   // a packet the decoder rejected, or a complaint it logged about the data
        damagedFrame,   // a frame the decoder marked as decoded with errors
        corruptPacket,  // a packet the container marks as corrupt
        timestampGap,   // timestamps missing between two frames
        timestampJump,  // timestamps going back, or not advancing
    };
    Kind kind = Kind::decoderError;
    int64_t frame = 0;    // the frame reached: the next one the source delivers, or the one it is about
    double time = 0.0;    // that frame's time, seconds
    double seconds = 0.0; // timestampGap, timestampJump: how long (negative for a jump back)
    std::string what;     // one line, the input not named
};

struct ReadResult {
    enum class Status {
        frame,  // a whole frame was read
        end,    // the input ended cleanly before this frame
        cut,    // the input ended inside this frame
        error,  // the read failed
    };
    Status status = Status::frame;
    size_t lumaBytes = 0;  // luma bytes delivered before the end or the error
    int error = 0;         // the system error number of a failed read, else 0
    std::string message;   // what went wrong, for cut and error
    // For a frame of a source whose frames carry timestamps (SourceInfo::timestamps): when it is
    // shown and until when, in seconds from the start of the input.
    bool timed = false;
    double time = 0.0;
    double end = 0.0;
    FrameMarks marks;
};

class FrameSource {
public:
    virtual ~FrameSource() = default;

    virtual const SourceInfo& info() const = 0;

    // Makes frame `index` the next one read: directly where the input can be positioned, by
    // reading and dropping the frames before it otherwise. Returns what skipping met: frame when
    // the position was reached (or lies beyond the end of a positioned input, which the next read
    // reports), end, cut or error otherwise.
    virtual ReadResult seek(int64_t index) = 0;

    // Reads the next frame's luma plane into `luma`: width x height bytes, rows width bytes apart.
    virtual ReadResult read(uint8_t* luma) = 0;

    // Sources whose frames lie in memory (a mapped file) hand them out without copying: the luma
    // plane of frame `index`, rows width bytes apart, valid while the source lives; nullptr when
    // the frame does not lie whole in the input (read() after seek() then says why). Safe to
    // call from several threads at once.
    virtual bool mapped() const { return false; }
    virtual const uint8_t* mappedLuma(int64_t index) {
        (void)index;
        return nullptr;
    }
    // The frames before `index` will not be asked for again: their memory may be given back.
    virtual void releaseMapped(int64_t index) { (void)index; }

    // Sources whose frames carry timestamps: makes the first frame shown at `seconds` or later
    // the next one read, and tells its index. Returns frame when it was reached, else what
    // reading met (end when no frame is shown that late).
    virtual ReadResult seekTime(double seconds, int64_t* index) {
        (void)seconds;
        *index = 0;
        ReadResult result;
        result.status = ReadResult::Status::error;
        result.message = info().name + ": its frames carry no timestamps";
        return result;
    }

    // What reading found wrong with the input itself and that did not stop the run (decoder
    // errors, damaged frames, timestamp gaps and jumps), each with its frame, in the order met;
    // for after the run, from the thread that reads.
    virtual std::vector<InputProblem> problems() const { return {}; }
    // The lines to show the user about them (the first twenty of them, then a count), each
    // naming the input.
    virtual std::vector<std::string> runWarnings() const { return {}; }
};

}  // namespace nrvqa
