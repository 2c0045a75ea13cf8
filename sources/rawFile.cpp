// Raw frames of one layout back to back in a regular file. The frame count is the file length over
// the frame size, a trailing partial frame left out with a warning (the run ends there as cut, as
// on a pipe); frames are reached directly, and 8-bit luma is read in place from a mapping of the
// file.
#include "sources/rawFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "sources/openers.h"

namespace nrvqa {

namespace {

// Reads by position with preadFully and, for 8-bit layouts, also hands out planes from a mapping.
// The two paths share only the frame size and the length, so mappedLuma() works without touching
// next_, while seek() and read() share it.
class RawFileSource final : public FrameSource {
public:
    // A negative length means that the length is unknown: the frame count then stays unset and
    // nothing is mapped. lumaBytes_ is computed in the body because it needs layout_ and info_
    // already in place.
    RawFileSource(FileDescriptor fd, SourceInfo info, const PixelLayout& layout, uint64_t frameBytes, int64_t length)
        : fd_(std::move(fd)), info_(std::move(info)), layout_(layout), frameBytes_(frameBytes), length_(length) {
        lumaBytes_ = lumaPlaneBytes(layout_, info_.width, info_.height);
        if (length_ >= 0 && frameBytes_ > 0) {
            // The integer division drops a trailing partial frame: 1000000 bytes of 352 x 288
            // yuv420p, 152064 bytes a frame, give 6 frames with 87616 bytes over.
            info_.frameCount = length_ / static_cast<int64_t>(frameBytes_);
        }
        // Deeper samples must be converted before use, so a mapping of them could not be handed
        // out as 8-bit luma. The result of map() is not checked because read() does not depend on
        // the mapping; mapped() tells whether there is one.
        if (layout_.bytesPerSample() == 1 && length_ > 0 && frameBytes_ > 0) {
            map_.map(fd_.get(), length_);
        }
    }

    const SourceInfo& info() const override { return info_; }

    // Only the position is stored, with no check against the length: an index past the end
    // succeeds here and shows as the end in the next read().
    ReadResult seek(int64_t index) override {
        next_ = index;
        return ReadResult{};
    }

    ReadResult read(uint8_t* luma) override {
        ReadResult result;
        const int64_t offset = next_ * static_cast<int64_t>(frameBytes_);
        // The position moves on before the outcome is known, so a failed read also uses up its
        // frame; the message below therefore names next_ - 1.
        ++next_;
        uint8_t* target = luma;
        // Deep samples take two bytes each, more than the caller's width x height buffer holds, so
        // they go through words_ first. lumaBytes_ counts bytes in the file, not pixels.
        if (layout_.bytesPerSample() != 1) {
            words_.resize(lumaBytes_);
            target = words_.data();
        }
        result.lumaBytes = preadFully(fd_.get(), target, lumaBytes_, offset, &result.error);
        if (result.error != 0) {
            result.status = ReadResult::Status::error;
            return result;
        }
        // Only whole frames are analysed: the chroma planes must be there too. A file that ends
        // inside a frame is cut there, as a stream of the same bytes is.
        const bool whole = length_ < 0 || offset + static_cast<int64_t>(frameBytes_) <= length_;
        // Having the luma plane is not enough. With 4 x 4 yuv420p (24 bytes a frame, 16 of them
        // luma) in a file of 68 bytes, frame 2 starts at 48 and its luma is complete, but only 20
        // of its 24 bytes exist, so it is not delivered as a frame.
        if (result.lumaBytes < lumaBytes_ || !whole) {
            result.status = ReadResult::Status::end;
            // Bytes left at this offset make it a cut, none make it a plain end. An unknown length
            // of -1 is below any offset from 0 up, so it stays an end. The luma count is set again
            // because streamEnding() returns a fresh result: 12 bytes left of that 24-byte frame
            // give 12, while 20 left give 16, the whole plane.
            if (length_ > offset) {
                result = streamEnding(info_.name, next_ - 1, static_cast<uint64_t>(length_ - offset), frameBytes_, 0);
                result.lumaBytes = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(length_ - offset), lumaBytes_));
            }
            return result;
        }
        if (target != luma) {
            lumaFromWords(layout_, target, lumaBytes_ / 2, luma);
        }
        return result;
    }

    bool mapped() const override { return static_cast<bool>(map_); }

    const uint8_t* mappedLuma(int64_t index) override {
        const int64_t offset = index * static_cast<int64_t>(frameBytes_);
        // The whole frame must lie in the file, chroma included, so that a trailing partial frame
        // is refused here just as read() refuses it.
        if (!map_ || index < 0 || offset + static_cast<int64_t>(frameBytes_) > length_) {
            return nullptr;
        }
        return map_.data() + offset;
    }

