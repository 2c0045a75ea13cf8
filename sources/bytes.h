// The byte level under the sources: an owned file descriptor, a sequential stream that can look
// ahead without losing what it looked at (a pipe cannot be rewound), and a read-only mapping of a
// regular file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nrvqa {

// Closes its descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Reads a descriptor front to back. Bytes looked at with peek() are handed out again by the reads
// that follow, so the kind of an input can be told from its first bytes even on a pipe.
class InputStream {
public:
    // A pipe's buffer is enlarged (up to 1 MiB, as far as the system allows) for fewer, larger reads.
    explicit InputStream(FileDescriptor fd);

    // The first `n` bytes not yet consumed (fewer when the input ends sooner). `error` gets the
    // system error number of a failed read, else 0.
    std::span<const uint8_t> peek(size_t n, int* error);

    // Reads `n` bytes into `out`; fewer only when the input ends (error 0) or a read fails.
    size_t read(uint8_t* out, size_t n, int* error);

    // Reads and drops `n` bytes; fewer only when the input ends or a read fails.
    size_t skip(size_t n, int* error);

    // Reads one line through its '\n' into `line` (without the '\n'). False when the input ends
    // or fails first, or when no '\n' comes within `limit` bytes; `line` then holds what came.
    bool readLine(std::string* line, size_t limit, int* error);

    // Bytes consumed so far.
    uint64_t position() const { return position_; }

private:
    // Appends up to `n` bytes from the descriptor to the look-ahead buffer.
    size_t fill(size_t n, int* error);
    size_t buffered() const { return buffer_.size() - head_; }

    FileDescriptor fd_;
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> dropped_;  // where skipped bytes land
    size_t head_ = 0;
    uint64_t position_ = 0;
};

// Reads from `fd` until `n` bytes or the end; retries after interruptions and waits on a
// non-blocking descriptor. Returns the bytes read; `error` gets the errno of a failed read, or
// EINTR when the reads were woken (below) before `n` bytes came.
size_t readFully(int fd, uint8_t* out, size_t n, int* error);

// From the first call on, readFully waits for its descriptor together with a wake-up, so that
// wakeStreamReads() ends a read that waits on a pipe bringing nothing, and so does
// openInterruptibly an open that waits for a FIFO's other end. Called once at start, before any
// thread that reads.
void makeStreamReadsWakeable();

// Ends every waiting and later readFully and openInterruptibly (async-signal-safe): for a stop
// asked for by a signal.
void wakeStreamReads();

// open(2) of `path` with `flags` (and `mode` for a file it creates), except that the wait of a FIFO
// for its other end, a writer for reading or a reader for writing, ends when the reads are woken:
// -1 with errno EINTR then. A FIFO opened for reading comes back once its first bytes or its end
// have come; the descriptor blocks, as one from open(2) does.
int openInterruptibly(const std::string& path, int flags, mode_t mode = 0);

// pread until `n` bytes from `offset` or the end of the file.
size_t preadFully(int fd, uint8_t* out, size_t n, int64_t offset, int* error);

// A whole regular file mapped read-only.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the first `length` bytes of `fd`. False (errno set) when the system refuses.
    bool map(int fd, int64_t length);
    const uint8_t* data() const { return data_; }
    int64_t length() const { return length_; }
    explicit operator bool() const { return data_ != nullptr; }

    // Readahead hint: true while the reads that follow jump about, false for front to back.
    void expectRandom(bool random) const;

    // The bytes before `offset` will not be read again: whole pages behind it leave the process's
    // memory (the page cache keeps them). Offsets only grow.
    void releaseBefore(int64_t offset);

private:
    const uint8_t* data_ = nullptr;
    int64_t length_ = 0;
    int64_t released_ = 0;
};

}  // namespace nrvqa
