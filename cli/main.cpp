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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "kernels/dispatch.h"
#include "sinks/console.h"
#include "sinks/resultsFile.h"
#include "sources/rawFile.h"

namespace {

using namespace nrvqa;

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

void printReadError(int64_t frame, const ReadResult& read, int32_t lumaSize) {
    std::printf("Some error occurred when reading the %d frame\n", static_cast<int>(frame));
    std::printf("Byte read = %d, Frame size = %d\n\n", static_cast<int>(read.lumaBytes), lumaSize);
    std::printf("Error code: %d \n", read.error);
    std::printf("Error description: %s \n", std::strerror(read.error));
}

// Every output of the run, fed in turn.
class Outputs final : public RowConsumer {
public:
    std::vector<std::unique_ptr<RowSink>> sinks;
    bool row(const Row& row, const LumaView& luma) override {
        for (const auto& sink : sinks) {
            if (!sink->row(row, luma)) {
                return false;
            }
        }
        return true;
    }
};

// Engine options among the positional arguments: --engine=fast|reference, --threads=N,
// --cpu=TARGET.
bool takeEngineOption(std::string_view arg, EngineOptions* options) {
    if (arg == "--engine=reference") {
        options->kind = EngineKind::reference;
        return true;
    }
    if (arg == "--engine=fast") {
        options->kind = EngineKind::fast;
        return true;
    }
    if (arg.substr(0, 6) == "--cpu=") {
        if (!selectTarget(arg.substr(6))) {
            std::fprintf(stderr, "Unknown --cpu target \"%s\"\n", std::string(arg.substr(6)).c_str());
            std::exit(2);
        }
        return true;
    }
    if (arg.substr(0, 10) == "--threads=") {
        options->threads = static_cast<unsigned>(std::strtoul(std::string(arg.substr(10)).c_str(), nullptr, 10));
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    EngineOptions options;
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (!takeEngineOption(argv[i], &options)) {
            args.push_back(argv[i]);
        }
    }
    argc = static_cast<int>(args.size());
    argv = args.data();

    if (argc < 4) {
        printUsage(argv[0]);
        return -1;
    }

    int openError = 0;
    const int32_t width = toInt32(argv[2]);
    const int32_t height = toInt32(argv[3]);
    const bool sizesValid = width > 0 && height > 0 && static_cast<int64_t>(width) * height * 3 <= INT32_MAX;
    const int32_t frameSize = sizesValid ? (width * height * 3) / 2 : 0;
    std::unique_ptr<FrameSource> source =
        openRawFile(argv[1], static_cast<uint32_t>(sizesValid ? width : 0), static_cast<uint32_t>(sizesValid ? height : 0),
                    static_cast<uint64_t>(frameSize), &openError);
    FILE* resultsFile = std::fopen(resultsFileName, "w");
    if (!source) {
        errno = openError;
        std::perror("Error opening file.\n\n");
        if (resultsFile != nullptr) {
            std::fclose(resultsFile);
        }
        return -1;
    }
    const int32_t startFrame = argc > 6 ? toInt32(argv[6]) : 0;
    bool valid = validSizes(argv[2], width, argv[3], height);
    if (valid && startFrame < 0) {
        std::fprintf(stderr, "Invalid start frame \"%s\": it must be 0 or greater\n", argv[6]);
        valid = false;
    }
    if (!valid) {
        if (resultsFile != nullptr) {
            std::fclose(resultsFile);
        }
        return -1;
    }

    const int32_t lumaSize = width * height;
    options.fps = argc > 4 ? std::strtod(argv[4], nullptr) : static_cast<double>(DEFAULT_FPS);
    const int32_t frameCount =
        argc > 5 ? toInt32(argv[5]) : static_cast<int32_t>(source->info().frameCount.value_or(0));
    options.start = startFrame;
    options.frames = frameCount;

    std::printf("Video file %s opened successfully!\n\n", argv[1]);
    std::printf("Width = %d, Height = %d, FPS = %2.2f, Number of Frames = %d, Start Frame = %d\n\n", width,
                height, options.fps, frameCount, startFrame);
    Outputs outputs;
    outputs.sinks.push_back(makeConsoleSink(stdout));
    if (resultsFile != nullptr) {
        outputs.sinks.push_back(makeResultsFileSink(resultsFile));
    }
    const RunInfo info{source->info(), options};
    for (const auto& sink : outputs.sinks) {
        sink->begin(info);
    }
    if (resultsFile == nullptr) {
        std::puts("\n\n Could not create a log file\n");
    }

    int status = 0;
    const RunOutcome outcome = analyse(*source, options, outputs);
    switch (outcome.status) {
        case RunOutcome::Status::complete:
        case RunOutcome::Status::stopped:
            break;
        case RunOutcome::Status::ended:
        case RunOutcome::Status::cut:
            std::fflush(stdout);
            std::fprintf(stderr, "Warning: the input ends before frame %d; %d of %d requested frames analysed\n",
                         static_cast<int>(outcome.failedFrame), static_cast<int>(outcome.analysed), frameCount);
            break;
        case RunOutcome::Status::failed:
            if (outcome.message.empty()) {
                printReadError(outcome.failedFrame, outcome.read, lumaSize);
            } else {
                std::fflush(stdout);
                std::fprintf(stderr, "%s\n", outcome.message.c_str());
            }
            status = -1;
            break;
    }
    if (status == 0) {
        std::puts("\nFile stream closed\n");
    }
    for (const auto& sink : outputs.sinks) {
        sink->end(outcome);
    }
    return status;
}
