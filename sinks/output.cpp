/*
 * Opens, writes and closes the file descriptors behind the outputs, and turns the errno of a
 * failure into one message. The first failure is kept: later writes return false at once, and
 * close() reports it again. Whether the descriptor is owned decides who closes it, and whether it
 * is a regular file decides if it can be emptied, cut back or removed.
 */
#include "sinks/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sources/bytes.h"

namespace nrvqa {

namespace {

// One flag for the whole process, to be set before the first write to standard output.
bool standardOutputClosed = false;

}  // namespace

void Output::standardOutputWasClosed() { standardOutputClosed = true; }

std::unique_ptr<Output> Output::create(const std::string& label, const std::string& path, std::string* error) {
    // A FIFO waits for its reader; a stop ends the wait.
    const int fd = openInterruptibly(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = "cannot create the " + label + " " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<Output>(new Output(fd, label + " " + path, true));
}

std::unique_ptr<Output> Output::createOnFirstWrite(const std::string& label, const std::string& path,
                                                   std::string* error) {
    bool made = true;
    // O_EXCL makes the open succeed only if this call creates the file, which tells a new file
    // from an existing one in a single step. An existing file is then opened without O_TRUNC, so
    // its contents stay until write() empties it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        made = false;
        fd = openInterruptibly(path, O_WRONLY | O_CLOEXEC, 0666);  // a FIFO waits for its reader
    }
    if (fd < 0) {
        *error = "cannot create the " + label + " " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<Output> output(new Output(fd, label + " " + path, true));
    output->emptyOnFirstWrite_ = true;
    output->madeHere_ = made;
    output->path_ = path;
    return output;
}

std::unique_ptr<Output> Output::standard(int fd, const std::string& name) {
    return std::unique_ptr<Output>(new Output(fd, name, false));
}

Output::Output(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {
    struct stat status {};
    // If fstat() fails, the descriptor counts as not regular, and no truncation is tried on it.
    regular_ = fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
}

Output::~Output() {
    if (open_ && owned_) {
        ::close(fd_);
    }
}

bool Output::terminal() const { return isatty(fd_) == 1; }

void Output::fail(const char* what, int errorNumber) {
    errorNumber_ = errorNumber;
    error_ = name_ + ": " + what + ": " + std::strerror(errorNumber);
}

bool Output::write(std::string_view text) {
    if (failed() || !open_) {
        return false;
    }
    // Descriptor 1 is /dev/null in this case and would accept the text, so the error has to be
    // raised here.
    if (fd_ == 1 && standardOutputClosed) {
        fail("write error", EBADF);
        return false;
    }
    // The flag is cleared on the first call, even for an empty text. From then on close() no
    // longer removes the file.
    if (emptyOnFirstWrite_) {
        emptyOnFirstWrite_ = false;
        if (regular_ && ftruncate(fd_, 0) != 0) {
            fail("write error", errno);
            return false;
        }
    }
    // The system may take only part of the text, so the loop goes on from the first byte not yet
    // written. A call interrupted by a signal is repeated.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved at once, because lseek() and ftruncate() below can overwrite errno.
            const int error = errno;
            if (done > 0 && regular_) {
                // The beginning of the text is in the file: cut it back to where the text began.
                const off_t at = lseek(fd_, 0, SEEK_CUR);
                // If 40 bytes of a text went in and the position is now 540, the file is cut to
                // 500. The position is then moved back too, since ftruncate() leaves it where it
                // was.
                if (at >= static_cast<off_t>(done) && ftruncate(fd_, at - static_cast<off_t>(done)) == 0) {
                    lseek(fd_, at - static_cast<off_t>(done), SEEK_SET);
                }
            }
            fail("write error", error);
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

bool Output::close() {
    if (!open_) {
        return !failed();
    }
    // Set before the descriptor is closed, so that neither a second close() nor the destructor
    // closes that number again.
    open_ = false;
    // Standard error stays open; standard output is closed although it is not owned.
    if (!owned_ && fd_ != 1) {
        return !failed();
    }
    if (emptyOnFirstWrite_ && madeHere_ && regular_) {
        ::unlink(path_.c_str());  // never written: as if it had never been made
    }
    const int closed = ::close(fd_);
    const int error = errno;
    if (fd_ == 1) {
        // Keep descriptor 1 taken, by nothing that matters.
        const int null = ::open("/dev/null", O_WRONLY);
        // open() returns the lowest free descriptor, which may be 1 itself now that it has been
        // closed. Only otherwise is a copy needed.
        if (null >= 0 && null != 1) {
            dup2(null, 1);
            ::close(null);
        }
    }
    if (closed != 0 && !failed() && !(fd_ == 1 && standardOutputClosed)) {
        fail("close error", error);
    }
    return !failed();
}

}  // namespace nrvqa
