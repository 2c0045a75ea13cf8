// The Y4M reader on fuzzer-chosen bytes: the header parser on the first line, then the whole
// input opened as a regular file and as a stream and read frame by frame to its end. Nothing may
// crash or trip a sanitizer, a refusal must say why, and both ways of reading must give the same
// whole frames with the same luma bytes (a refused input has none).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/sourceReading.h"
#include "sources/open.h"
#include "sources/y4m.h"

namespace {

using namespace nrvqa;
using namespace nrvqa::fuzzing;

// Reads every frame of the input named `path` (at most mostFramesRead).
Frames readAll(const std::string& path) {
    Frames frames;
    OpenError error;
    std::unique_ptr<FrameSource> source = openPath(path, &error);
    if (!source) {
        if (error.message.empty()) {
            fail("the input was refused without a message");
        }
        return frames;
    }
    frames.opened = true;
    const SourceInfo& info = source->info();
    if (info.width == 0 || info.height == 0) {
        fail("an opened source has no frame size");
    }
    const uint64_t area = static_cast<uint64_t>(info.width) * info.height;
    if (area > largestReadArea) {
        return frames;
    }
    std::vector<uint8_t> luma(area);
    if (source->seek(0).status != ReadResult::Status::frame) {
        return frames;
    }
    for (int64_t f = 0; f < mostFramesRead; ++f) {
        const uint8_t* mapped = source->mapped() ? source->mappedLuma(f) : nullptr;
        if (mapped != nullptr) {
            frames.whole.emplace_back(mapped, mapped + area);
            continue;
        }
        if (source->mapped()) {
            source->seek(f);
        }
        const ReadResult read = source->read(luma.data());
        if (read.status != ReadResult::Status::frame) {
            if (read.status != ReadResult::Status::end && read.message.empty()) {
                fail("a read that failed says nothing");
            }
            break;
        }
        frames.whole.push_back(luma);
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The feeding thread writes on after the reader has closed the pipe.
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view firstLine = text.substr(0, text.find('\n'));
    std::string why;
    if (!parseY4mHeader(firstLine, &why) && why.empty()) {
        fail("a header was refused without a reason");
    }
    isY4mFrameHeader(text.substr(firstLine.size() < text.size() ? firstLine.size() + 1 : text.size()));
    // Anything else would be probed as a container by the codec libraries, which are not ours.
    if (text.substr(0, y4mSignature.size()) != y4mSignature) {
        return 0;
    }

    // As a regular file: a file in memory.
    const int file = memfd_create("y4m", MFD_CLOEXEC);
    if (file < 0 || write(file, data, size) != static_cast<ssize_t>(size)) {
        fail("cannot hold the input in a memory file");
    }
    const Frames fromFile = readAll("/proc/self/fd/" + std::to_string(file));
    close(file);

    // As a stream: a pipe fed by a second thread.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        fail("cannot make a pipe");
    }
    std::thread feeder([&] {
        size_t sent = 0;
        while (sent < size) {
            const ssize_t put = write(ends[1], data + sent, size - sent);
            if (put <= 0) {
                break;  // the reader stopped early and closed its end
            }
            sent += static_cast<size_t>(put);
        }
        close(ends[1]);
    });
    Frames fromStream = readAll("/proc/self/fd/" + std::to_string(ends[0]));
    close(ends[0]);
    feeder.join();

    // A file can be refused up front for what a stream shows only as it is read (no whole frame),
    // never the other way round.
    if (fromFile.opened && !fromStream.opened) {
        fail("opened as a file only");
    }
    if (fromFile.whole.size() != fromStream.whole.size()) {
        fail(std::to_string(fromFile.whole.size()) + " whole frames from the file, " +
             std::to_string(fromStream.whole.size()) + " from the stream");
    }
    for (size_t f = 0; f < fromFile.whole.size(); ++f) {
        if (fromFile.whole[f] != fromStream.whole[f]) {
            fail("frame " + std::to_string(f) + " differs between the file and the stream");
        }
    }
    return 0;
}
