// Containers and coded video on fuzzer-chosen bytes (the seeds: tiny MKV and MP4 files, whole, cut
// and mutated): the input, held in a memory file, is opened as the command line opens it and read
// frame by frame to its end, then again from its second frame on (the first skipped). Nothing may
// crash or trip a sanitizer; a refusal, a failed read and every warning is one line that names the
// input; an opened source has a frame size; and both readings give the same frames with the same
// luma bytes (decoding is bit-exact).
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/sourceReading.h"
#include "sources/open.h"

namespace {

using namespace nrvqa;
using namespace nrvqa::fuzzing;

// A message of a source: one line that begins with the input's name.
void checkLine(const std::string& name, const std::string& line, const char* what) {
    if (line.rfind(name + ": ", 0) != 0 || line.size() == name.size() + 2 || line.find('\n') != std::string::npos) {
        fail(std::string(what) + " is not one line that names the input: \"" + line + "\"");
    }
}

// Reads the frames of the input named `path` from frame `from` on (at most mostFramesRead).
Frames readAll(const std::string& path, int64_t from) {
    Frames frames;
    OpenError error;
    std::unique_ptr<FrameSource> source = openPath(path, &error);
    if (!source) {
        checkLine(path, error.message, "a refusal");
        return frames;
    }
    frames.opened = true;
    const SourceInfo& info = source->info();
    if (info.width == 0 || info.height == 0) {
        fail("an opened source has no frame size: " + describeSource(info));
    }
    checkLine(path, describeSource(info), "the description");
    for (const std::string& warning : info.warnings) {
        checkLine(path, warning, "a warning");
    }
    const uint64_t area = static_cast<uint64_t>(info.width) * info.height;
    if (area > largestReadArea) {
        return frames;
    }
    std::vector<uint8_t> luma(area);
    const ReadResult skipped = source->seek(from);
    for (int64_t f = from; f < mostFramesRead; ++f) {
        const ReadResult read = f == from && skipped.status != ReadResult::Status::frame ? skipped
                                                                                          : source->read(luma.data());
        if (read.status != ReadResult::Status::frame) {
            if (read.status != ReadResult::Status::end) {
                checkLine(path, read.message, "the message of a failed read");
            }
            break;
        }
        frames.whole.push_back(luma);
    }
    for (const std::string& warning : source->runWarnings()) {
        checkLine(path, warning, "a warning of the run");
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One processor, so the decoders run on one thread: with frame threads, a decoder may conceal
    // the damage of a broken stream differently from one reading to the next, which the comparison
    // below would report whatever this code does.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
        fail("cannot keep to one processor");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!containersSupported()) {
        return 0;
    }
    const int file = memfd_create("container", MFD_CLOEXEC);
    if (file < 0 || write(file, data, size) != static_cast<ssize_t>(size)) {
        fail("cannot hold the input in a memory file");
    }
    const std::string path = "/proc/self/fd/" + std::to_string(file);
    const Frames all = readAll(path, 0);
    const Frames skipping = readAll(path, 1);
    close(file);
    const size_t after = all.whole.empty() ? 0 : all.whole.size() - 1;
    if (all.opened != skipping.opened || after != skipping.whole.size()) {
        fail(std::to_string(all.whole.size()) + " whole frames read, " + std::to_string(skipping.whole.size()) +
             " after skipping the first");
    }
    for (size_t f = 0; f < after; ++f) {
        if (all.whole[f + 1] != skipping.whole[f]) {
            fail("frame " + std::to_string(f + 1) + " differs when the first is skipped");
        }
    }
    return 0;
}
