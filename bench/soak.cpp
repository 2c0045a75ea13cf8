// Soak run: streams a few hundred thousand generated frames through nrvqa and reports whether its
// resident memory stays flat and whether every row arrives, in order, on the console and in the
// results file. Not a test: a long run whose figures are read by a person.
//
//   soak [--frames=N] [--size=WxH] [--engine=fast|reference] [--threads=N] [--via=pipe|file]
//        [--nrvqa=PATH] [--keep]
//
// --via=pipe (the default) writes the frames into nrvqa's standard input ("-") as they are
// generated; --via=file writes them to a scratch file first and analyses that (mapped). The exit
// status is 0 when no row is lost and the memory is flat, 1 otherwise.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Settings {
    int64_t frames = 300000;
    std::string size = "176x144";
    uint32_t w = 176;
    uint32_t h = 144;
    std::string engine = "fast";
    unsigned threads = 0;
    std::string via = "pipe";
    std::string nrvqa;
    bool keep = false;
};

// Frame f of the generated clip: texture that moves every frame, with a stretch of exact repeats
// (freezing) and one of black frames (blackout) in every 1000, and the chroma planes neutral.
void generate(int64_t f, const Settings& s, std::vector<uint8_t>& frame) {
    const int64_t phase = f % 1000;
    const size_t luma = static_cast<size_t>(s.w) * s.h;
    if (phase >= 900 && phase < 930) {
        std::fill(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(luma), uint8_t{16});
    } else if (!(phase >= 800 && phase < 840)) {  // the repeats keep the frame before
        uint32_t noise = static_cast<uint32_t>(f) * 2654435761u + 1;
        for (uint32_t y = 0; y < s.h; ++y) {
            uint8_t* row = frame.data() + static_cast<size_t>(y) * s.w;
            for (uint32_t x = 0; x < s.w; ++x) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                row[x] = static_cast<uint8_t>(((x + 2 * y + static_cast<uint32_t>(f) * 3) & 127) + 48 + (noise & 15));
            }
        }
    }
    std::fill(frame.begin() + static_cast<ptrdiff_t>(luma), frame.end(), uint8_t{128});
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

int64_t residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoll(line.substr(6));
        }
    }
    return -1;
}

// Counts the rows of a table as they come, checking that their frame numbers run 0, 1, 2, ...
struct RowCheck {
    int64_t rows = 0;
    int64_t outOfOrder = 0;
    int64_t firstWrong = -1;  // the row count at the first row out of order
    void line(const char* text) {
        if (text[0] < '0' || text[0] > '9') {
            return;  // a header or a message
        }
        const int64_t frame = std::strtoll(text, nullptr, 10);
        if (frame != rows && firstWrong < 0) {
            firstWrong = rows;
        }
        outOfOrder += frame != rows;
        ++rows;
    }
};

