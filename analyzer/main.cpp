// nrvqa: rates the visible quality of a raw planar YUV 4:2:0 video without a reference.
//
//   nrvqa nameOfTheMovie.yuv WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]
//
// For every analysed frame it prints one row of fifteen impairment values, computed from the luma
// plane, and writes the same row to metricsResultsCSV.txt in the working directory.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analyzer/driver.h"

namespace {

constexpr const char* resultsFileName = "metricsResultsCSV.txt";

// Like the standard decimal conversion: the longest leading decimal number, narrowed to 32 bits;
// 0 when the text does not begin with a number.
int32_t toInt32(const char* text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }

void printUsage(const char* program) {
    std::puts("Not enough parameters\n");
    std::printf("Usage : %s nameOfTheMovie.yuv WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]\n"
                ", where [***] is optional parameter.\n\n",
                program);
}

// Sizes that cannot describe a frame are refused before anything is read: a frame of no pixels
// has no meaning, and W * H * 3 must fit the 32-bit frame arithmetic.
bool validSizes(const char* widthText, int32_t width, const char* heightText, int32_t height) {
    // Text with no leading number converts to 0 and is refused here, while "640x" converts to 640
    // and passes.
    if (width <= 0) {
        std::fprintf(stderr, "Invalid width \"%s\": it must be a whole number greater than 0\n", widthText);
        return false;
    }
    if (height <= 0) {
        std::fprintf(stderr, "Invalid height \"%s\": it must be a whole number greater than 0\n", heightText);
        return false;
    }
    if (static_cast<int64_t>(width) * height * 3 > INT32_MAX) {
        std::fprintf(stderr, "Invalid frame size %d x %d: a frame of that size is too large\n", width, height);
        return false;
    }
    return true;
}

// The error code is copied first because the printing calls below may change errno. The "Frame
// size" shown is the luma plane alone, W * H bytes, not the whole 4:2:0 frame.
void printReadError(int32_t frame, size_t bytesRead, int32_t lumaSize) {
    const int error = errno;
    std::printf("Some error occurred when reading the %d frame\n", frame);
    std::printf("Byte read = %d, Frame size = %d\n\n", static_cast<int>(bytesRead), lumaSize);
    std::printf("Error code: %d \n", error);
    std::printf("Error description: %s \n", std::strerror(error));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        printUsage(argv[0]);
        return -1;
    }

    FILE* input = std::fopen(argv[1], "r");
    // Opening the results file may overwrite errno, so the reason the input failed to open is kept
    // here and put back before perror reads it.
    const int openError = errno;
    FILE* resultsFile = std::fopen(resultsFileName, "w");
    const int32_t width = toInt32(argv[2]);
    const int32_t height = toInt32(argv[3]);
    if (input == nullptr) {
        errno = openError;
        std::perror("Error opening file.\n\n");
        if (resultsFile != nullptr) {
            std::fclose(resultsFile);
        }
        return -1;
    }
    const int32_t startFrame = argc > 6 ? toInt32(argv[6]) : 0;
    bool valid = validSizes(argv[2], width, argv[3], height);
    // A negative start can only come from argv[6], since the default is 0, so the message never
    // reads an absent argument.
    if (valid && startFrame < 0) {
        std::fprintf(stderr, "Invalid start frame \"%s\": it must be 0 or greater\n", argv[6]);
        valid = false;
    }
    if (!valid) {
        std::fclose(input);
        if (resultsFile != nullptr) {
            std::fclose(resultsFile);
        }
        return -1;
    }

    Image current = allocImage(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    Image previous = allocImage(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    // This state outlives the loop because flicker is tracked from frame to frame. Its two images
    // hold one entry per complete 8 x 8 block: 1920 x 1080 gives 240 x 135.
    TemporalState temporal{};
    temporal.flickerCounts = callocImage(current.w / 8, current.h / 8);
    temporal.flickerFlags = callocImage(current.w / 8, current.h / 8);

    const int32_t lumaSize = width * height;
    // The product is formed before it is halved, so the limit in validSizes has to cover W * H *
    // 3. For 1920 x 1080 that is 6,220,800 / 2 = 3,110,400 bytes: the luma plane and two
    // quarter-size chroma planes.
    const int32_t frameSize = (width * height * 3) / 2;
    temporal.fps = argc > 4 ? std::strtod(argv[4], nullptr) : static_cast<double>(DEFAULT_FPS);
    FrameReader reader{input, frameSize, inputLength(input)};
    // Without a count, the integer division drops a trailing partial frame: a length of 10,000,000
    // with frames of 3,110,400 gives 3.
    const int32_t frameCount =
        argc > 5 ? toInt32(argv[5]) : static_cast<int32_t>(reader.fileLength / frameSize);
    // Unsigned addition wraps, where a signed overflow would be undefined. The end is exclusive:
    // start 10 and count 5 analyse frames 10 to 14. A sum that wraps to a negative end makes the
    // loop run no frame.
    const int32_t endFrame = static_cast<int32_t>(static_cast<uint32_t>(startFrame) +
                                                  static_cast<uint32_t>(frameCount));

    std::printf("Video file %s opened successfully!\n\n", argv[1]);
    std::printf("Width = %d, Height = %d, FPS = %2.2f, Number of Frames = %d, Start Frame = %d\n\n",
                width, height, temporal.fps, frameCount, startFrame);
    writeConsoleHeader(stdout);
    // The results file is optional: without it the run goes on and prints to the console only, so
    // each later use tests for null.
    if (resultsFile != nullptr) {
        writeFileHeader(resultsFile);
    } else {
        std::puts("\n\n Could not create a log file\n");
    }

    int status = 0;
    Row row{};
    for (int32_t f = startFrame; f < endFrame; ++f) {
        size_t bytesRead = 0;
        const ReadStatus read = readLuma(&reader, f, &current, &bytesRead);
        if (read == ReadStatus::failed) {
            printReadError(f, bytesRead, lumaSize);
            status = -1;
            break;
        }
        // Running out of input is not an error: status stays 0 and the rows already printed stand.
        // Flushing stdout first keeps the warning after those rows when both streams share a
        // terminal.
        if (read == ReadStatus::incomplete) {
            std::fflush(stdout);
            std::fprintf(stderr,
                         "Warning: the input ends before frame %d; %d of %d requested frames analysed\n",
                         f, f - startFrame, frameCount);
            break;
        }
        // The first analysed frame has no predecessor, even when startFrame is above 0, so null is
        // passed instead of a buffer that no frame has filled yet.
        if (!analyseFrame(&current, f == startFrame ? nullptr : &previous, &temporal, &row)) {
            std::fflush(stdout);
            std::fprintf(stderr, "Cannot start the worker threads for frame %d\n", f);
            status = -1;
            break;
        }
        row.frame = f;
        writeConsoleRow(stdout, &row);
        if (resultsFile != nullptr) {
            writeFileRow(resultsFile, &row);
        }
        // Swapping the pointers makes this frame the previous one without copying pixels, and the
        // next read reuses the older buffer. Both images have the same size, so only data moves,
        // and each buffer still has one owner to free it below.
        uint8_t* analysed = current.data;
        current.data = previous.data;
        previous.data = analysed;
    }

    // Every way out of the loop arrives here, so a failed run releases the same resources as a
    // complete one.
    freeImage(&current);
    freeImage(&previous);
    freeImage(&temporal.flickerCounts);
    freeImage(&temporal.flickerFlags);
    std::fclose(input);
    if (status == 0) {
        std::puts("\nFile stream closed\n");
    }
    if (resultsFile != nullptr) {
        std::fclose(resultsFile);
    }
    return status;
}
