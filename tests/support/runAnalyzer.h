// Helpers for tests that run the built analyzer on clips they write themselves.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// The sanitizer this suite and the programs it runs were built with, or "" for none. Address and
// thread sanitizers reserve terabytes of shadow memory at fixed places when a program starts: a
// limit on the address space, or the memory layout a huge stack limit gives, stops them there.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::string_view sanitizer = "ThreadSanitizer";
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr std::string_view sanitizer = "AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr std::string_view sanitizer = "ThreadSanitizer";
#elif __has_feature(address_sanitizer)
inline constexpr std::string_view sanitizer = "AddressSanitizer";
#else
inline constexpr std::string_view sanitizer = "";
#endif
#else
inline constexpr std::string_view sanitizer = "";
#endif

struct RunResult {
    int status;       // exit status, 0..255, or -1 when the process did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

// A fresh directory under the system's temporary directory, removed with the object.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "nrvqa-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return (path / name).string(); }
};

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `program` with `args` in the working directory `dir` and collects its outputs. A non-zero
// `addressSpaceLimit` (bytes) caps the child's address space, to make its allocations fail.
inline RunResult runProgram(const std::string& program, const std::string& dir,
                            const std::vector<std::string>& args, uint64_t addressSpaceLimit = 0) {
    ScratchDir capture;
    const std::string outPath = capture.file("stdout");
    const std::string errPath = capture.file("stderr");
    const pid_t child = fork();
    if (child == 0) {
        const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int nullFd = open("/dev/null", O_RDONLY);
        if (outFd < 0 || errFd < 0 || nullFd < 0 || chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        if (addressSpaceLimit != 0) {
            const rlimit limit{addressSpaceLimit, addressSpaceLimit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(126);
            }
        }
        dup2(nullFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    RunResult result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = readWholeFile(outPath);
    result.err = readWholeFile(errPath);
    return result;
}

inline RunResult runNrvqa(const ScratchDir& dir, const std::vector<std::string>& args,
                          uint64_t addressSpaceLimit = 0) {
    return runProgram(NRVQA_BINARY, dir.path.string(), args, addressSpaceLimit);
}

// Writes frames of W x H luma bytes each, followed by neutral chroma planes, as one raw
// YUV 4:2:0 file.
inline void writeYuv(const std::string& path, uint64_t width, uint64_t height,
                     const std::vector<std::vector<uint8_t>>& lumaFrames) {
    std::ofstream out(path, std::ios::binary);
    const std::string chroma((width * height * 3) / 2 - width * height, static_cast<char>(128));
    for (const std::vector<uint8_t>& luma : lumaFrames) {
        out.write(reinterpret_cast<const char*>(luma.data()), static_cast<std::streamsize>(luma.size()));
        out.write(chroma.data(), static_cast<std::streamsize>(chroma.size()));
    }
}

// Splits text into lines, without their line ends.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The table rows of the console output: the lines that start with a frame number.
std::vector<std::string> consoleRows(const std::string& out) {
    std::vector<std::string> rows;
    for (const std::string& line : splitLines(out)) {
        if (line.size() > 5 && line[0] >= '0' && line[0] <= '9' && line.find(" \t") != std::string::npos) {
            rows.push_back(line);
        }
    }
    return rows;
}

// The fields of one row, split at the space-and-tab separators.
inline std::vector<std::string> rowFields(const std::string& row) {
    std::vector<std::string> fields;
    std::string field;
    for (char c : row) {
        if (c == '\t') {
            if (!field.empty() && field.back() == ' ') {
                field.pop_back();
            }
            if (!field.empty()) {
                fields.push_back(field);
            }
            field.clear();
        } else {
            field.push_back(c);
        }
    }
    if (!field.empty()) {
        fields.push_back(field);
    }
    return fields;
}
