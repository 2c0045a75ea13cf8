#include "sources/open.h"

#include <cstring>

#include "sources/rawFile.h"

namespace nrvqa {

std::unique_ptr<FrameSource> openSource(const SourceRequest& request, OpenError* error) {
    if (!request.width || !request.height) {
        error->message = "the width and height of raw input must be given";
        return nullptr;
    }
    const uint64_t luma = static_cast<uint64_t>(*request.width) * *request.height;
    std::unique_ptr<FrameSource> source =
        openRawFile(request.input, *request.width, *request.height, luma * 3 / 2, &error->error);
    if (!source) {
        error->message = std::strerror(error->error);
    }
    return source;
}

}  // namespace nrvqa
