// The specified row and header writers (analyzer/report.cpp) write to a FILE*; this catches what
// they write in memory, so that an output can hand it on whole in one checked write.
#pragma once

#include <cstdio>
#include <string_view>

namespace nrvqa {

class CapturedText {
public:
    CapturedText();  // throws std::bad_alloc when the memory stream cannot be made
    ~CapturedText();
    CapturedText(const CapturedText&) = delete;
    CapturedText& operator=(const CapturedText&) = delete;

    // Where the writer writes.
    FILE* file() { return file_; }
    // What was written since the last call; valid until the next write.
    std::string_view take();

private:
    FILE* file_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
};

}  // namespace nrvqa
