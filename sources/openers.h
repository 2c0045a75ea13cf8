// Inside the sources layer: an opened input and the opener of each kind of source, for openSource.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sources/bytes.h"
#include "sources/layout.h"
#include "sources/open.h"
#include "sources/source.h"

namespace nrvqa {

// Sizes that a header or a container may state: larger ones are refused before any allocation.
inline constexpr uint32_t maxStatedSide = 32768;

// An input that is open, not yet read: a regular file (positionable, of known length), or a
// stream (pipe, FIFO, character device, standard input) read front to back.
struct Input {
    std::string name;                     // as the user named it
    FileDescriptor fd;                    // a regular file's descriptor
    int64_t length = 0;                   // a regular file's length
    std::unique_ptr<InputStream> stream;  // a stream; null for a regular file

    bool regular() const { return stream == nullptr; }
    // Its first `n` bytes (fewer when it is shorter), leaving them to be read again.
    std::span<const uint8_t> head(size_t n, int* error);

private:
    std::vector<uint8_t> head_;
};

// "NAME: what" in the error record; returns nullptr for the caller to return.
std::nullptr_t refuse(OpenError* error, const std::string& name, const std::string& what, int errorNumber = 0);

// What raw input of this size and layout tells: with a warning when an odd size makes the yuv420p
// frame size ambiguous.
SourceInfo rawSourceInfo(const std::string& name, uint32_t width, uint32_t height, const PixelLayout& layout);

// Reads the next `lumaBytes` bytes of `stream`, a luma plane of `layout`, into `luma` as 8-bit
// luma: 8-bit samples straight in, deeper ones 1 MiB at a time through `words`, so that memory is
// taken as the bytes come, not for a whole plane that a header merely states. Returns the bytes
// read: fewer when the input ends or a read fails (`error`).
uint64_t readLumaPlane(InputStream& stream, const PixelLayout& layout, uint64_t lumaBytes, uint8_t* luma,
                       std::vector<uint8_t>* words, int* error);

// A failed read of a stream: "NAME: what".
ReadResult streamFailure(const std::string& name, const std::string& what, int errorNumber);
// What reading `got` of the `wanted` bytes of frame `index` of a stream came to: a frame, the end
// (nothing of it came), a cut (part of it came), or an error.
ReadResult streamEnding(const std::string& name, int64_t index, uint64_t got, uint64_t wanted, int errorNumber);

std::unique_ptr<FrameSource> openRawFileSource(Input input, uint32_t width, uint32_t height, const PixelLayout& layout,
                                               OpenError* error);
std::unique_ptr<FrameSource> openRawStreamSource(Input input, uint32_t width, uint32_t height,
                                                 const PixelLayout& layout);
std::unique_ptr<FrameSource> openY4mSource(Input input, OpenError* error);

// Why this process reads no containers: a build without FFmpeg, or FFmpeg's libraries that cannot
// be loaded (the library named, with the loader's reason); empty when it reads them.
std::string containersUnreadable();

// The container format that FFmpeg's probe finds in the input's first `limit` bytes (by content
// alone, never by the name), or an empty string: nothing found, or a build without FFmpeg.
std::string probeContainer(Input& input, size_t limit);

// How far the probe looks: for telling a container from raw frames of a given size (containers
// announce themselves in their first bytes), and for finding the format of any other input.
inline constexpr size_t rawProbeLimit = size_t{64} << 10;
inline constexpr size_t containerProbeLimit = size_t{1} << 20;
std::unique_ptr<FrameSource> openContainerSource(Input input, const SourceRequest& request, OpenError* error);

}  // namespace nrvqa
