// _nrvqa: the binding under the pure-Python package nrvqa. It analyses a file, a 3-D array of
// luma planes or an iterable of 2-D planes with the GIL released, and hands the rows back as two
// NumPy arrays (frame numbers, and the other columns as doubles); nrvqa.analysis makes them a
// DataFrame.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nrvqa/nrvqa.h"
#include "python/analysisThread.h"

namespace py = pybind11;

using nrvqa::python::withoutTheGil;

namespace {

// time_s and the metrics: every column after the frame number.
const size_t valueColumns = nrvqa::columnNames().size() - 1;

// Collects the rows; runs without the GIL. Once cancelled, it stops the run at the next row.
class Collector final : public nrvqa::RowReceiver {
public:
    bool row(const nrvqa::FrameRow& row) override {
        // Relaxed order is enough: the flag carries no other data with it, and the rows themselves
        // reach the waiting thread through the mutex in withoutTheGil.
        if (cancelled.load(std::memory_order_relaxed)) {
            return false;
        }
        // The two vectors grow in step: row i has its frame number at frames[i] and its doubles
        // from values[i * valueColumns] on. That holds only while row.values has valueColumns - 1
        // entries; valueArray works out the row count from it.
        frames.push_back(row.frame);
        values.push_back(row.timeSeconds);
        values.insert(values.end(), row.values.begin(), row.values.end());
        return true;
    }

    // Events are kept whatever the options say; finish decides whether they are handed out.
    void event(const nrvqa::EventRecord& event) override { events.push_back(event); }

