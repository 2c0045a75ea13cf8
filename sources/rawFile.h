#pragma once

#include <memory>
#include <string>

#include "sources/source.h"

namespace nrvqa {

// Raw frames of frameBytes bytes back to back in a file that can be positioned, the luma plane
// (width x height bytes) first in each frame. The frame count is the file length over the frame
// size, a trailing partial frame left out; frames are reached directly, and a regular file is
// mapped so that the engine's workers read its frames in place.
//
// Returns nullptr with the system error number in `error` when the file cannot be opened. This is
// the 8-bit yuv420p raw file alone, for callers that state the frame size themselves; openSource
// is the entry that tells the kind of an input and checks it.
std::unique_ptr<FrameSource> openRawFile(const std::string& path, uint32_t width, uint32_t height,
                                         uint64_t frameBytes, int* error);

}  // namespace nrvqa
