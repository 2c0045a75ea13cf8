// _nrvqa: the binding under the pure-Python package nrvqa. It analyses a file, a 3-D array of
// luma planes or an iterable of 2-D planes with the GIL released, and hands the rows back as two
// NumPy arrays (frame numbers, and the other columns as doubles); nrvqa.analysis makes them a
// DataFrame.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "nrvqa/nrvqa.h"

namespace py = pybind11;

namespace {

constexpr size_t valueColumns = nrvqa::metricCount + 1;  // time_s and the metrics

// Collects the rows; runs without the GIL. Once cancelled, it stops the run at the next row.
class Collector final : public nrvqa::RowReceiver {
public:
    bool row(const nrvqa::FrameRow& row) override {
        if (cancelled.load(std::memory_order_relaxed)) {
            return false;
        }
        frames.push_back(row.frame);
        values.push_back(row.timeSeconds);
        values.insert(values.end(), row.values.begin(), row.values.end());
        return true;
    }

    void event(const nrvqa::EventRecord& event) override { events.push_back(event); }

    std::vector<int64_t> frames;
    std::vector<double> values;
    std::vector<nrvqa::EventRecord> events;
    std::atomic<bool> cancelled{false};
};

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

// Runs `analysis` without the GIL. Python takes signals only on its main thread, between
// bytecodes: called there, the analysis runs on a thread of its own while this one looks for
// signals every 100 ms, so that Ctrl-C stops the run after the row in progress and raises
// KeyboardInterrupt here, as in any Python loop. Called on another thread, it runs in place.
template <class Analysis>
nrvqa::AnalysisResult withoutTheGil(Collector& rows, Analysis analysis) {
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
            rows.cancelled = true;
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

// Events as dictionaries with the names of the JSON Lines' event objects.
py::list eventList(const std::vector<nrvqa::EventRecord>& events) {
    py::list list;
    for (const nrvqa::EventRecord& e : events) {
        py::dict event;
        event["kind"] = e.kind;
        event["start_frame"] = e.startFrame;
        event["end_frame"] = e.endFrame;
        event["start_s"] = e.startSeconds;
        event["end_s"] = e.endSeconds;
        event["severity"] = e.severity;
        event["peak"] = e.peak;
        list.append(event);
    }
    return list;
}

py::dict infoDict(const nrvqa::InputInfo& input) {
    py::dict info;
    info["name"] = input.name;
    info["format"] = input.format;
    info["codec"] = input.codec;
    info["width"] = input.width;
    info["height"] = input.height;
    info["fps"] = input.fps ? py::cast(*input.fps) : py::none();
    info["frame_count"] = input.frameCount ? py::cast(*input.frameCount) : py::none();
    return info;
}

py::object optionalFrame(const std::optional<int64_t>& frame) { return frame ? py::cast(*frame) : py::none(); }

// (frames, values, result): frames an int64 array of n, values a float64 array of n x 16,
// result a dict of the run's outcome.
py::tuple finish(Collector&& rows, const nrvqa::AnalysisResult& result, bool events) {
    auto* frames = new std::vector<int64_t>(std::move(rows.frames));
    auto* values = new std::vector<double>(std::move(rows.values));
    const auto n = static_cast<py::ssize_t>(frames->size());
    py::capsule ownsFrames(frames, [](void* p) { delete static_cast<std::vector<int64_t>*>(p); });
    py::capsule ownsValues(values, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    py::array_t<int64_t> frameArray({n}, {static_cast<py::ssize_t>(sizeof(int64_t))}, frames->data(), ownsFrames);
    py::array_t<double> valueArray({n, static_cast<py::ssize_t>(valueColumns)},
                                   {static_cast<py::ssize_t>(valueColumns * sizeof(double)),
                                    static_cast<py::ssize_t>(sizeof(double))},
                                   values->data(), ownsValues);
    py::dict outcome;
    outcome["status"] = nrvqa::statusName(result.status);
    outcome["analysed"] = result.analysed;
    outcome["message"] = result.message;
    outcome["input"] = infoDict(result.input);
    outcome["fps"] = result.fps;
    outcome["first_noise_frame"] = optionalFrame(result.firstNoiseFrame);
    outcome["first_slice_frame"] = optionalFrame(result.firstSliceFrame);
    outcome["events"] = events ? py::object(eventList(rows.events)) : py::none();
    return py::make_tuple(frameArray, valueArray, outcome);
}

nrvqa::AnalysisOptions options(std::optional<double> fps, int64_t start, std::optional<int64_t> frames, unsigned threads,
                               const std::string& engine, const std::string& cpu, bool continuation, bool events,
                               const std::string& profile) {
    nrvqa::AnalysisOptions o;
    o.fps = fps;
    o.start = start;
    o.frames = frames;
    o.threads = threads;
    if (engine == "reference") {
        o.referenceEngine = true;
    } else if (engine != "fast") {
        throw py::value_error("engine must be \"fast\" or \"reference\", not \"" + engine + "\"");
    }
    o.cpu = cpu;
    o.continuation = continuation;
    o.events = events;
    o.profile = profile;
    return o;
}

void checkSize(uint64_t width, uint64_t height) {
    if (const auto problem = nrvqa::frameSizeProblem(width, height)) {
        throw py::value_error(*problem);
    }
}

void checkLuma(const py::array& array, const char* what) {
    if (array.dtype().kind() != 'u' || array.itemsize() != 1) {
        throw py::type_error(std::string(what) + " must hold uint8 luma values, not " +
                             py::str(array.dtype()).cast<std::string>());
    }
}

// Copies a plane of h rows of w bytes, rows rowStride bytes apart and pixels pixelStride bytes
// apart, to `luma` with its rows one after another.
void copyPlane(const uint8_t* plane, py::ssize_t h, py::ssize_t w, py::ssize_t rowStride, py::ssize_t pixelStride,
               uint8_t* luma) {
    for (py::ssize_t y = 0; y < h; ++y) {
        const uint8_t* row = plane + y * rowStride;
        if (pixelStride == 1) {
            std::memcpy(luma, row, static_cast<size_t>(w));
        } else {
            for (py::ssize_t x = 0; x < w; ++x) {
                luma[x] = row[x * pixelStride];
            }
        }
        luma += w;
    }
}

// Copies the frames of a 3-D array whose planes are not laid out row after row, one plane at a
// time, honouring every stride. The array stays referenced by the caller for the whole run.
class StridedFeed final : public nrvqa::LumaFeed {
public:
    explicit StridedFeed(const py::array& frames)
        : base_(static_cast<const uint8_t*>(frames.data())),
          count_(frames.shape(0)),
          height_(frames.shape(1)),
          width_(frames.shape(2)),
          frameStride_(frames.strides(0)),
          rowStride_(frames.strides(1)),
          pixelStride_(frames.strides(2)) {}

    bool next(uint8_t* luma) override {
        if (next_ >= count_) {
            return false;
        }
        copyPlane(base_ + next_ * frameStride_, height_, width_, rowStride_, pixelStride_, luma);
        ++next_;
        return true;
    }

private:
    const uint8_t* base_;
    py::ssize_t count_, height_, width_;
    py::ssize_t frameStride_, rowStride_, pixelStride_;
    py::ssize_t next_ = 0;
};

// Pulls the planes of a Python iterator, taking the GIL for each. A plane of the wrong type or
// size, or an exception of the iterator, ends the feed; the error is raised after the run.
class IteratorFeed final : public nrvqa::LumaFeed {
public:
    IteratorFeed(py::object first, py::iterator rest, uint32_t width, uint32_t height)
        : first_(std::move(first)), rest_(std::move(rest)), width_(width), height_(height) {}

    ~IteratorFeed() override {
        py::gil_scoped_acquire gil;
        first_ = py::object();
        rest_ = py::iterator();
    }

    bool next(uint8_t* luma) override {
        py::gil_scoped_acquire gil;
        if (failed_) {
            return false;
        }
        try {
            py::object item;
            if (first_) {
                item = std::move(first_);
                first_ = py::object();
            } else {
                if (rest_ == py::iterator::sentinel()) {
                    return false;
                }
                item = py::reinterpret_borrow<py::object>(*rest_);
                ++rest_;
            }
            const py::array plane = asPlane(item, index_);
            if (static_cast<uint32_t>(plane.shape(0)) != height_ || static_cast<uint32_t>(plane.shape(1)) != width_) {
                throw py::value_error("frame " + std::to_string(index_) + " is " + std::to_string(plane.shape(0)) +
                                      " x " + std::to_string(plane.shape(1)) + " (height x width), frame 0 is " +
                                      std::to_string(height_) + " x " + std::to_string(width_));
            }
            copyPlane(static_cast<const uint8_t*>(plane.data()), plane.shape(0), plane.shape(1), plane.strides(0),
                      plane.strides(1), luma);
            ++index_;
            return true;
        } catch (py::error_already_set& error) {
            error_ = std::move(error);
        } catch (const py::builtin_exception& error) {
            error.set_error();
            error_ = py::error_already_set();
        }
        failed_ = true;
        return false;
    }

    // Raises what ended the feed early, if anything did. With the GIL held.
    void raiseError() {
        if (error_) {
            py::error_already_set error = std::move(*error_);
            error_.reset();
            throw error;
        }
    }

    static py::array asPlane(const py::object& item, int64_t index) {
        py::array plane = py::array::ensure(item);
        if (!plane) {
            throw py::type_error("frame " + std::to_string(index) + " is not an array");
        }
        checkLuma(plane, ("frame " + std::to_string(index)).c_str());
        if (plane.ndim() != 2) {
            throw py::value_error("frame " + std::to_string(index) + " must be a 2-D luma plane (height, width), not " +
                                  std::to_string(plane.ndim()) + "-D");
        }
        return plane;
    }

private:
    py::object first_;
    py::iterator rest_;
    uint32_t width_;
    uint32_t height_;
    int64_t index_ = 0;
    bool failed_ = false;
    std::optional<py::error_already_set> error_;
};

py::tuple analyseArray(const py::array& frames, const nrvqa::AnalysisOptions& o) {
    checkLuma(frames, "frames");
    if (frames.ndim() != 3) {
        throw py::value_error("frames must have the shape (frames, height, width), not " +
                              std::to_string(frames.ndim()) + "-D");
    }
    checkSize(static_cast<uint64_t>(frames.shape(2)), static_cast<uint64_t>(frames.shape(1)));
    const auto height = static_cast<uint32_t>(frames.shape(1));
    const auto width = static_cast<uint32_t>(frames.shape(2));
    Collector rows;
    nrvqa::AnalysisResult result;
    // Planes whose rows follow each other without gaps are read in place, whatever the distance
    // between planes; any other layout is copied plane by plane.
    const bool inPlace = frames.strides(2) == 1 && frames.strides(1) == static_cast<py::ssize_t>(width);
    if (inPlace) {
        const auto* first = static_cast<const uint8_t*>(frames.data());
        const std::ptrdiff_t stride = frames.strides(0);
        result = withoutTheGil(rows, [&] { return nrvqa::analyseFrames(first, stride, frames.shape(0), width, height, o, rows); });
    } else {
        StridedFeed feed(frames);
        result = withoutTheGil(rows, [&] { return nrvqa::analyseFeed(feed, width, height, o, rows); });
    }
    return finish(std::move(rows), result, o.events);
}

py::tuple analyseIterable(const py::iterable& planes, const nrvqa::AnalysisOptions& o) {
    py::iterator it = py::iter(planes);
    if (it == py::iterator::sentinel()) {
        return finish(Collector{}, nrvqa::AnalysisResult{}, o.events);
    }
    py::object first = py::reinterpret_borrow<py::object>(*it);
    ++it;
    const py::array plane = IteratorFeed::asPlane(first, 0);
    checkSize(static_cast<uint64_t>(plane.shape(1)), static_cast<uint64_t>(plane.shape(0)));
    const auto height = static_cast<uint32_t>(plane.shape(0));
    const auto width = static_cast<uint32_t>(plane.shape(1));
    Collector rows;
    nrvqa::AnalysisResult result;
    IteratorFeed feed(first, std::move(it), width, height);
    result = withoutTheGil(rows, [&] { return nrvqa::analyseFeed(feed, width, height, o, rows); });
    feed.raiseError();
    return finish(std::move(rows), result, o.events);
}

nrvqa::FileRequest fileRequest(const std::string& path, std::optional<uint32_t> width, std::optional<uint32_t> height,
                               const std::optional<std::string>& pixelFormat, std::optional<int> stream, bool allowPlaylists) {
    nrvqa::FileRequest file;
    file.path = path;
    file.width = width;
    file.height = height;
    file.pixelFormat = pixelFormat;
    file.stream = stream;
    file.allowPlaylists = allowPlaylists;
    return file;
}

}  // namespace

PYBIND11_MODULE(_nrvqa, m) {
    m.doc() = "The nrvqa analyzer: rows of fifteen impairment values per frame.";
    m.attr("columns") = nrvqa::columnNames();
    m.attr("version") = nrvqa::version();

    m.def(
        "analyse_file",
        [](const std::string& path, std::optional<uint32_t> width, std::optional<uint32_t> height,
           std::optional<double> fps,
           int64_t start, std::optional<int64_t> frames, unsigned threads, const std::string& engine,
           const std::string& cpu, const std::optional<std::string>& pixelFormat, std::optional<int> stream, bool allowPlaylists,
           bool continuation, bool events, const std::string& profile) {
            const nrvqa::AnalysisOptions o =
                options(fps, start, frames, threads, engine, cpu, continuation, events, profile);
            const nrvqa::FileRequest file = fileRequest(path, width, height, pixelFormat, stream, allowPlaylists);
            Collector rows;
            const nrvqa::AnalysisResult result = withoutTheGil(rows, [&] { return nrvqa::analyseFile(file, o, rows); });
            return finish(std::move(rows), result, o.events);
        },
        py::arg("path"), py::arg("width"), py::arg("height"), py::arg("fps"), py::arg("start"), py::arg("frames"),
        py::arg("threads"), py::arg("engine"), py::arg("cpu"), py::arg("pix_fmt"), py::arg("stream"),
        py::arg("allow_playlists"), py::arg("continuation"), py::arg("events"), py::arg("profile"));

    m.def(
        "probe_file",
        [](const std::string& path, std::optional<uint32_t> width, std::optional<uint32_t> height,
           const std::optional<std::string>& pixelFormat, std::optional<int> stream, bool allowPlaylists) {
            const nrvqa::FileRequest file = fileRequest(path, width, height, pixelFormat, stream, allowPlaylists);
            nrvqa::AnalysisResult result;
            {
                py::gil_scoped_release released;
                result = nrvqa::probeFile(file);
            }
            if (result.status != nrvqa::AnalysisResult::Status::complete) {
                throw py::value_error(result.message);
            }
            return infoDict(result.input);
        },
        py::arg("path"), py::arg("width"), py::arg("height"), py::arg("pix_fmt"), py::arg("stream"),
        py::arg("allow_playlists"));

    m.def(
        "analyse_frames",
        [](const py::object& frames, double fps, unsigned threads, const std::string& engine, const std::string& cpu,
           bool events, const std::string& profile) {
            const nrvqa::AnalysisOptions o =
                options(fps, 0, std::nullopt, threads, engine, cpu, false, events, profile);
            if (py::isinstance<py::array>(frames)) {
                return analyseArray(frames.cast<py::array>(), o);
            }
            if (!py::isinstance<py::iterable>(frames)) {
                throw py::type_error("frames must be a (frames, height, width) uint8 array or an iterable of 2-D "
                                     "uint8 arrays, not " +
                                     py::str(py::type::of(frames).attr("__name__")).cast<std::string>());
            }
            return analyseIterable(frames.cast<py::iterable>(), o);
        },
        py::arg("frames"), py::arg("fps"), py::arg("threads"), py::arg("engine"), py::arg("cpu"), py::arg("events"),
        py::arg("profile"));

    m.def(
        "detect_events",
        [](const py::array_t<int64_t, py::array::c_style | py::array::forcecast>& frames,
           const py::array_t<double, py::array::c_style | py::array::forcecast>& values, double fps,
           const std::string& profile) {
            if (values.ndim() != 2 || values.shape(1) != static_cast<py::ssize_t>(valueColumns) ||
                frames.ndim() != 1 || frames.shape(0) != values.shape(0)) {
                throw py::value_error("detect_events takes n frame numbers and n x " + std::to_string(valueColumns) +
                                      " values");
            }
            std::vector<nrvqa::FrameRow> rows(static_cast<size_t>(frames.shape(0)));
            for (size_t i = 0; i < rows.size(); ++i) {
                rows[i].frame = frames.at(i);
                rows[i].timeSeconds = values.at(i, 0);
                for (size_t k = 0; k < nrvqa::metricCount; ++k) {
                    rows[i].values[k] = values.at(i, k + 1);
                }
            }
            std::vector<nrvqa::EventRecord> events;
            std::string error;
            bool found = false;
            {
                py::gil_scoped_release released;
                found = nrvqa::detectEvents(rows, fps, profile, &events, &error);
            }
            if (!found) {
                throw py::value_error(error);
            }
            return eventList(events);
        },
        py::arg("frames"), py::arg("values"), py::arg("fps"), py::arg("profile"));
}
