// Helpers for the input tests: clips in every input form, pipes that feed them, and runs of the
// fast engine whose rows are collected as the results file prints them.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "analyzer/driver.h"
#include "engine/engine.h"
#include "engine/registry.h"
#include "runAnalyzer.h"
#include "sinks/capturedText.h"
#include "sources/open.h"

// The rows of a run in the results file's layout, and the luma planes they came from.
struct Collected final : nrvqa::RowConsumer {
    std::vector<std::string> rows;
    std::vector<std::string> luma;
    bool row(const nrvqa::Row& row, const nrvqa::LumaView& view) override {
        nrvqa::CapturedText text;
        const TableRow table = nrvqa::tableOfRow(row);
        writeFileRow(text.file(), &table);
        rows.emplace_back(text.take());
        std::string plane;
        for (uint32_t y = 0; y < view.h; ++y) {
            plane.append(reinterpret_cast<const char*>(view.data) + static_cast<size_t>(y) * view.stride, view.w);
        }
        luma.push_back(std::move(plane));
        return true;
    }
};

struct SourceRun {
    nrvqa::OpenError error;
    bool opened = false;
    nrvqa::SourceInfo info;
    bool mapped = false;
    nrvqa::RunOutcome outcome;
    std::vector<nrvqa::InputProblem> problems;
    Collected collected;
};

// Opens `request` and, when it opens, analyses frames start .. start + frames - 1 with the fast
// engine.
inline SourceRun runSource(const nrvqa::SourceRequest& request, int64_t start = 0,
                           std::optional<int64_t> frames = std::nullopt) {
    SourceRun run;
    std::unique_ptr<nrvqa::FrameSource> source = nrvqa::openSource(request, &run.error);
    run.opened = source != nullptr;
    if (source) {
        run.info = source->info();
        run.mapped = source->mapped();
        nrvqa::EngineOptions options;
        options.threads = 4;
        options.start = start;
        options.frames = frames;
        run.outcome = nrvqa::analyse(*source, options, run.collected);
        run.problems = source->problems();
    }
    return run;
}

inline nrvqa::SourceRequest request(const std::string& input, std::optional<uint32_t> width = std::nullopt,
                                    std::optional<uint32_t> height = std::nullopt) {
    nrvqa::SourceRequest r;
    r.input = input;
    r.width = width;
    r.height = height;
    return r;
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The program `name` found on PATH, or an empty string.
inline std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        at = end + 1;
    }
    return "";
}

// Runs the ffmpeg program in `dir`; false (with its error output in `log`) when it fails.
inline bool ffmpeg(const ScratchDir& dir, const std::vector<std::string>& args, std::string* log = nullptr) {
    static const std::string program = findProgram("ffmpeg");
    if (program.empty()) {
        if (log != nullptr) {
            *log = "the ffmpeg program is not installed (scripts/install-deps.sh installs it)";
        }
        return false;
    }
    std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    const RunResult result = runProgram(program, dir.path.string(), all);
    if (log != nullptr) {
        *log = result.err;
    }
    return result.status == 0;
}

// The sample clip: 40 frames of 352 x 288 yuv420p with movement, a freeze, black and blocks.
constexpr uint32_t clipWidth = 352;
constexpr uint32_t clipHeight = 288;
constexpr size_t clipLuma = static_cast<size_t>(clipWidth) * clipHeight;
constexpr size_t clipFrame = clipLuma * 3 / 2;
constexpr int64_t clipFrames = 40;

inline std::string writeSampleClip(const ScratchDir& dir) {
    const std::string path = dir.file("clip.yuv");
    if (!std::filesystem::exists(path)) {
        runProgram(NRVQA_SAMPLE_BINARY, dir.path.string(), {path});
    }
    return path;
}

// ffmpeg's input arguments for the sample clip.
inline std::vector<std::string> rawClipInput(const std::string& path) {
    return {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "352x288", "-r", "25", "-i", path};
}

// A Y4M stream of the clip written here, 8-bit or with the samples shifted into 10 bits, with
// frame headers that carry parameters when `frameParameters` is set.
inline std::string y4mOf(const std::string& raw, bool tenBit, bool frameParameters) {
    std::string out = std::string("YUV4MPEG2 W352 H288 F25:1 Ip A1:1 ") + (tenBit ? "C420p10" : "C420mpeg2") +
                      " XCOLORRANGE=LIMITED\n";
    for (size_t at = 0; at + clipFrame <= raw.size(); at += clipFrame) {
        out += frameParameters ? "FRAME Ip XFRAMENUMBER=" + std::to_string(at / clipFrame) + "\n" : "FRAME\n";
        const std::string frame = raw.substr(at, clipFrame);
        if (!tenBit) {
            out += frame;
            continue;
        }
        for (const char c : frame) {
            const uint32_t word = static_cast<uint32_t>(static_cast<uint8_t>(c)) << 2;
            out.push_back(static_cast<char>(word & 0xff));
            out.push_back(static_cast<char>(word >> 8));
        }
    }
    return out;
}

// Writes bytes into a pipe from a thread of its own, so that a source in this process can read
// them: through a FIFO at a path, or as this process's standard input for "-". A reader that stops
// early ends the writing quietly.
class PipeFeeder {
public:
    // A FIFO at `path`.
    PipeFeeder(const std::string& path, std::string bytes) {
        ignoreBrokenPipes();
        mkfifo(path.c_str(), 0600);
        writer_ = std::thread([path, bytes = std::move(bytes)] {
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                writeAll(fd, bytes);
                close(fd);
            }
        });
    }

    // Standard input, until the feeder goes.
    explicit PipeFeeder(std::string bytes) {
        ignoreBrokenPipes();
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            std::abort();
        }
        savedStdin_ = dup(0);
        dup2(ends[0], 0);
        close(ends[0]);
        const int fd = ends[1];
        writer_ = std::thread([fd, bytes = std::move(bytes)] {
            writeAll(fd, bytes);
            close(fd);
        });
    }

    ~PipeFeeder() {
        if (savedStdin_ >= 0) {
            dup2(savedStdin_, 0);
            close(savedStdin_);
        }
        writer_.join();
    }

    PipeFeeder(const PipeFeeder&) = delete;
    PipeFeeder& operator=(const PipeFeeder&) = delete;

private:
    static void ignoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

    static void writeAll(int fd, const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t step = write(fd, bytes.data() + done, bytes.size() - done);
            if (step <= 0) {
                return;
            }
            done += static_cast<size_t>(step);
        }
    }

    std::thread writer_;
    int savedStdin_ = -1;
};

// The rows of the sample clip read as a raw file, the reference every other form must give.
inline Collected rawReference(const ScratchDir& dir, int64_t start = 0, std::optional<int64_t> frames = std::nullopt) {
    SourceRun run = runSource(request(writeSampleClip(dir), clipWidth, clipHeight), start, frames);
    return run.collected;
}
