// Frame sources: where the luma planes come from. One small interface; each kind of input (raw
// file, raw stream, Y4M, containers) is one implementation in its own file, chosen by openSource.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nrvqa {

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
    // What the user should know before the run, one line each, the input named: bytes left over
    // after the last whole frame, an odd size, ... The command line prints them on standard error.
    std::vector<std::string> warnings;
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

    // What reading met that the user should know and that did not stop the run (decoder errors in
    // a damaged stream, with the frame), one line each; for after the run, from the thread that
    // reads.
    virtual std::vector<std::string> runWarnings() const { return {}; }
};

}  // namespace nrvqa
