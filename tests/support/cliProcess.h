// Running the built analyzer as a child the test sets up itself: limits, signal dispositions,
// standard streams on devices, pipes or pseudo-terminals.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "runAnalyzer.h"

// A test started with a standard stream closed (by hand, not through CTest) would get that
// descriptor from pipe() and lose it to the child's set-up below: /dev/null takes each closed one.
inline const bool standardStreamsTaken = [] {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
    return true;
}();

// argv for execv, pointing into `args`.
inline std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// Starts nrvqa in `dir` with standard input on /dev/null and standard output and error on the
// files `outPath` and `errPath`; `setUp` runs in the child just before exec, to change any of
// that. Returns the child's pid.
inline pid_t startNrvqa(const std::string& dir, const std::vector<std::string>& args, const std::string& outPath,
                        const std::string& errPath, const std::function<void()>& setUp = {}) {
    const std::vector<char*> argv = argvOf(NRVQA_BINARY, args);
    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int fd : {in, out, err}) {
            close(fd);
        }
        if (setUp) {
            setUp();
        }
        execv(NRVQA_BINARY, argv.data());
        _exit(127);
    }
    return child;
}

// The exit status of a child that exited, or -1 - the signal that ended it.
inline int waitStatus(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1 - WTERMSIG(status);
}

// Runs nrvqa to its end, set up as startNrvqa does.
inline RunResult runNrvqaWith(const ScratchDir& dir, const std::vector<std::string>& args,
                              const std::function<void()>& setUp) {
    ScratchDir capture;
    const pid_t child = startNrvqa(dir.path.string(), args, capture.file("stdout"), capture.file("stderr"), setUp);
    RunResult result;
    result.status = waitStatus(child);
    result.out = readWholeFile(capture.file("stdout"));
    result.err = readWholeFile(capture.file("stderr"));
    return result;
}

// Whether every line of `text` is whole (the text ends with a line end) and has `fields` fields
// separated by `separator`: what a cut output must still be.
inline bool wholeRows(const std::string& text, size_t fields, const std::string& separator) {
    if (!text.empty() && text.back() != '\n') {
        return false;
    }
    for (const std::string& line : splitLines(text)) {
        size_t count = 1;
        for (size_t at = line.find(separator); at != std::string::npos; at = line.find(separator, at + 1)) {
            ++count;
        }
        if (count != fields) {
            return false;
        }
    }
    return true;
}

// A raw 4:2:0 clip of `frames` black frames of w x h that takes no room: a sparse file.
inline void writeSparseClip(const std::string& path, uint64_t w, uint64_t h, uint64_t frames) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        if (ftruncate(fd, static_cast<off_t>(w * h * 3 / 2 * frames)) != 0) {
            std::perror("ftruncate");
        }
        close(fd);
    }
}
