/*
 * Lets code that prints to a FILE* produce a string view instead, rewinding the memory stream
 * after each take so that its buffer is reused.
 */
#include "sinks/capturedText.h"

#include <cstdlib>
#include <new>

namespace nrvqa {

CapturedText::CapturedText() : file_(open_memstream(&buffer_, &size_)) {
    if (file_ == nullptr) {
        throw std::bad_alloc();
    }
}

CapturedText::~CapturedText() {
    // The stream is closed before its buffer is freed, because closing may still flush into that
    // buffer.
    std::fclose(file_);
    std::free(buffer_);
}

std::string_view CapturedText::take() {
    std::fflush(file_);
    const std::string_view text(buffer_, size_);
    std::rewind(file_);
    return text;
}

}  // namespace nrvqa
