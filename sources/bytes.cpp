/*
 * Brings bytes from descriptors to callers in three ways: in sequence through a look-ahead buffer,
 * by position, or through a mapping. Sequential reads wait on their descriptor together with one
 * process-wide self-pipe, so a single byte written there ends such waits from then on; the pipe
 * must exist before a wake-up has an effect. InputStream hands out buffered bytes before it turns
 * to the descriptor, and its position counts what was consumed, not what was looked ahead at.
 */
#include "sources/bytes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace nrvqa {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Moving onto itself would otherwise close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

namespace {

// The self-pipe of wakeStreamReads: -1 until makeStreamReadsWakeable. Once a byte is in it, it
// stays there, so that every read after the wake-up ends at once too.
std::atomic<int> wakeReadEnd{-1};
std::atomic<int> wakeWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Waits until `fd` has bytes (or its end) or the reads are woken; false when woken. Before the
// reads are wakeable it returns at once, unless `always` asks it to wait for the bytes alone.
bool waitForBytes(int fd, bool always = false) {
    const int wake = wakeReadEnd.load(std::memory_order_acquire);
    if (wake < 0 && !always) {
        return true;
    }
    // Without a self-pipe only the first entry is passed to poll, so the -1 in the second plays no
    // part.
    pollfd waits[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    while (poll(waits, wake < 0 ? 1 : 2, -1) < 0 && errno == EINTR) {
    }
    // The wake-up wins even when `fd` has bytes as well, so a steady input cannot hold off a stop.
    return wake < 0 || (waits[1].revents & POLLIN) == 0;
}

// Whether the reads have been woken, after waiting for that at most `milliseconds`.
bool wokenWithin(int milliseconds) {
    pollfd wait{wakeReadEnd.load(std::memory_order_acquire), POLLIN, 0};
    // A signal that interrupts the poll counts as not woken; the byte stays in the pipe, so the
    // next call sees it.
    return poll(&wait, 1, milliseconds) > 0 && (wait.revents & POLLIN) != 0;
}

// Makes `fd` block again; returns it, or -1 (and closes it) when that fails.
int blocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        // close may overwrite errno, and the caller needs the one from fcntl.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

void makeStreamReadsWakeable() {
    int ends[2];
    // Non-blocking, so that a write from a signal handler cannot hang on a full pipe. A repeated
    // call keeps the first pipe.
    if (wakeReadEnd.load() < 0 && pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        // The write end is stored first: whoever sees the read end can already be woken through
        // the other.
        wakeWriteEnd.store(ends[1]);
        wakeReadEnd.store(ends[0], std::memory_order_release);
    }
}

void wakeStreamReads() {
    const int wake = wakeWriteEnd.load();
    if (wake >= 0) {
        const char byte = 1;
        // The result can be ignored when the pipe is full, because the bytes already in it keep
        // the readers awake.
        [[maybe_unused]] const ssize_t written = ::write(wake, &byte, 1);
    }
}

int openInterruptibly(const std::string& path, int flags, mode_t mode) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode)) {
        return open(path.c_str(), flags, mode);  // no wait, or the error open gives
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        // Without a writer the open returns at once; the first bytes, or the end once a writer has
        // come and gone, end the wait.
        const int fd = open(path.c_str(), flags | O_NONBLOCK, mode);
        if (fd < 0) {
            return -1;
        }
        // The non-blocking open skipped the wait for a writer, so it is made up for here, even
        // when there is no self-pipe.
        if (!waitForBytes(fd, true)) {
            close(fd);
            errno = EINTR;
            return -1;
        }
        return blocking(fd);
    }
    if (wakeReadEnd.load(std::memory_order_acquire) < 0) {
        return open(path.c_str(), flags, mode);
    }
    // A FIFO has no event for a reader's coming: the open is tried again until one is there.
    while (true) {
        const int fd = open(path.c_str(), flags | O_NONBLOCK, mode);
        if (fd >= 0) {
            return blocking(fd);
        }
        // ENXIO means that the FIFO has no reader yet; other errors are final.
        if (errno != ENXIO) {
            return -1;
        }
        // This is also the pause between tries: a new reader is noticed within about 10 ms, a
        // wake-up at once.
        if (wokenWithin(10)) {
            errno = EINTR;
            return -1;
        }
    }
}

size_t readFully(int fd, uint8_t* out, size_t n, int* error) {
    *error = 0;
    size_t got = 0;
    while (got < n) {
        // Checked before each read, so a wake-up also stops a transfer halfway: with 60 of 100
        // bytes in, the result is 60 and EINTR.
        if (!waitForBytes(fd)) {
            *error = EINTR;
            break;
        }
        const ssize_t step = ::read(fd, out + got, n - got);
        if (step > 0) {
            got += static_cast<size_t>(step);
        } else if (step == 0) {
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Before the self-pipe exists waitForBytes returns at once, and without this poll the
            // loop would spin on an empty non-blocking descriptor.
            pollfd wait{fd, POLLIN, 0};
            poll(&wait, 1, -1);
        } else {
            *error = errno;
            break;
        }
    }
    return got;
}

