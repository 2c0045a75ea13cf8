/*
 * Provides two frame sources that do without files. The memory source works out each plane's
 * address from its index, so it can serve frames in any order. The feed source can only go
 * forward, pulling each plane into the buffer that read() is given. Neither copies or owns what it
 * was made from, so the caller's planes or feed must outlive it.
 */
#include "sources/memory.h"

#include <cstring>
#include <vector>

namespace nrvqa {

namespace {

// Frames of the caller's memory, served in place to the engine's workers.
class MemoryFrames final : public FrameSource {
public:
    MemoryFrames(const uint8_t* first, std::ptrdiff_t frameStride, int64_t count, uint32_t w, uint32_t h)
        : first_(first), frameStride_(frameStride), count_(count) {
        info_.name = "<memory>";
        info_.format = "memory";
        info_.codec = "gray";
        info_.width = w;
        info_.height = h;
        info_.frameCount = count;
    }

    const SourceInfo& info() const override { return info_; }

    // Only notes the position. An index out of range is not refused here but shows as the end at
    // the next read().
    ReadResult seek(int64_t index) override {
        next_ = index;
        return ReadResult{};
    }

    ReadResult read(uint8_t* luma) override {
        const uint8_t* frame = mappedLuma(next_++);
        ReadResult result;
        if (frame == nullptr) {
            result.status = ReadResult::Status::end;
            return result;
        }
        result.lumaBytes = static_cast<size_t>(info_.width) * info_.height;
        std::memcpy(luma, frame, result.lumaBytes);
        return result;
    }

    bool mapped() const override { return true; }

    // Leaves next_ alone, so lookups by index do not move the position of read(). With a stride of
    // 1000, frame 3 starts at first_ + 3000.
    const uint8_t* mappedLuma(int64_t index) override {
        if (index < 0 || index >= count_) {
            return nullptr;
        }
        return first_ + index * frameStride_;
    }

private:
    SourceInfo info_;
    const uint8_t* first_;
    std::ptrdiff_t frameStride_;
    int64_t count_;
    int64_t next_ = 0;
};

// Frames handed over by a FrameFeed, copied into the engine's slots.
class FeedFrames final : public FrameSource {
public:
    // dropped_ is the scratch plane for frames that seek() skips, and its size is the byte count
    // that read() reports.
    FeedFrames(FrameFeed& feed, uint32_t w, uint32_t h) : feed_(feed), dropped_(static_cast<size_t>(w) * h) {
        info_.name = "<feed>";
        info_.format = "feed";
        info_.codec = "gray";
        info_.width = w;
        info_.height = h;
    }

    const SourceInfo& info() const override { return info_; }

    // From next_ = 2, seek(5) pulls and drops frames 2, 3 and 4. An index at or before next_ pulls
    // nothing and does not go back. If the feed ends on the way, that result is returned.
    ReadResult seek(int64_t index) override {
        while (next_ < index) {
            const ReadResult skipped = read(dropped_.data());
            if (skipped.status != ReadResult::Status::frame) {
                return skipped;
            }
        }
        return ReadResult{};
    }

    ReadResult read(uint8_t* luma) override {
        ReadResult result;
        // ended_ is tested first, so the feed is not called again once it has returned false.
        if (ended_ || !feed_.next(luma)) {
            ended_ = true;
            result.status = ReadResult::Status::end;
            return result;
        }
        ++next_;
        result.lumaBytes = dropped_.size();
        return result;
    }

private:
    SourceInfo info_;
    FrameFeed& feed_;
    std::vector<uint8_t> dropped_;
    int64_t next_ = 0;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<FrameSource> makeMemorySource(const uint8_t* first, std::ptrdiff_t frameStride, int64_t count,
                                              uint32_t w, uint32_t h) {
    return std::make_unique<MemoryFrames>(first, frameStride, count, w, h);
}

std::unique_ptr<FrameSource> makeFeedSource(FrameFeed& feed, uint32_t w, uint32_t h) {
    return std::make_unique<FeedFrames>(feed, w, h);
}

}  // namespace nrvqa