    std::vector<int64_t> frames;
    std::vector<double> values;
    std::vector<nrvqa::EventRecord> events;
    // Atomic because the main thread sets it in withoutTheGil while the analysis thread reads it
    // in row.
    std::atomic<bool> cancelled{false};
};
// Events as dictionaries with the names of the JSON Lines' event objects.
py::list eventList(const std::vector<nrvqa::EventRecord>& events) {
    // Builds Python objects, so the GIL must be held: this is called only after a run, never from
    // the Collector.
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
    // Every key is set on every call. A value the input doesn't give becomes None, so Python code
    // can read a key without asking first whether it exists.
    py::dict info;
    info["name"] = input.name;
    info["format"] = input.format;
    info["codec"] = input.codec;
    info["width"] = input.width;
    info["height"] = input.height;
    info["fps"] = input.fps ? py::cast(*input.fps) : py::none();
    info["frame_count"] = input.frameCount ? py::cast(*input.frameCount) : py::none();
    info["pixel_format"] = input.pixelFormat;
    // The field order is a plain string, not an optional: here the empty string is what becomes
    // None.
    info["field_order"] = input.fieldOrder.empty() ? py::none() : py::cast(input.fieldOrder);
    info["stated_frames"] = input.statedFrames ? py::cast(*input.statedFrames) : py::none();
    info["stated_duration_s"] = input.statedDurationSeconds ? py::cast(*input.statedDurationSeconds) : py::none();
    info["start_timecode"] = input.startTimecode ? py::cast(*input.startTimecode) : py::none();
    info["timestamps"] = input.timestamps;
    info["bytes"] = input.bytes ? py::cast(*input.bytes) : py::none();
    return info;
}

// What the run found about the input, under plain names in the outcome itself.
void addIntegrity(py::dict& outcome, const nrvqa::AnalysisResult& result) {
    const nrvqa::Integrity& integrity = result.integrity;
    outcome["decoded_frames"] = integrity.decodedFrames;
    // The stated values come from the input's description, the decoded ones from the run. They
    // stand side by side here so that they can be compared.
    outcome["stated_frames"] = result.input.statedFrames ? py::cast(*result.input.statedFrames) : py::none();
    outcome["duration_s"] = integrity.durationSeconds;
    outcome["stated_duration_s"] =
        result.input.statedDurationSeconds ? py::cast(*result.input.statedDurationSeconds) : py::none();
    outcome["missing_frames"] = integrity.missingFrames ? py::cast(*integrity.missingFrames) : py::none();
    outcome["decoder_errors"] = integrity.decoderErrors;
    outcome["damaged_frames"] = integrity.damagedFrames;
    outcome["corrupt_packets"] = integrity.corruptPackets;
    outcome["timestamp_gaps"] = integrity.timestampGaps;
    outcome["gap_s"] = integrity.gapSeconds;
    outcome["timestamp_jumps"] = integrity.timestampJumps;
    outcome["irregular_frames"] = integrity.irregularFrames;
    outcome["truncated"] = integrity.truncated;
    // The text is passed on only with the flag set; otherwise the key is there with None.
    outcome["truncation"] = integrity.truncated ? py::cast(integrity.truncation) : py::none();
    outcome["start_timecode"] = result.input.startTimecode ? py::cast(*result.input.startTimecode) : py::none();
    // The count is passed on as the run reports it, not taken from the length of the list below.
    outcome["problem_count"] = integrity.problemCount;
    py::list problems;
    for (const nrvqa::IntegrityProblem& problem : integrity.problems) {
        py::dict entry;
        entry["kind"] = problem.kind;
        entry["frame"] = problem.frame;
        entry["time_s"] = problem.timeSeconds;
        entry["seconds"] = problem.seconds;
        entry["what"] = problem.what;
        problems.append(entry);
    }
    outcome["problems"] = problems;
}

// The n x (time_s and metrics) table of rows as a NumPy array that owns it.
py::array_t<double> valueArray(std::vector<double>&& taken) {
    // The vector moves to the heap so that it can outlive this call without its numbers being
    // copied. The capsule deletes it when NumPy drops the last reference to the array's memory.
    auto* values = new std::vector<double>(std::move(taken));
    const auto n = static_cast<py::ssize_t>(values->size() / valueColumns);
    py::capsule owns(values, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    // Row-major strides in bytes: one column is 8 bytes on, one row valueColumns * 8. Passing the
    // capsule as the base is what makes pybind11 use the memory in place; without a base it would
    // copy the data.
    return py::array_t<double>({n, static_cast<py::ssize_t>(valueColumns)},
                               {static_cast<py::ssize_t>(valueColumns * sizeof(double)),
                                static_cast<py::ssize_t>(sizeof(double))},
                               values->data(), owns);
}

// (frames, values, result): frames an int64 array of n, values a float64 array of n x (time_s and
// the metrics), result a dict of the run's outcome.
py::tuple finish(Collector&& rows, const nrvqa::AnalysisResult& result, bool events) {
    // The frame numbers are handed over the same way as in valueArray, with a capsule of their
    // own, so either array can outlive the other.
    auto* frames = new std::vector<int64_t>(std::move(rows.frames));
    const auto n = static_cast<py::ssize_t>(frames->size());
    py::capsule ownsFrames(frames, [](void* p) { delete static_cast<std::vector<int64_t>*>(p); });
    py::array_t<int64_t> frameArray({n}, {static_cast<py::ssize_t>(sizeof(int64_t))}, frames->data(), ownsFrames);
    py::array_t<double> values = valueArray(std::move(rows.values));
    py::dict outcome;
    // A run that failed or stopped early is not raised here: its status and message go into the
    // outcome beside the rows gathered so far.
    outcome["status"] = nrvqa::statusName(result.status);
    outcome["analysed"] = result.analysed;
    outcome["message"] = result.message;
    outcome["input"] = infoDict(result.input);
    outcome["fps"] = result.fps;
    addIntegrity(outcome, result);
    // None means that events were not asked for; an empty list means that they were asked for and
    // none were reported.
    outcome["events"] = events ? py::object(eventList(rows.events)) : py::none();
    return py::make_tuple(frameArray, values, outcome);
}

nrvqa::AnalysisOptions options(std::optional<double> fps, int64_t start, std::optional<int64_t> frames, unsigned threads,
                               bool events, const std::string& profile) {
    nrvqa::AnalysisOptions o;
    o.fps = fps;
    o.start = start;
    o.frames = frames;
    o.threads = threads;
    o.events = events;
    o.profile = profile;
    return o;
}

// The engine of a call: the fast one, or the reference one.
bool referenceEngine(const std::string& engine) {
    // Refused before any work starts, so a misspelt name can't quietly run the fast engine.
    if (engine != "fast" && engine != "reference") {
        throw py::value_error("engine must be \"fast\" or \"reference\", not \"" + engine + "\"");
    }
    return engine == "reference";
}

// The kernel target asked for, for every analysis of the process from now on ("": leave it).
void chooseTarget(const std::string& cpu) {
    if (!cpu.empty() && !nrvqa::selectKernelTarget(cpu)) {
        throw py::value_error("unknown kernel target \"" + cpu + "\"");
    }
}

// Takes 64-bit sizes and is called before the callers narrow them to uint32_t. A width of
// 4,294,967,312 is thus checked as it is, not as the 16 that the cast would leave.
void checkSize(uint64_t width, uint64_t height) {
    if (const auto problem = nrvqa::frameSizeProblem(width, height)) {
        throw py::value_error(*problem);
    }
}

void checkLuma(const py::array& array, const char* what) {
    // Kind 'u' with one byte per item is uint8 alone: bool has kind 'b', int8 has kind 'i', and
    // uint16 has two bytes. Nothing is converted or scaled.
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
        // Both strides are signed, since a NumPy view may run backwards: for plane[::-1] the data
        // pointer is at the last row in memory and rowStride is negative.
        const uint8_t* row = plane + y * rowStride;
        if (pixelStride == 1) {
            std::memcpy(luma, row, static_cast<size_t>(w));
        } else {
            for (py::ssize_t x = 0; x < w; ++x) {
                // For one channel of an interleaved height x width x 3 array, pixelStride is 3, so
                // luma[2] comes from row[6].
                luma[x] = row[x * pixelStride];
            }
        }
        // The target moves on by w, not by the source's stride, so the copy has no gaps. `luma`
        // must have room for h * w bytes.
        luma += w;
    }
}

// Copies the frames of a 3-D array whose planes are not laid out row after row, one plane at a
// time, honouring every stride. The array stays referenced by the caller for the whole run.
class StridedFeed final : public nrvqa::LumaFeed {
public:
    // Reads the pointer, shape and strides once, while the GIL is held. After that next() touches
    // no Python object and can run without the GIL.
    explicit StridedFeed(const py::array& frames)
        : base_(static_cast<const uint8_t*>(frames.data())),
          count_(frames.shape(0)),
          height_(frames.shape(1)),
          width_(frames.shape(2)),
          frameStride_(frames.strides(0)),
          rowStride_(frames.strides(1)),
          pixelStride_(frames.strides(2)) {}

