#include "python/analysisThread.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace py = pybind11;

namespace nrvqa::python {

namespace {

// The thread that runs the main thread's analyses, one at a time: started on first use with the
// engines' stack size, whatever the process's stack limit, and kept, so that a call costs no
// thread start (and oneTBB meets the same outside thread every time). Never destroyed: it may
// still wait for work while the interpreter exits. A child made by fork has no such thread and
// starts its own.
class AnalysisThread {
public:
    static AnalysisThread& get() {
        static const bool registered = pthread_atfork(nullptr, nullptr, [] { running = nullptr; }) == 0;
        (void)registered;
        if (running == nullptr) {
            running = new AnalysisThread();
        }
        return *running;
    }

    // Hands `job` to the thread; the job itself tells when it is done.
    void start(std::function<void()> job) {
        const std::lock_guard<std::mutex> guard(lock_);
        job_ = std::move(job);
        wake_.notify_one();
    }

private:
    AnalysisThread() {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, size_t{8} << 20);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const bool started = pthread_create(&thread, &attributes, &AnalysisThread::loop, this) == 0;
        pthread_attr_destroy(&attributes);
        if (!started) {
            throw std::runtime_error("cannot start the analysis thread");
        }
    }

    static void* loop(void* self) {
        AnalysisThread& me = *static_cast<AnalysisThread*>(self);
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> waiting(me.lock_);
                me.wake_.wait(waiting, [&] { return static_cast<bool>(me.job_); });
                job = std::move(me.job_);
                me.job_ = nullptr;
            }
            job();
        }
        return nullptr;
    }

    static inline AnalysisThread* running = nullptr;
    std::mutex lock_;
    std::condition_variable wake_;
    std::function<void()> job_;
};

bool onMainThread() {
    const py::module_ threading = py::module_::import("threading");
    return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

}  // namespace

nrvqa::AnalysisResult withoutTheGil(std::atomic<bool>& cancelled, const std::function<nrvqa::AnalysisResult()>& analysis) {
    if (!onMainThread()) {
        py::gil_scoped_release released;
        return analysis();
    }
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    nrvqa::AnalysisResult result;
    std::exception_ptr failure;
    bool interrupted = false;
    AnalysisThread::get().start([&] {
        try {
            result = analysis();
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard<std::mutex> guard(lock);
        done = true;
        finished.notify_all();
    });
    while (true) {
        {
            py::gil_scoped_release released;
            std::unique_lock<std::mutex> waiting(lock);
            if (finished.wait_for(waiting, std::chrono::milliseconds(100), [&] { return done; })) {
                break;
            }
        }
        if (!interrupted && PyErr_CheckSignals() != 0) {
            interrupted = true;  // the handler's exception is set; raised once the run has stopped
            cancelled = true;
        }
    }
    if (interrupted) {
        throw py::error_already_set();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return result;
}

}  // namespace nrvqa::python
