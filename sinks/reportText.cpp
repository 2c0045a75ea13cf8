/*
 * Collects text written through a FILE in a growing memory buffer; take returns a view of it and
 * rewinds, so the next write overwrites that text.
 */
#include "sinks/reportText.h"

#include <cstdlib>
#include <new>

namespace nrvqa {

ReportText::ReportText() : file_(open_memstream(&buffer_, &size_)) {
    if (file_ == nullptr) {
        throw std::bad_alloc();
    }
}

ReportText::~ReportText() {
    std::fclose(file_);
    std::free(buffer_);
}

std::string_view ReportText::take() {
    std::fflush(file_);
    const std::string_view text(buffer_, size_);
    std::rewind(file_);
    return text;
}

}  // namespace nrvqa