    bool next(uint8_t* luma) override {
        // False tells the engine that the frames are used up. An array of no frames ends at the
        // first call.
        if (next_ >= count_) {
            return false;
        }
        copyPlane(base_ + next_ * frameStride_, height_, width_, rowStride_, pixelStride_, luma);
        ++next_;
        return true;
    }

private:
    // Not owned: the memory belongs to the array given to the constructor, which must outlive the
    // feed.
    const uint8_t* base_;
    py::ssize_t count_, height_, width_;
    py::ssize_t frameStride_, rowStride_, pixelStride_;
    py::ssize_t next_ = 0;
};

// Pulls the planes of a Python iterator, taking the GIL for each. A plane of the wrong type or
// size, or an exception of the iterator, ends the feed; the error is raised after the run.
class IteratorFeed final : public nrvqa::LumaFeed {
public:
    // The first plane comes separately because analyseIterable has already pulled it to learn the
    // frame size; an iterator can't be wound back.
    IteratorFeed(py::object first, py::iterator rest, uint32_t width, uint32_t height)
        : first_(std::move(first)), rest_(std::move(rest)), width_(width), height_(height) {}

    ~IteratorFeed() override {
        // Dropping a Python reference needs the GIL. The members are emptied here, in the body,
        // because they are destroyed only after `gil` has gone out of scope; by then they hold
        // nothing to release.
        py::gil_scoped_acquire gil;
        first_ = py::object();
        rest_ = py::iterator();
    }

