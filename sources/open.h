// Opens the right frame source for an input: a raw file, a raw stream (pipe, FIFO, character
// device, "-" for standard input), a Y4M stream, or a container read through FFmpeg's libraries.
//
// How the kind is told, in this order:
//   1. "-" is standard input. A directory, an empty file and an input that cannot be opened are
//      refused.
//   2. Input that begins with the "YUV4MPEG2" signature is Y4M, from a file or a stream. A WIDTH
//      and HEIGHT or a pixel format given as well must be the ones its header states.
//   3. Raw frames when the request says so: a pixel format is given, or WIDTH and HEIGHT are given
//      and either the name ends in a raw extension (.yuv .raw .y .i420 .gray .grey .nv12 .nv21)
//      or FFmpeg's probe recognises no container or codec in the first 64 KiB and the first bytes
//      are no signature of a common container (told without FFmpeg; by the content alone, never
//      by the name). A regular file is then read in place; any other input front to back.
//   4. Otherwise the input is a container or a coded stream that the probe finds in the first
//      1 MiB, opened with FFmpeg's libraries (playlists only when they are allowed); WIDTH
//      and HEIGHT given as well must be the ones of its video stream. Without FFmpeg in the build,
//      or with a library of it that cannot be loaded, such input is refused with a message that
//      says so (the library named, with the loader's reason).
// A FIFO waits for its writer when it opens; a stop (sources/bytes.h) ends the wait.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sources/source.h"

namespace nrvqa {

struct SourceRequest {
    std::string input;                        // a path, or "-" for standard input
    std::optional<uint32_t> width;            // required for raw input; checked against what others state
    std::optional<uint32_t> height;
    std::optional<std::string> pixelFormat;   // given: the input is raw frames of this layout
                                              // (rawPixelFormats()); none: yuv420p for raw input
    std::optional<int> stream;                // the video stream of a container by its index in the
                                              // container; none: the first video stream
    std::optional<int> videoStream;           // or the Nth video stream, from 0, as FFmpeg's stream
                                              // specifier v:N counts them (attached pictures too)
    bool attachedPicturesLeftOut = false;     // counted as V:N does: attached pictures (cover art) left out
    bool allowPlaylists = false;              // containers that name other files (HLS, DASH, concat, ...)
    bool libraryMessages = false;             // let FFmpeg's libraries print their own warnings
    // Threads of a container's decoder; 0: as many as FFmpeg's libraries choose. One by default:
    // the concealment of a damaged stream decoded on several threads differs from run to run.
    unsigned decoderThreads = 1;
};

struct OpenError {
    int error = 0;        // the system error number when opening failed in the system, else 0
    std::string message;  // one line that names the input and what is wrong with it
    bool needsSize = false;  // the input is (or may be) raw frames, whose size was not given
};

// The source, or nullptr with `error` filled.
std::unique_ptr<FrameSource> openSource(const SourceRequest& request, OpenError* error);

// One line on what a source is: its name, format, codec or layout, size, rate and frame count,
// e.g. "clip.mkv: matroska,webm, stream 0: ffv1 (yuv420p), 352 x 288, 25 fps, frame count unknown".
std::string describeSource(const SourceInfo& info);

// The layouts a pixel format of raw input may name: yuv420p (the default), yuv422p, yuv444p,
// gray, nv12, yuv420p10le, ...
std::vector<std::string> rawPixelFormats();

// Whether this build reads containers and coded video (it was built with FFmpeg's libraries).
bool containersSupported();

}  // namespace nrvqa
