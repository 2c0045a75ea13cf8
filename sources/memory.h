// Frames that a program holds rather than reads from a file: luma planes in its memory, served in
// place, and planes handed over one at a time by a feed of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sources/source.h"

namespace nrvqa {

// `count` planes of w x h bytes, plane i at first + i * frameStride, rows w bytes apart. They must
// stay unchanged while the source is read.
std::unique_ptr<FrameSource> makeMemorySource(const uint8_t* first, std::ptrdiff_t frameStride, int64_t count,
                                              uint32_t w, uint32_t h);

// Hands over the next plane of w x h bytes; false when there is none (at the end, or after a
// failure that the feed reports itself). Called from one thread at a time, in frame order.
class FrameFeed {
public:
    virtual ~FrameFeed() = default;
    virtual bool next(uint8_t* luma) = 0;
};

// The feed's planes, copied into the engine's buffers; the feed must outlive the source.
std::unique_ptr<FrameSource> makeFeedSource(FrameFeed& feed, uint32_t w, uint32_t h);

}  // namespace nrvqa
