// Read throughput of each kind of source on a 1080p clip: frames per second of luma planes handed
// out (the items-per-second counter), without any analysis. A mapped source's frames are taken in
// place, the others' read into a buffer; either way every luma byte is summed, so that each frame
// is really brought into memory.
//
// The clips (120 frames of the demonstration scene at 1920 x 1080) are made once in
// $NRVQA_BENCH_DIR (default /tmp/nrvqa-sources-bench) with the demonstration clip generator next
// to this program and the ffmpeg program.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "sources/open.h"

namespace {

namespace fs = std::filesystem;

std::string benchDir() {
    const char* dir = std::getenv("NRVQA_BENCH_DIR");
    return dir != nullptr ? dir : "/tmp/nrvqa-sources-bench";
}

std::string clip(const std::string& name) { return benchDir() + "/" + name; }

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Makes the clips that are missing; false when one cannot be made.
bool makeClips(const std::string& program) {
    fs::create_directories(benchDir());
    const std::string raw = clip("clip.yuv");
    const std::string generator = (fs::path(program).parent_path() / "makeSampleClip").string();
    const std::string input = "-f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 25 -i '" + raw + "'";
    const std::string ffmpeg = "ffmpeg -hide_banner -loglevel error -nostdin -y ";
    const struct {
        const char* name;
        std::string command;
    } clips[] = {
        {"clip.yuv", "'" + generator + "' '" + raw + ".40' 1920 1080 >/dev/null && cat '" + raw + ".40' '" + raw +
                         ".40' '" + raw + ".40' > '" + raw + "' && rm '" + raw + ".40'"},
        {"clip.y4m", ffmpeg + input + " -f yuv4mpegpipe '" + clip("clip.y4m") + "'"},
        {"clip.mkv", ffmpeg + input + " -c:v ffv1 '" + clip("clip.mkv") + "'"},
        {"clip.mp4", ffmpeg + input + " -c:v libx264 -preset veryfast '" + clip("clip.mp4") + "'"},
    };
    for (const auto& made : clips) {
        if (!fs::exists(clip(made.name)) && !run(made.command)) {
            return false;
        }
    }
    return true;
}

// Feeds a file into a FIFO from a thread of its own, as `cat FILE > FIFO` would.
class FifoFeeder {
public:
    FifoFeeder(const std::string& file, const std::string& fifo) {
        mkfifo(fifo.c_str(), 0600);
        writer_ = std::thread([file, fifo] {
            const int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            const int out = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            std::vector<char> buffer(1 << 20);
            ssize_t got = 0;
            while (in >= 0 && out >= 0 && (got = read(in, buffer.data(), buffer.size())) > 0) {
                if (write(out, buffer.data(), static_cast<size_t>(got)) != got) {
                    break;
                }
            }
            close(in);
            close(out);
        });
    }
    ~FifoFeeder() { writer_.join(); }

private:
    std::thread writer_;
};

void readAll(benchmark::State& state, const std::string& name, bool pipe, std::optional<uint32_t> width) {
    const std::string fifo = clip("fifo");
    int64_t frames = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        std::unique_ptr<FifoFeeder> feeder;
        nrvqa::SourceRequest request;
        request.input = clip(name);
        if (pipe) {
            feeder = std::make_unique<FifoFeeder>(clip(name), fifo);
            request.input = fifo;
        }
        if (width) {
            request.width = *width;
            request.height = 1080;
        }
        nrvqa::OpenError error;
        std::unique_ptr<nrvqa::FrameSource> source = nrvqa::openSource(request, &error);
        if (!source) {
            state.SkipWithError(error.message.c_str());
            return;
        }
        const size_t luma = static_cast<size_t>(source->info().width) * source->info().height;
        std::vector<uint8_t> buffer(luma);
        for (int64_t index = 0;; ++index) {
            const uint8_t* plane = source->mapped() ? source->mappedLuma(index) : nullptr;
            if (plane == nullptr) {
                if (source->mapped() || source->read(buffer.data()).status != nrvqa::ReadResult::Status::frame) {
                    break;
                }
                plane = buffer.data();
            }
            sum = std::accumulate(plane, plane + luma, sum);
            ++frames;
            if (source->mapped()) {
                source->releaseMapped(index);
            }
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(frames);
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    if (!makeClips(argv[0])) {
        std::fprintf(stderr, "cannot make the clips in %s (are makeSampleClip and ffmpeg there?)\n",
                     benchDir().c_str());
        return 1;
    }
    const struct {
        const char* label;
        const char* clip;
        bool pipe;
        std::optional<uint32_t> width;
    } forms[] = {
        {"rawFile", "clip.yuv", false, 1920}, {"rawPipe", "clip.yuv", true, 1920},
        {"y4mFile", "clip.y4m", false, {}},   {"y4mPipe", "clip.y4m", true, {}},
        {"ffv1Mkv", "clip.mkv", false, {}},   {"h264Mp4", "clip.mp4", false, {}},
    };
    for (const auto& form : forms) {
        benchmark::RegisterBenchmark(form.label, readAll, std::string(form.clip), form.pipe, form.width)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