    void releaseMapped(int64_t index) override {
        // The index is clamped to the number of whole frames, so that a caller may pass any later
        // index to mean "all of them" without the product running past the file.
        map_.releaseBefore(std::min<int64_t>(index, length_ / static_cast<int64_t>(frameBytes_)) *
                           static_cast<int64_t>(frameBytes_));
    }

private:
    FileDescriptor fd_;
    SourceInfo info_;
    PixelLayout layout_;
    uint64_t frameBytes_;
    uint64_t lumaBytes_ = 0;
    // In bytes, partial last frame included, since read() needs it to tell a cut from an end;
    // negative when unknown.
    int64_t length_;
    int64_t next_ = 0;
    MappedFile map_;
    std::vector<uint8_t> words_;  // deep samples before they become 8-bit luma
};

}  // namespace

// Used for files and streams alike, so the frame count is left unset here; only the file source
// can fill it in.
SourceInfo rawSourceInfo(const std::string& name, uint32_t width, uint32_t height, const PixelLayout& layout) {
    SourceInfo info;
    info.name = name;
    info.format = "raw";
    info.codec = layout.name;
    info.pixelFormat = layout.name;
    info.width = width;
    info.height = height;
    // For 5 x 4 the two readings differ: 5*4*3/2 is 30 bytes, while chroma planes rounded up to 3
    // x 2 make 20 + 6 + 6 = 32. Each frame read with the wrong size starts 2 bytes further off
    // than the one before.
    if (layout.name == "yuv420p" && (width % 2 != 0 || height % 2 != 0)) {
        info.warnings.push_back(name + ": the frame size " + std::to_string(width) + " x " + std::to_string(height) +
                                " is odd: each yuv420p frame is taken as W*H*3/2 = " +
                                std::to_string(rawFrameBytes(layout, width, height)) +
                                " bytes; frames written with rounded-up chroma planes, as FFmpeg writes them, have " +
                                std::to_string(frameBytes(layout, width, height)) +
                                " bytes and are misread: --pix-fmt yuv420p-ceil reads those, and Y4M states its layout");
    }
    return info;
}

std::unique_ptr<FrameSource> openRawFileSource(Input input, uint32_t width, uint32_t height, const PixelLayout& layout,
                                               OpenError* error) {
    const uint64_t frame = rawFrameBytes(layout, width, height);
    const int64_t length = input.length;
    const std::string sizeText = std::to_string(width) + " x " + std::to_string(height);
    // An empty file is refused here too, so a source opened this way has at least one whole frame.
    if (static_cast<uint64_t>(length) < frame) {
        return refuse(error, input.name,
                      "the file holds " + std::to_string(length) + " bytes, less than one " + std::to_string(frame) +
                          "-byte frame of " + sizeText + " " + layout.name);
    }
    SourceInfo info = rawSourceInfo(input.name, width, height, layout);
    // The leftover only warns. The full length still goes to the source, whose read() reports the
    // partial frame as cut when the run reaches it.
    const uint64_t leftover = static_cast<uint64_t>(length) % frame;
    if (leftover != 0) {
        info.warnings.push_back(input.name + ": the file size " + std::to_string(length) +
                                " is not a whole number of " + std::to_string(frame) + "-byte frames: the last " +
                                std::to_string(leftover) + " bytes are left out");
    }
    return std::make_unique<RawFileSource>(std::move(input.fd), std::move(info), layout, frame, length);
}

// The caller's frameBytes is used as it stands, without comparing it with the width, height or
// file length; a file shorter than one frame opens with a count of 0.
std::unique_ptr<FrameSource> openRawFile(const std::string& path, uint32_t width, uint32_t height,
                                         uint64_t frameBytes, int* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    struct stat status {};
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    // What is not a regular file is measured by seeking to its end. Where that fails the length is
    // -1, which the source takes as unknown. The moved file offset does no harm, because reads
    // state their own offsets.
    const int64_t length = regular ? status.st_size : lseek(fd, 0, SEEK_END);
    const PixelLayout layout = *findLayout("yuv420p");
    SourceInfo info = rawSourceInfo(path, width, height, layout);
    // The odd-size warning speaks of a frame size worked out from the layout, whereas here the
    // caller has stated the size.
    info.warnings.clear();
    return std::make_unique<RawFileSource>(FileDescriptor(fd), std::move(info), layout,
                                           frameBytes, length);
}

}  // namespace nrvqa
