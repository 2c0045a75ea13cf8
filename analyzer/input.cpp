#include "analyzer/driver.h"

int64_t inputLength(FILE* input) {
    if (fseeko(input, 0, SEEK_END) != 0) {
        return -1;
    }
    return ftello(input);
}

ReadStatus readLuma(const FrameReader* reader, int32_t index, Image* luma, size_t* bytesRead) {
    // Offsets are 64-bit: the 32-bit index times the 32-bit frame size, widened first.
    const int64_t offset = static_cast<int64_t>(index) * static_cast<int64_t>(reader->frameSize);
    const size_t lumaSize = static_cast<size_t>(luma->w * luma->h);
    fseeko(reader->input, offset, SEEK_SET);
    *bytesRead = std::fread(luma->data, 1, lumaSize, reader->input);
    if (std::ferror(reader->input)) {
        return ReadStatus::failed;
    }
    // Only whole frames are analysed: the chroma planes must be there too.
    const bool wholeFrame = reader->fileLength < 0 || offset + reader->frameSize <= reader->fileLength;
    if (*bytesRead < lumaSize || !wholeFrame) {
        return ReadStatus::incomplete;
    }
    return ReadStatus::complete;
}
