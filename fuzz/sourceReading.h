// What the fuzz targets of the sources share: how a finding is reported, and what a reading of a
// source keeps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sources/open.h"

namespace nrvqa::fuzzing {

// Frames larger than this are opened but not read: the buffer would be most of the run.
inline constexpr uint64_t largestReadArea = uint64_t{1} << 22;
inline constexpr int64_t mostFramesRead = 64;

// A finding: says what, and aborts as the fuzzer expects.
[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// The source of the input named `path`, as the command line opens it when given nothing else.
inline std::unique_ptr<FrameSource> openPath(const std::string& path, OpenError* error) {
    SourceRequest request;
    request.input = path;
    return openSource(request, error);
}

struct Frames {
    bool opened = false;
    std::vector<std::vector<uint8_t>> whole;  // the luma plane of every whole frame
};

}  // namespace nrvqa::fuzzing
