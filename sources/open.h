// Opens the right frame source for an input: a raw file, a raw stream (pipe, FIFO, character
// device, "-" for standard input), a Y4M stream, or a container read through FFmpeg's libraries.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sources/source.h"

namespace nrvqa {

struct SourceRequest {
    std::string input;                // a path, or "-" for standard input
    std::optional<uint32_t> width;    // required for raw input; checked against what others state
    std::optional<uint32_t> height;
    std::string pixelFormat = "yuv420p";  // layout of raw input
    std::optional<int> stream;        // the video stream of a container; none: the first
    bool allowPlaylists = false;      // containers that name other files or addresses
};

struct OpenError {
    int error = 0;        // the system error number when opening failed in the system, else 0
    std::string message;  // one line: what is wrong with the input
};

// The source, or nullptr with `error` filled.
std::unique_ptr<FrameSource> openSource(const SourceRequest& request, OpenError* error);

}  // namespace nrvqa