    bool next(uint8_t* luma) override {
        // The engine calls this from a thread that doesn't hold the GIL. It is held for the whole
        // call, the copy included, and given back on return, so that other Python threads can run
        // between frames.
        py::gil_scoped_acquire gil;
        // After a failure the iterator is not touched again, however often the engine asks.
        if (failed_) {
            return false;
        }
        // Python errors are caught here rather than thrown through the engine's code. They are
        // stored, the feed ends as if the planes were used up, and raiseError brings them back
        // later.
        try {
            py::object item;
            // Taken once: the first call delivers the plane already pulled and empties first_, and
            // later calls go to the iterator.
            if (first_) {
                item = std::move(first_);
                first_ = py::object();
            } else {
                if (rest_ == py::iterator::sentinel()) {
                    return false;
                }
                // The feed needs a reference of its own, because the ++ below replaces the item
                // that the iterator holds.
                item = py::reinterpret_borrow<py::object>(*rest_);
                ++rest_;
            }
            const py::array plane = asPlane(item, index_);
            // The engine was started with the size of frame 0, and `luma` is filled for that size.
            // A larger plane would be written past its end, so the check must come before the
            // copy.
            if (static_cast<uint32_t>(plane.shape(0)) != height_ || static_cast<uint32_t>(plane.shape(1)) != width_) {
                throw py::value_error("frame " + std::to_string(index_) + " is " + std::to_string(plane.shape(0)) +
                                      " x " + std::to_string(plane.shape(1)) + " (height x width), frame 0 is " +
                                      std::to_string(height_) + " x " + std::to_string(width_));
            }
            copyPlane(static_cast<const uint8_t*>(plane.data()), plane.shape(0), plane.shape(1), plane.strides(0),
                      plane.strides(1), luma);
            // Counted only after a successful copy, so that an error message names the plane that
            // failed.
            ++index_;
            return true;
        } catch (py::error_already_set& error) {
            error_ = std::move(error);
        } catch (const py::builtin_exception& error) {
            // The type_error and value_error thrown above are C++ exceptions only. set_error makes
            // one the pending Python error, and the error_already_set built next fetches and
            // clears it, so both kinds are stored alike and none stays pending on this thread.
            error.set_error();
            error_ = py::error_already_set();
        }
        // Reached only from the two handlers; a delivered plane and a normal end have both
        // returned by now.
        failed_ = true;
        return false;
    }

    // Raises what ended the feed early, if anything did. With the GIL held.
    void raiseError() {
        if (error_) {
            // Moved out and reset before the throw, so a second call raises nothing.
            py::error_already_set error = std::move(*error_);
            error_.reset();
            throw error;
        }
    }

