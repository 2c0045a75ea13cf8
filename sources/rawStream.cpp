// Raw frames from a stream that cannot be positioned (a pipe, a FIFO, a character device,
// standard input): whole frames read front to back, the chroma planes read and dropped, the frames
// before the start frame read and dropped too. The count is unknown until the input ends.
#include <cstring>
#include <vector>

#include "sources/openers.h"

namespace nrvqa {

namespace {

// The stream's own position is the only one there is, and next_ mirrors it: it is the index of the
// frame whose first byte comes next. That holds as long as whole frames alone move it, after which
// both seek() and read() may rely on it.
class RawStreamSource final : public FrameSource {
public:
    RawStreamSource(std::unique_ptr<InputStream> stream, SourceInfo info, const PixelLayout& layout)
        : stream_(std::move(stream)), info_(std::move(info)), layout_(layout) {
        lumaBytes_ = lumaPlaneBytes(layout_, info_.width, info_.height);
        frameBytes_ = rawFrameBytes(layout_, info_.width, info_.height);
    }

    const SourceInfo& info() const override { return info_; }

    ReadResult seek(int64_t index) override {
        // Bytes already consumed cannot be had again. Seeking to the current frame is allowed and
        // reads nothing.
        if (index < next_) {
            return streamFailure(info_.name, "cannot go back to frame " + std::to_string(index) + " of a stream", 0);
        }
        while (next_ < index) {
            int error = 0;
            const uint64_t got = stream_->skip(frameBytes_, &error);
            // Skipping is judged by the same rule as reading, so an input that ends before the
            // start frame returns end or cut to the caller with the index where it happened, not
            // the index asked for.
            ReadResult result = streamEnding(info_.name, next_, got, frameBytes_, error);
            if (result.status != ReadResult::Status::frame) {
                return result;
            }
            ++next_;
        }
        return ReadResult{};
    }

    ReadResult read(uint8_t* luma) override {
        int error = 0;
        uint64_t got = readLumaPlane(*stream_, layout_, lumaBytes_, luma, &words_, &error);
        // The chroma is skipped only after a complete luma plane; after a short read or an error
        // there is nothing more to fetch, and `got` then says how far into the frame the input
        // reached.
        if (got == lumaBytes_ && error == 0) {
            got += stream_->skip(frameBytes_ - lumaBytes_, &error);
        }
        ReadResult result = streamEnding(info_.name, next_, got, frameBytes_, error);
        // `got` may include chroma bytes, so it is capped at the luma plane's size.
        result.lumaBytes = static_cast<size_t>(std::min(got, lumaBytes_));
        if (result.status == ReadResult::Status::frame) {
            ++next_;
        }
        return result;
    }

private:
    std::unique_ptr<InputStream> stream_;
    SourceInfo info_;
    PixelLayout layout_;
    uint64_t lumaBytes_ = 0;
    uint64_t frameBytes_ = 0;
    int64_t next_ = 0;
    std::vector<uint8_t> words_;
};

}  // namespace

// The Y4M stream source uses this as well. It stops at the end of the luma plane, leaving the
// chroma planes for the caller to skip.
uint64_t readLumaPlane(InputStream& stream, const PixelLayout& layout, uint64_t lumaBytes, uint8_t* luma,
                       std::vector<uint8_t>* words, int* error) {
    if (layout.bytesPerSample() == 1) {
        return stream.read(luma, lumaBytes, error);
    }
    constexpr uint64_t piece = uint64_t{1} << 20;  // an even number of bytes: whole words
    // The buffer is at most one piece long, and the caller keeps it between frames so that it need
    // not be allocated anew for each.
    words->resize(static_cast<size_t>(std::min(piece, lumaBytes)));
    uint64_t got = 0;
    while (got < lumaBytes) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(words->size(), lumaBytes - got));
        const size_t read = stream.read(words->data(), step, error);
        // Two bytes become one, hence the halved offset: the second piece is written from luma +
        // 524288. `got` is even here, since only full pieces lead to another round, and a lone odd
        // byte at the end of the input is left unconverted. A 4096 x 2160 plane of 16-bit words,
        // 17694720 bytes, takes 16 full pieces and one of 917504 bytes.
        lumaFromWords(layout, words->data(), read / 2, luma + got / 2);
        got += read;
        if (read < step) {
            break;
        }
    }
    return got;
}

// An error number of 0 marks a failure that is no system error, such as seeking backwards; the
// message alone then explains it.
ReadResult streamFailure(const std::string& name, const std::string& what, int errorNumber) {
    ReadResult result;
    result.status = ReadResult::Status::error;
    result.error = errorNumber;
    result.message = name + ": " + what;
    return result;
}

// The error is tested first, so a failed read is not taken for an end even when no byte came.
// After that, with 24 bytes wanted, 0 is the end, 1 to 23 a cut, and 24 leaves the default status,
// a frame.
ReadResult streamEnding(const std::string& name, int64_t index, uint64_t got, uint64_t wanted, int errorNumber) {
    if (errorNumber != 0) {
        return streamFailure(name, "read error in frame " + std::to_string(index) + ": " + std::strerror(errorNumber),
                             errorNumber);
    }
    ReadResult result;
    if (got == 0) {
        result.status = ReadResult::Status::end;
    } else if (got < wanted) {
        result.status = ReadResult::Status::cut;
        result.message = name + ": the input ends inside frame " + std::to_string(index) + " (" + std::to_string(got) +
                         " of its " + std::to_string(wanted) + " bytes)";
    }
    return result;
}

// The length of a stream is unknown, so unlike the file opener this cannot refuse an input shorter
// than one frame: that shows at the first read, as end or cut.
std::unique_ptr<FrameSource> openRawStreamSource(Input input, uint32_t width, uint32_t height,
                                                 const PixelLayout& layout) {
    SourceInfo info = rawSourceInfo(input.name, width, height, layout);
    return std::make_unique<RawStreamSource>(std::move(input.stream), std::move(info), layout);
}

}  // namespace nrvqa