struct Sample {
    double seconds;
    int64_t rows;
    int64_t kib;
};

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    CLI::App app{"Streams generated frames through nrvqa and checks its memory and its rows"};
    app.add_option("--frames", s.frames, "frames to generate")->check(CLI::PositiveNumber);
    app.add_option("--size", s.size, "frame size, WxH");
    app.add_option("--engine", s.engine, "fast or reference")->check(CLI::IsMember({"fast", "reference"}));
    app.add_option("--threads", s.threads, "workers of the fast engine (0: one per core)");
    app.add_option("--via", s.via, "pipe or file")->check(CLI::IsMember({"pipe", "file"}));
    app.add_option("--nrvqa", s.nrvqa, "the analyzer (default: the one beside this program)");
    app.add_flag("--keep", s.keep, "keep the scratch directory");
    CLI11_PARSE(app, argc, argv);
    if (std::sscanf(s.size.c_str(), "%ux%u", &s.w, &s.h) != 2 || s.w == 0 || s.h == 0) {
        std::fprintf(stderr, "soak: --size must be WxH, not %s\n", s.size.c_str());
        return 2;
    }
    if (s.nrvqa.empty()) {
        s.nrvqa = (fs::read_symlink("/proc/self/exe").parent_path() / "nrvqa").string();
    }

    std::string pattern = (fs::temp_directory_path() / "nrvqa-soak-XXXXXX").string();
    const fs::path dir = mkdtemp(pattern.data());
    const size_t frameBytes = static_cast<size_t>(s.w) * s.h * 3 / 2;
    std::vector<uint8_t> frame(frameBytes);

    const std::string input = s.via == "pipe" ? "-" : (dir / "clip.yuv").string();
    if (s.via == "file") {
        std::FILE* clip = std::fopen(input.c_str(), "wb");
        for (int64_t f = 0; f < s.frames && clip != nullptr; ++f) {
            generate(f, s, frame);
            if (std::fwrite(frame.data(), 1, frameBytes, clip) != frameBytes) {
                std::fclose(clip);
                clip = nullptr;
            }
        }
        if (clip == nullptr || std::fclose(clip) != 0) {
            std::fprintf(stderr, "soak: cannot write %s: %s\n", input.c_str(), std::strerror(errno));
            return 2;
        }
    }

    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        std::perror("soak: pipe");
        return 2;
    }
    std::vector<std::string> args{s.nrvqa, "--engine=" + s.engine};
    if (s.threads != 0) {
        args.push_back("--threads=" + std::to_string(s.threads));
    }
    for (const std::string& arg : {input, std::to_string(s.w), std::to_string(s.h), std::string("25"),
                                   std::to_string(s.frames)}) {
        args.push_back(arg);
    }
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        if (chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        std::vector<char*> argv2;
        for (std::string& arg : args) {
            argv2.push_back(arg.data());
        }
        argv2.push_back(nullptr);
        execv(argv2[0], argv2.data());
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    signal(SIGPIPE, SIG_IGN);

    std::atomic<int64_t> rowsSoFar{0};
    std::atomic<bool> running{true};
    std::vector<Sample> samples;
    std::thread sampler([&] {
        while (running) {
            const int64_t kib = residentKiB(child);
            if (kib > 0) {
                samples.push_back(
                    {std::chrono::duration<double>(Clock::now() - start).count(), rowsSoFar.load(), kib});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    std::thread writer([&] {
        std::vector<uint8_t> mine(frameBytes);
        if (s.via == "pipe") {
            for (int64_t f = 0; f < s.frames; ++f) {
                generate(f, s, mine);
                if (!writeAll(toChild[1], mine.data(), frameBytes)) {
                    break;
                }
            }
        }
        close(toChild[1]);
    });

    RowCheck console;
    std::FILE* out = fdopen(fromChild[0], "r");
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, out) > 0) {
        console.line(line);
        rowsSoFar = console.rows;
    }
    std::fclose(out);
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    running = false;
    sampler.join();
    writer.join();

    RowCheck results;
    std::FILE* file = std::fopen((dir / "metricsResultsCSV.txt").c_str(), "r");
    while (file != nullptr && getline(&line, &capacity, file) > 0) {
        results.line(line);
    }
    if (file != nullptr) {
        std::fclose(file);
    }
    std::free(line);

    std::printf("soak: %" PRId64 " frames of %u x %u through a %s, %s engine, %s threads\n", s.frames, s.w, s.h,
                s.via.c_str(), s.engine.c_str(), s.threads == 0 ? "default" : std::to_string(s.threads).c_str());
    std::printf("exit status: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
    std::printf("time: %.1f s, %.0f frames/s\n", seconds, static_cast<double>(console.rows) / seconds);
    const auto report = [&](const char* name, const RowCheck& check) {
        std::printf("%-13s %" PRId64 " rows, %" PRId64 " out of order", name, check.rows, check.outOfOrder);
        if (check.firstWrong >= 0) {
            std::printf(" (the first at row %" PRId64 ")", check.firstWrong);
        }
        std::printf("%s\n", check.rows == s.frames && check.outOfOrder == 0 ? ": none lost" : ": ROWS LOST");
    };
    report("console:", console);
    report("results file:", results);

    // Memory once the pipeline is full (a tenth of the run), against its later course.
    bool flat = false;
    const int64_t warm = s.frames / 10;
    std::vector<Sample> after;
    for (const Sample& sample : samples) {
        if (sample.rows >= warm) {
            after.push_back(sample);
        }
    }
    if (after.size() >= 2) {
        const auto [low, high] = std::minmax_element(after.begin(), after.end(),
                                                     [](const Sample& a, const Sample& b) { return a.kib < b.kib; });
        // The typical size early and late in the run: the medians of its first and last thirds.
        const auto median = [](std::vector<int64_t> values) {
            std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(values.size() / 2), values.end());
            return values[values.size() / 2];
        };
        const size_t third = std::max<size_t>(1, after.size() / 3);
        std::vector<int64_t> first, last;
        for (size_t i = 0; i < third; ++i) {
            first.push_back(after[i].kib);
            last.push_back(after[after.size() - 1 - i].kib);
        }
        const int64_t early = median(first);
        const int64_t late = median(last);
        // Least-squares slope of the resident size over the rows analysed.
        double mr = 0, mk = 0;
        for (const Sample& a : after) {
            mr += static_cast<double>(a.rows);
            mk += static_cast<double>(a.kib);
        }
        mr /= static_cast<double>(after.size());
        mk /= static_cast<double>(after.size());
        double cov = 0, var = 0;
        for (const Sample& a : after) {
            cov += (static_cast<double>(a.rows) - mr) * (static_cast<double>(a.kib) - mk);
            var += (static_cast<double>(a.rows) - mr) * (static_cast<double>(a.rows) - mr);
        }
        const double slope = var > 0 ? cov / var * 100000.0 : 0.0;
        std::printf("resident memory (KiB), %zu samples every 0.25 s, %zu after the first tenth:\n", samples.size(),
                    after.size());
        std::printf("  highest over the run       %" PRId64 "\n",
                    std::max_element(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) {
                        return a.kib < b.kib;
                    })->kib);
        std::printf("  lowest / highest after     %" PRId64 " / %" PRId64 "\n", low->kib, high->kib);
        std::printf("  median, first / last third %" PRId64 " / %" PRId64 " (%+" PRId64 ")\n", early, late, late - early);
        std::printf("  trend                      %+.1f KiB per 100,000 frames\n", slope);
        // Flat: neither the late median nor the trend over the whole run adds more than 1 MiB or
        // 3 %, whichever is more; the band between lowest and highest is the allocator's churn.
        const double bound = std::max(1024.0, 0.03 * static_cast<double>(early));
        flat = static_cast<double>(late - early) < bound && slope * static_cast<double>(s.frames) / 100000.0 < bound;
        std::printf("memory: %s\n", flat ? "flat" : "GROWS");
    } else {
        std::printf("memory: too few samples to judge (the run was too short)\n");
    }

    if (!s.keep) {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    } else {
        std::printf("scratch directory kept: %s\n", dir.c_str());
    }
    const bool whole = console.rows == s.frames && console.outOfOrder == 0 && results.rows == s.frames &&
                       results.outOfOrder == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return whole && flat ? 0 : 1;
}