size_t preadFully(int fd, uint8_t* out, size_t n, int64_t offset, int* error) {
    *error = 0;
    size_t got = 0;
    while (got < n) {
        // Each retry starts after the bytes already in, and the descriptor's own file offset stays
        // where it was.
        const ssize_t step = pread(fd, out + got, n - got, offset + static_cast<int64_t>(got));
        if (step > 0) {
            got += static_cast<size_t>(step);
        } else if (step == 0) {
            break;
        } else if (errno != EINTR) {
            *error = errno;
            break;
        }
    }
    return got;
}

InputStream::InputStream(FileDescriptor fd) : fd_(std::move(fd)) {
    struct stat status {};
    if (fstat(fd_.get(), &status) == 0 && S_ISFIFO(status.st_mode)) {
        fcntl(fd_.get(), F_SETPIPE_SZ, 1 << 20);
    }
}

size_t InputStream::fill(size_t n, int* error) {
    // Storage is reused only once everything in it is consumed; until then head_ must keep
    // pointing at the first unread byte.
    if (head_ > 0 && head_ == buffer_.size()) {
        buffer_.clear();
        head_ = 0;
    }
    const size_t before = buffer_.size();
    buffer_.resize(before + n);
    const size_t got = readFully(fd_.get(), buffer_.data() + before, n, error);
    // Cut back to what came, or buffered() would count the zeros added by resize as input.
    buffer_.resize(before + got);
    return got;
}

std::span<const uint8_t> InputStream::peek(size_t n, int* error) {
    *error = 0;
    // Only the shortfall is read: with 2048 bytes buffered, a peek of 4096 fetches 2048 more. The
    // returned span points into buffer_, so a later refill can invalidate it.
    if (buffered() < n) {
        fill(n - buffered(), error);
    }
    return {buffer_.data() + head_, std::min(n, buffered())};
}

size_t InputStream::read(uint8_t* out, size_t n, int* error) {
    *error = 0;
    // Buffered bytes precede those still in the descriptor and must go out first; the remainder is
    // read straight into `out`.
    const size_t fromBuffer = std::min(n, buffered());
    if (fromBuffer > 0) {
        std::memcpy(out, buffer_.data() + head_, fromBuffer);
        head_ += fromBuffer;
    }
    size_t got = fromBuffer;
    if (got < n) {
        got += readFully(fd_.get(), out + got, n - got, error);
    }
    position_ += got;
    return got;
}

size_t InputStream::skip(size_t n, int* error) {
    *error = 0;
    // Reading in steps of at most 1 MiB bounds the memory: 2.5 MiB are dropped as 1, 1 and 0.5.
    dropped_.resize(std::min<size_t>(n, 1 << 20));
    size_t done = 0;
    while (done < n) {
        const size_t step = std::min(n - done, dropped_.size());
        const size_t got = read(dropped_.data(), step, error);
        done += got;
        if (got < step) {
            break;
        }
    }
    return done;
}

bool InputStream::readLine(std::string* line, size_t limit, int* error) {
    *error = 0;
    line->clear();
    while (true) {
        const uint8_t* begin = buffer_.data() + head_;
        // Keeps the line within `limit`, so the subtraction cannot wrap: with a limit of 10 and 4
        // bytes held, at most 6 are searched.
        const size_t scan = std::min(buffered(), limit - line->size());
        const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(begin, '\n', scan));
        const size_t take = newline != nullptr ? static_cast<size_t>(newline - begin) : scan;
        line->append(reinterpret_cast<const char*>(begin), take);
        head_ += take;
        position_ += take;
        if (newline != nullptr) {
            ++head_;
            ++position_;
            return true;
        }
        // A line of exactly `limit` bytes also ends here, its '\n' left unread.
        if (line->size() >= limit) {
            return false;
        }
        // Small reads: the bytes after the line belong to whatever reads next.
        if (fill(std::min<size_t>(limit - line->size(), 256), error) == 0) {
            return false;
        }
    }
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) {
        munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(length_));
    }
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_), length_(other.length_), released_(other.released_) {
    // Emptied so that only the new owner unmaps the memory.
    other.data_ = nullptr;
    other.length_ = 0;
}

bool MappedFile::map(int fd, int64_t length) {
    // A length of 0 is refused by mmap, so an empty file gives false. The mapping stays valid
    // after `fd` is closed.
    void* map = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        return false;
    }
    data_ = static_cast<const uint8_t*>(map);
    length_ = length;
    expectRandom(false);
    return true;
}

void MappedFile::expectRandom(bool random) const {
    if (data_ != nullptr) {
        madvise(const_cast<uint8_t*>(data_), static_cast<size_t>(length_), random ? MADV_RANDOM : MADV_SEQUENTIAL);
    }
}

void MappedFile::releaseBefore(int64_t offset) {
    if (data_ == nullptr || offset <= released_) {
        return;
    }
    const int64_t page = sysconf(_SC_PAGESIZE);
    // Both ends round down to a page. With 4096-byte pages, released_ 5000 and offset 13000, bytes
    // 4096 to 12287 go; the page holding 13000 stays until a later call passes its end.
    const int64_t from = released_ / page * page;
    const int64_t to = std::min(offset, length_) / page * page;
    if (to > from) {
        // A dropped page that is touched again is reloaded from the file, so its contents are not
        // lost.
        madvise(const_cast<uint8_t*>(data_) + from, static_cast<size_t>(to - from), MADV_DONTNEED);
    }
    released_ = offset;
}

}  // namespace nrvqa