    // Static, so that analyseIterable can check the first plane the same way before a feed exists.
    static py::array asPlane(const py::object& item, int64_t index) {
        // ensure converts what it can and gives an empty array, with the Python error cleared,
        // when it can't. A nested list of integers does become an array, but of a wider type, so
        // checkLuma refuses it.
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

// Which door of the library a call takes: the fast engine's or the reference engine's.
struct Door {
    bool reference = false;

    // Each method passes the same arguments to either engine, so the callers pick one once, when
    // they make the Door, and need not ask again.
    nrvqa::AnalysisResult file(const nrvqa::FileRequest& file, const nrvqa::AnalysisOptions& o,
                               nrvqa::RowReceiver& rows) const {
        return reference ? nrvqa::reference::analyzeFile(file, o, rows) : nrvqa::analyzeFile(file, o, rows);
    }
    nrvqa::AnalysisResult frames(const uint8_t* first, std::ptrdiff_t stride, int64_t count, uint32_t width,
                                 uint32_t height, const nrvqa::AnalysisOptions& o, nrvqa::RowReceiver& rows) const {
        return reference ? nrvqa::reference::analyzeFrames(first, stride, count, width, height, o, rows)
                         : nrvqa::analyzeFrames(first, stride, count, width, height, o, rows);
    }
    nrvqa::AnalysisResult feed(nrvqa::LumaFeed& feed, uint32_t width, uint32_t height, const nrvqa::AnalysisOptions& o,
                               nrvqa::RowReceiver& rows) const {
        return reference ? nrvqa::reference::analyzeFeed(feed, width, height, o, rows)
                         : nrvqa::analyzeFeed(feed, width, height, o, rows);
    }
};

// One 2-D plane (height, width) as a (1, height, width) view of the same memory.
py::array asOneFrame(const py::array& plane) {
    // Naming the plane as the base shares its memory and keeps it alive. With 1080 contiguous rows
    // of 1920 pixels the strides are 2,073,600, 1920 and 1; the first is never stepped over, as
    // there is one frame.
    return py::array(plane.dtype(), {py::ssize_t{1}, plane.shape(0), plane.shape(1)},
                     {plane.shape(0) * plane.strides(0), plane.strides(0), plane.strides(1)}, plane.data(), plane);
}

py::tuple analyseArray(const py::array& given, const nrvqa::AnalysisOptions& o, const Door& door) {
    checkLuma(given, "frames");
    // The number of dimensions must be known before the shape is read; from `frames` on, the array
    // is 3-D, with height on axis 1 and width on axis 2.
    if (given.ndim() != 3 && given.ndim() != 2) {
        throw py::value_error("frames must have the shape (frames, height, width), or (height, width) for one "
                              "frame, not " +
                              std::to_string(given.ndim()) + "-D");
    }
    const py::array frames = given.ndim() == 2 ? asOneFrame(given) : given;
    checkSize(static_cast<uint64_t>(frames.shape(2)), static_cast<uint64_t>(frames.shape(1)));
    const auto height = static_cast<uint32_t>(frames.shape(1));
    const auto width = static_cast<uint32_t>(frames.shape(2));
    Collector rows;
    nrvqa::AnalysisResult result;
    // Planes whose rows follow each other without gaps are read in place, whatever the distance
    // between planes; any other layout is copied plane by plane.
    const bool inPlace = frames.strides(2) == 1 && frames.strides(1) == static_cast<py::ssize_t>(width);
    // With 1920 x 1080 contiguous frames, frames[::2] is still read in place, 4,147,200 bytes from
    // plane to plane. frames[:, :, :960] is copied: its rows are 960 long but 1920 apart.
    if (inPlace) {
        const auto* first = static_cast<const uint8_t*>(frames.data());
        const std::ptrdiff_t stride = frames.strides(0);
        const int64_t count = frames.shape(0);
        // Capturing by reference works because withoutTheGil returns or throws only after the
        // analysis has ended, so the locals outlive it. `frames` keeps the memory behind `first`
        // alive meanwhile.
        result = withoutTheGil(rows.cancelled, [&] { return door.frames(first, stride, count, width, height, o, rows); });
    } else {
        StridedFeed feed(frames);
        result = withoutTheGil(rows.cancelled, [&] { return door.feed(feed, width, height, o, rows); });
    }
    return finish(std::move(rows), result, o.events);
}

py::tuple analyseIterable(const py::iterable& planes, const nrvqa::AnalysisOptions& o, const Door& door) {
    py::iterator it = py::iter(planes);
    // Without a first plane there is no frame size to start an engine with. The caller gets empty
    // arrays and a default outcome instead of an error.
    if (it == py::iterator::sentinel()) {
        return finish(Collector{}, nrvqa::AnalysisResult{}, o.events);
    }
    // An own reference, taken before ++ makes the iterator let go of the item.
    py::object first = py::reinterpret_borrow<py::object>(*it);
    ++it;
    // Errors in the first plane are raised right here, as the GIL is held and no run has begun.
    // Its size becomes the size that each later plane must have.
    const py::array plane = IteratorFeed::asPlane(first, 0);
    checkSize(static_cast<uint64_t>(plane.shape(1)), static_cast<uint64_t>(plane.shape(0)));
    const auto height = static_cast<uint32_t>(plane.shape(0));
    const auto width = static_cast<uint32_t>(plane.shape(1));
    Collector rows;
    nrvqa::AnalysisResult result;
    IteratorFeed feed(first, std::move(it), width, height);
    result = withoutTheGil(rows.cancelled, [&] { return door.feed(feed, width, height, o, rows); });
    // To the engine a failed feed looks like a normal end, so the error must be asked for here,
    // with the GIL held again. The throw skips finish: rows analysed before the bad plane are
    // dropped.
    feed.raiseError();
    return finish(std::move(rows), result, o.events);
}

// Copies without checking; an option left out stays empty for the library to deal with.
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

// The rows of the binding's arrays (n frame numbers, n x (time_s and the metrics) values).
std::vector<nrvqa::FrameRow> rowsOf(const py::array_t<int64_t, py::array::c_style | py::array::forcecast>& frames,
                                    const py::array_t<double, py::array::c_style | py::array::forcecast>& values,
                                    const char* what) {
    // The dimensions are tested before the shapes they guard: `||` stops at the first true part,
    // so shape(1) is not read from a 1-D array.
    if (values.ndim() != 2 || values.shape(1) != static_cast<py::ssize_t>(valueColumns) || frames.ndim() != 1 ||
        frames.shape(0) != values.shape(0)) {
        throw py::value_error(std::string(what) + " takes n frame numbers and n x " + std::to_string(valueColumns) +
                              " values");
    }
    std::vector<nrvqa::FrameRow> rows(static_cast<size_t>(frames.shape(0)));
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].frame = frames.at(i);
        rows[i].timeSeconds = values.at(i, 0);
        // Column 0 is the time, so the metrics number one less than the columns, and metric k is
        // in column k + 1. This is the layout that Collector and valueArray produce.
        rows[i].values.resize(valueColumns - 1);
        for (size_t k = 0; k + 1 < valueColumns; ++k) {
            rows[i].values[k] = values.at(i, k + 1);
        }
    }
    return rows;
}

// None stands for a range without a fixed end.
py::object optionalFrame(const std::optional<int64_t>& frame) { return frame ? py::cast(*frame) : py::none(); }

}  // namespace

