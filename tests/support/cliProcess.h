// Running the built analyzer as a child the test sets up itself: limits, signal dispositions,
// standard streams on devices, pipes or pseudo-terminals.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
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

// What each thread of a run that does not end is doing, and its signals: for the failure message.
inline std::string threadStates(pid_t child) {
    const std::filesystem::path process = "/proc/" + std::to_string(child);
    std::string states;
    for (const std::string& line : splitLines(readWholeFile((process / "status").string()))) {
        if (line.rfind("Sig", 0) == 0 || line.rfind("ShdPnd", 0) == 0 || line.rfind("Threads", 0) == 0) {
            states += line + "\n";
        }
    }
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(process / "task", error)) {
        states += task.path().filename().string() + ": " + readWholeFile((task.path() / "wchan").string()) + " | " +
                  readWholeFile((task.path() / "stat").string());
    }
    return states;
}

// Waits for the child at most `seconds`; kills it when it is still running then.
inline int waitWithin(pid_t child, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1 - WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the run did not end within " << seconds << " s\n" << threadStates(child);
    kill(child, SIGKILL);
    waitStatus(child);
    return -1000;
}

// The value of a field of /proc/PID/status ("SigCgt", "Threads", ...), or "" when absent.
inline std::string statusField(const std::string& status, const std::string& name) {
    for (const std::string& line : splitLines(status)) {
        if (line.rfind(name + ":", 0) == 0) {
            const size_t value = line.find_first_not_of(" \t", name.size() + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
    }
    return "";
}

// Waits until the run takes SIGINT and SIGTERM itself: its handler is installed (SigCgt), both
// signals are blocked in its main thread (SigBlk) and its watcher thread is running. A signal
// sent sooner, before the run has set anything up, ends it by the signal's default action, as it
// would any program. Returns what the run's status showed then, for the failure messages, or ""
// when it did not get there within 30 s.
inline std::string takesStopSignals(pid_t child) {
    const uint64_t stops = (uint64_t{1} << (SIGINT - 1)) | (uint64_t{1} << (SIGTERM - 1));
    const std::string path = "/proc/" + std::to_string(child) + "/status";
    for (int i = 0; i < 3000; ++i) {
        const std::string status = readWholeFile(path);
        const auto mask = [&](const char* name) { return std::strtoull(statusField(status, name).c_str(), nullptr, 16); };
        if (statusField(status, "Name") == "nrvqa" && (mask("SigCgt") & stops) == stops &&
            (mask("SigBlk") & stops) == stops && std::atoi(statusField(status, "Threads").c_str()) >= 2) {
            return threadStates(child);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}
