#include "cli/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "engine/engine.h"
#include "sinks/output.h"
#include "sources/bytes.h"

namespace nrvqa {

namespace {

std::atomic<int> receivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);  // also set by the handler

// What each stop signal does: the first asks the engines and the command line to stop (they read
// the flags), a second one ends the process as the signal's default action does. Only
// async-signal-safe calls, for the handler below.
void onStop(int signal) {
    int none = 0;
    if (receivedSignal.compare_exchange_strong(none, signal)) {
        requestStop();
        return;
    }
    std::signal(signal, SIG_DFL);
    sigset_t again;
    sigemptyset(&again);
    sigaddset(&again, signal);
    pthread_sigmask(SIG_UNBLOCK, &again, nullptr);
    raise(signal);
}

// Runs only when the watcher below could not start. Otherwise the stop signals stay blocked in
// every thread and the watcher takes them with sigwait; the handler is still installed then, so
// that no signal is left ignored by whoever started us (an ignored signal is discarded before
// sigwait could take it).
extern "C" void onStopSignal(int signal) { onStop(signal); }

// The one thread that takes the stop signals. A handler would run on whichever thread the
// kernel picks, in the middle of the reference engine's dozen thread starts and ends per frame;
// here the signal is taken where nothing else is going on.
void watchStopSignals(sigset_t stops) {
    int signal = 0;
    while (sigwait(&stops, &signal) == 0) {
        onStop(signal);
    }
}

}  // namespace

void reopenClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor: this one.
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null != fd && null >= 0) {
            dup2(null, fd);
            close(null);
        }
        if (fd == 1) {
            Output::standardOutputWasClosed();
        }
    }
}

void installSignalHandlers() {
    makeStreamReadsWakeable();  // so that a stop ends a read waiting on a pipe
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // A closed terminal or SSH session hangs up: a stop like SIGTERM, unless whoever started us
    // ignores it (nohup), which the run then keeps doing.
    struct sigaction hangUp {};
    const bool hangUpIgnored = sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler == SIG_IGN;
    if (!hangUpIgnored) {
        sigaddset(&stops, SIGHUP);
    }
    // Blocked before any thread starts, so that every thread started later inherits the mask and
    // only the watcher takes the two signals.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    if (!hangUpIgnored) {
        sigaction(SIGHUP, &stop, nullptr);
    }
    try {
        std::thread(watchStopSignals, stops).detach();
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);  // the handler takes them
    }

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

int stopSignal() { return receivedSignal.load(); }

const char* stopSignalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "SIGINT";
    }
}

}  // namespace nrvqa