// No argument below has a default, so the Python caller must pass each one, with None for an
// optional that is left out.
PYBIND11_MODULE(_nrvqa, m) {
    m.doc() = "The nrvqa analyzer: rows of impairment values per frame.";
    m.attr("columns") = nrvqa::columnNames();
    py::list flags;
    for (size_t i = 0; i + 1 < valueColumns; ++i) {
        if (nrvqa::isFlagMetric(i)) {
            // Metric i has its name at i + 2, after the frame number and time_s.
            flags.append(nrvqa::columnNames()[i + 2]);
        }
    }
    m.attr("flag_columns") = py::tuple(flags);
    m.attr("version") = nrvqa::version();

    m.def(
        "analyse_file",
        [](const std::string& path, std::optional<uint32_t> width, std::optional<uint32_t> height,
           std::optional<double> fps, int64_t start, std::optional<int64_t> frames, unsigned threads,
           const std::string& engine, const std::string& cpu, const std::optional<std::string>& pixelFormat,
           std::optional<int> stream, bool allowPlaylists, bool events, const std::string& profile) {
            // The engine's name and the kernel target are settled first, so a wrong one raises
            // ValueError before the file is opened.
            const Door door{referenceEngine(engine)};
            chooseTarget(cpu);
            const nrvqa::AnalysisOptions o = options(fps, start, frames, threads, events, profile);
            const nrvqa::FileRequest file = fileRequest(path, width, height, pixelFormat, stream, allowPlaylists);
            Collector rows;
            const nrvqa::AnalysisResult result =
                withoutTheGil(rows.cancelled, [&] { return door.file(file, o, rows); });
            // A file that can't be analysed raises nothing here; the caller has to read the
            // outcome's status. probe_file, by contrast, raises.
            return finish(std::move(rows), result, o.events);
        },
        py::arg("path"), py::arg("width"), py::arg("height"), py::arg("fps"), py::arg("start"), py::arg("frames"),
        py::arg("threads"), py::arg("engine"), py::arg("cpu"), py::arg("pix_fmt"), py::arg("stream"),
        py::arg("allow_playlists"), py::arg("events"), py::arg("profile"));

    m.def(
        "probe_file",
        [](const std::string& path, std::optional<uint32_t> width, std::optional<uint32_t> height,
           const std::optional<std::string>& pixelFormat, std::optional<int> stream, bool allowPlaylists) {
            const nrvqa::FileRequest file = fileRequest(path, width, height, pixelFormat, stream, allowPlaylists);
            nrvqa::AnalysisResult result;
            {
                // The inner block ends before the status is looked at, so the GIL is back when the
                // exception or the dictionary is made. The probe runs on the calling thread,
                // without the signal checks of withoutTheGil.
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
            const Door door{referenceEngine(engine)};
            chooseTarget(cpu);
            // Starts at 0 with no frame limit: the caller chooses frames by slicing the array or
            // by what the iterable yields.
            const nrvqa::AnalysisOptions o = options(fps, 0, std::nullopt, threads, events, profile);
            // Arrays are tested first because a NumPy array is iterable too: a 3-D one would be
            // pulled plane by plane under the GIL, and a 2-D one would come apart into 1-D rows.
            if (py::isinstance<py::array>(frames)) {
                return analyseArray(frames.cast<py::array>(), o, door);
            }
            if (!py::isinstance<py::iterable>(frames)) {
                throw py::type_error("frames must be a (frames, height, width) uint8 array, one (height, width) "
                                     "plane, or an iterable of 2-D uint8 arrays, not " +
                                     py::str(py::type::of(frames).attr("__name__")).cast<std::string>());
            }
            return analyseIterable(frames.cast<py::iterable>(), o, door);
        },
        py::arg("frames"), py::arg("fps"), py::arg("threads"), py::arg("engine"), py::arg("cpu"), py::arg("events"),
        py::arg("profile"));

    m.def(
        "detect_events",
        [](const py::array_t<int64_t, py::array::c_style | py::array::forcecast>& frames,
           const py::array_t<double, py::array::c_style | py::array::forcecast>& values, double fps,
           const std::string& profile) {
            // The rows are copied out of the arrays while the GIL is held, so detectEvents works
            // on C++ data alone.
            const std::vector<nrvqa::FrameRow> rows = rowsOf(frames, values, "detect_events");
            std::vector<nrvqa::EventRecord> events;
            std::string error;
            bool found = false;
            {
                py::gil_scoped_release released;
                found = nrvqa::detectEvents(rows, fps, profile, &events, &error);
            }
            // Thrown after the block above has taken the GIL back.
            if (!found) {
                throw py::value_error(error);
            }
            return eventList(events);
        },
        py::arg("frames"), py::arg("values"), py::arg("fps"), py::arg("profile"));

    // The split analysis of one input: the plan, one range, the join.
    m.def(
        "plan_ranges",
        [](std::optional<int64_t> inputFrames, int64_t start, std::optional<int64_t> frames, unsigned parts) {
            // Only 0 gets this far: pybind11 refuses a negative number for an unsigned argument
            // with a TypeError.
            if (parts < 1) {
                throw py::value_error("parts must be 1 or more, not " + std::to_string(parts));
            }
            nrvqa::AnalysisOptions o;
            o.start = start;
            o.frames = frames;
            py::list ranges;
            for (const nrvqa::FrameRange& range : nrvqa::planRanges(inputFrames, o, parts)) {
                ranges.append(py::make_tuple(range.first, optionalFrame(range.end)));
            }
            return ranges;
        },
        py::arg("input_frames"), py::arg("start"), py::arg("frames"), py::arg("parts"));

    m.def(
        "analyse_range",
        [](const std::string& path, std::optional<uint32_t> width, std::optional<uint32_t> height,
           std::optional<double> fps, int64_t start, int64_t first, std::optional<int64_t> end, unsigned threads,
           const std::string& cpu, const std::optional<std::string>& pixelFormat, std::optional<int> stream,
           bool allowPlaylists) {
            chooseTarget(cpu);
            // No frame limit and no events: the FrameRange below bounds the work, and events can
            // be found with detect_events once the ranges are joined.
            const nrvqa::AnalysisOptions o = options(fps, start, std::nullopt, threads, false, "");
            const nrvqa::FileRequest file = fileRequest(path, width, height, pixelFormat, stream, allowPlaylists);
            Collector rows;
            nrvqa::RangeRows range;
            const nrvqa::AnalysisResult result = withoutTheGil(rows.cancelled, [&] {
                return nrvqa::analyzeRange(file, o, nrvqa::FrameRange{first, end}, rows, &range);
            });
            py::tuple done = finish(std::move(rows), result, false);
            // The cast gives another reference to the same dictionary, not a copy, so the entry
            // appears in the tuple that is returned.
            done[2].cast<py::dict>()["carry"] = py::cast(range.carry);
            return done;
        },
        py::arg("path"), py::arg("width"), py::arg("height"), py::arg("fps"), py::arg("start"), py::arg("first"),
        py::arg("end"), py::arg("threads"), py::arg("cpu"), py::arg("pix_fmt"), py::arg("stream"),
        py::arg("allow_playlists"));

    m.def(
        "join_ranges",
        [](const py::array_t<int64_t, py::array::c_style | py::array::forcecast>& frames,
           const py::array_t<double, py::array::c_style | py::array::forcecast>& values, const py::list& parts,
           double fps) {
            std::vector<nrvqa::FrameRow> rows = rowsOf(frames, values, "join_ranges");
            std::vector<nrvqa::RangeRows> ranges;
            size_t total = 0;
            for (const py::handle part : parts) {
                // Each part is a pair of a range's row count and its list of integers; a part of
                // another shape makes the cast throw.
                const auto pair = part.cast<std::pair<size_t, std::vector<int64_t>>>();
                ranges.push_back(nrvqa::RangeRows{pair.first, pair.second});
                total += pair.first;
            }
            // The row counts must cover the table exactly: parts of 100 and 50 rows need 150 rows.
            // Checked here, before joinRanges relies on them.
            if (total != rows.size()) {
                throw py::value_error("join_ranges: the ranges hold " + std::to_string(total) + " rows, not " +
                                      std::to_string(rows.size()));
            }
            {
                py::gil_scoped_release released;
                // Works on the copy made by rowsOf, so the caller's arrays stay as they were; the
                // joined values go back in a new array.
                nrvqa::joinRanges(rows, ranges, fps);
            }
            std::vector<double> joined;
            joined.reserve(rows.size() * valueColumns);
            // Flattened again in the order rowsOf read them, time first. The frame numbers are not
            // returned, as the caller already has them in the same row order.
            for (const nrvqa::FrameRow& row : rows) {
                joined.push_back(row.timeSeconds);
                joined.insert(joined.end(), row.values.begin(), row.values.end());
            }
            return valueArray(std::move(joined));
        },
        py::arg("frames"), py::arg("values"), py::arg("parts"), py::arg("fps"));
}
