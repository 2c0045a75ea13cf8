#include "sources/rawFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace nrvqa {

namespace {

class RawFileSource final : public FrameSource {
public:
    RawFileSource(int fd, SourceInfo info, uint64_t frameBytes, int64_t length)
        : fd_(fd), info_(std::move(info)), frameBytes_(frameBytes), length_(length) {
        lumaBytes_ = static_cast<uint64_t>(info_.width) * info_.height;
        if (length_ >= 0 && frameBytes_ > 0) {
            info_.frameCount = length_ / static_cast<int64_t>(frameBytes_);
        }
        struct stat status {};
        if (fstat(fd_, &status) == 0 && S_ISREG(status.st_mode) && length_ > 0) {
            void* map = mmap(nullptr, static_cast<size_t>(length_), PROT_READ, MAP_SHARED, fd_, 0);
            if (map != MAP_FAILED) {
                map_ = static_cast<const uint8_t*>(map);
                madvise(map, static_cast<size_t>(length_), MADV_SEQUENTIAL);
            }
        }
    }

    ~RawFileSource() override {
        if (map_ != nullptr) {
            munmap(const_cast<uint8_t*>(map_), static_cast<size_t>(length_));
        }
        close(fd_);
    }

    const SourceInfo& info() const override { return info_; }

    ReadResult seek(int64_t index) override {
        next_ = index;
        return ReadResult{};
    }

    ReadResult read(uint8_t* luma) override {
        ReadResult result;
        const int64_t offset = next_ * static_cast<int64_t>(frameBytes_);
        ++next_;
        while (result.lumaBytes < lumaBytes_) {
            const ssize_t got = pread(fd_, luma + result.lumaBytes, lumaBytes_ - result.lumaBytes,
                                      offset + static_cast<int64_t>(result.lumaBytes));
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                result.status = ReadResult::Status::error;
                result.error = errno;
                return result;
            }
            if (got == 0) {
                break;
            }
            result.lumaBytes += static_cast<size_t>(got);
        }
        // Only whole frames are analysed: the chroma planes must be there too.
        const bool whole = length_ < 0 || offset + static_cast<int64_t>(frameBytes_) <= length_;
        if (result.lumaBytes < lumaBytes_ || !whole) {
            result.status = ReadResult::Status::end;
        }
        return result;
    }

    bool mapped() const override { return map_ != nullptr; }

    const uint8_t* mappedLuma(int64_t index) override {
        const int64_t offset = index * static_cast<int64_t>(frameBytes_);
        if (map_ == nullptr || index < 0 || offset + static_cast<int64_t>(frameBytes_) > length_) {
            return nullptr;
        }
        return map_ + offset;
    }

    void releaseMapped(int64_t index) override {
        if (map_ == nullptr || index <= released_) {
            return;
        }
        // Whole pages wholly behind frame `index` leave the process's memory; the page cache
        // keeps them.
        const int64_t page = sysconf(_SC_PAGESIZE);
        const int64_t from = released_ * static_cast<int64_t>(frameBytes_) / page * page;
        const int64_t to = std::min<int64_t>(index * static_cast<int64_t>(frameBytes_), length_) / page * page;
        if (to > from) {
            madvise(const_cast<uint8_t*>(map_) + from, static_cast<size_t>(to - from), MADV_DONTNEED);
        }
        released_ = index;
    }

private:
    int fd_;
    SourceInfo info_;
    uint64_t frameBytes_;
    uint64_t lumaBytes_ = 0;
    int64_t length_;
    int64_t next_ = 0;
    const uint8_t* map_ = nullptr;
    int64_t released_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> openRawFile(const std::string& path, uint32_t width, uint32_t height,
                                         uint64_t frameBytes, int* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    SourceInfo info;
    info.name = path;
    info.format = "raw";
    info.codec = "yuv420p";
    info.width = width;
    info.height = height;
    const int64_t length = lseek(fd, 0, SEEK_END);
    return std::make_unique<RawFileSource>(fd, std::move(info), frameBytes, length);
}

}  // namespace nrvqa
