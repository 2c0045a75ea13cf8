// The fast engine: a oneTBB pipeline of three stages over a bounded set of frame slots.
//
//   1. reader (serial, in order): takes a free slot and fills it with the next frame, or, for a
//      mapped source, points it at the frame in place;
//   2. workers (parallel): the spatial values of the slot's frame and its temporal parts against
//      the frames of the two slots before it;
//   3. in-order stage (serial, in order): the row, from the values and the state of earlier
//      frames, handed to the consumer; then the slot of the frame two before is free again (the
//      next frame's worker still reads the one before).
//
// At most `tokens` frames are between stages 1 and 3, and each holds its two predecessors' slots
// as well, so tokens + 2 slots bound the memory whatever the length of the clip.
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/engineParts.h"
#include "engine/inOrderStage.h"
#include "engine/registry.h"

#if defined(__SANITIZE_THREAD__)
#define NRVQA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NRVQA_THREAD_SANITIZER 1
#endif
#endif
#ifdef NRVQA_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace nrvqa {

namespace {

// oneTBB orders the calls of the pipeline inside its library, where ThreadSanitizer does not see
// it: the calls of a serial stage follow one another, a frame's stages follow one another, and
// every call lies between the pipeline's start and its return. A build for ThreadSanitizer states
// these orderings to it at the stages' edges; it still checks everything else.
#ifdef NRVQA_THREAD_SANITIZER
void handedOver(const void* token) {
    if (token != nullptr) {
        __tsan_release(const_cast<void*>(token));
    }
}
void takenOver(const void* token) { __tsan_acquire(const_cast<void*>(token)); }
#else
void handedOver(const void*) {}
void takenOver(const void*) {}
#endif

// The pipeline's start, at a fixed address: a call takes it over before it reads anything the
// calling thread set up, the stages' own captures included.
const char pipelineStart = 0;

// One frame on its way through the pipeline.
struct Slot {
    int64_t index = 0;
    const uint8_t* luma = nullptr;  // the frame: `buffer`, or the source's own memory
    Slot* previous = nullptr;       // the slot of the frame before, for the temporal parts
    Slot* beforePrevious = nullptr; // the slot of the frame before that, for the hits
    ReadResult read;
    SpatialValues spatial;
    PairValues pair;
    std::unique_ptr<uint8_t, void (*)(uint8_t*)> buffer{nullptr, [](uint8_t* p) { std::free(p); }};
    std::vector<uint8_t> changedBlocks;
    std::vector<uint32_t> blockDifferences;
    std::vector<uint32_t> twoBackDifferences;

    uint8_t* ensureBuffer(uint32_t w, uint32_t h) {
        if (!buffer) {
            const size_t bytes = (static_cast<size_t>(w) * h + 63) / 64 * 64;
            void* memory = std::aligned_alloc(64, bytes == 0 ? 64 : bytes);
            if (memory == nullptr) {
                throw std::bad_alloc();
            }
            buffer.reset(static_cast<uint8_t*>(memory));
        }
        return buffer.get();
    }
};

class SlotPool {
public:
    SlotPool(uint32_t w, uint32_t h, bool needsBuffers) : w_(w), h_(h), needsBuffers_(needsBuffers) {}

    Slot* acquire() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) {
            auto slot = std::make_unique<Slot>();
            slot->changedBlocks.resize(changedBlockCount(w_, h_));
            slot->blockDifferences.resize(changeBlockCount(w_, h_));
            slot->twoBackDifferences.resize(changeBlockCount(w_, h_));
            if (needsBuffers_) {
                slot->ensureBuffer(w_, h_);
            }
            all_.push_back(std::move(slot));
            free_.push_back(all_.back().get());
        }
        Slot* slot = free_.back();
        free_.pop_back();
        slot->previous = nullptr;
        slot->beforePrevious = nullptr;
        slot->read = ReadResult{};
        slot->spatial = SpatialValues{};
        slot->pair = PairValues{};
        slot->pair.changedBlocks = slot->changedBlocks;
        slot->pair.blockDifferences = slot->blockDifferences;
        slot->pair.twoBackDifferences = slot->twoBackDifferences;
        return slot;
    }

    void release(Slot* slot) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(slot);
    }

private:
    uint32_t w_;
    uint32_t h_;
    bool needsBuffers_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Slot>> all_;
    std::vector<Slot*> free_;
};

}  // namespace

RunOutcome analyseFast(FrameSource& source, const EngineOptions& options, RowConsumer& consumer) {
    const SourceInfo& info = source.info();
    const uint32_t w = info.width;
    const uint32_t h = info.height;
    const unsigned threads = options.threads != 0 ? options.threads : defaultThreadCount();
    // Explicit stacks: no result may depend on the process's stack limit.
    tbb::global_control stacks(tbb::global_control::thread_stack_size, workerStackBytes);
    tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism, threads);
    tbb::task_arena arena(static_cast<int>(threads));

    const bool mapped = source.mapped();
    // Two frames more than workers keep every worker busy while the in-order stage finishes a
    // frame; more only add memory (at 4K a frame is 8 MB).
    const size_t tokens = static_cast<size_t>(threads) + 2;
    // Mapped frames behind the in-order stage are given back in batches of about 16 MB: each
    // release costs every core running a worker a flush of its address translations.
    const int64_t releaseBatch = std::max<int64_t>(1, (int64_t{16} << 20) / std::max<int64_t>(1, int64_t{w} * h));
    int64_t released = options.start;
    SlotPool pool(w, h, !mapped);

    std::vector<const KernelGroup*> groups;
    for (const MetricDescriptor& metric : metricRegistry()) {
        if (metric.fast != nullptr) {
            groups.push_back(metric.fast);
        }
    }
    const PairKernel pairKernel = fastPairKernel();
    tbb::enumerable_thread_specific<std::unique_ptr<FrameAnalyser>> analysers;
    auto analyser = [&]() -> FrameAnalyser& {
        std::unique_ptr<FrameAnalyser>& mine = analysers.local();
        if (!mine) {
            mine = std::make_unique<FrameAnalyser>(w, h, groups, pairKernel);
        }
        return *mine;
    };

    RunOutcome outcome;
    const int64_t end = options.frames ? options.start + *options.frames : INT64_MAX;
    int64_t next = options.start;
    bool inputDone = false;
    std::atomic<bool> halted{false};
    Slot* last = nullptr;        // the reader's latest slot: the predecessor of the next frame
    Slot* beforeLast = nullptr;  // the one before it
    InOrderStage stage(w, h, options.fps, options.periodOrigin.value_or(options.start));

    if (!mapped && !reachStart(source, options, &outcome)) {
        return outcome;
    }

    auto reader = [&](tbb::flow_control& control) -> Slot* {
        if (inputDone || next >= end || halted.load(std::memory_order_relaxed) || stopRequested()) {
            control.stop();
            return nullptr;
        }
        Slot* slot = pool.acquire();
        slot->index = next++;
        slot->luma = mapped ? source.mappedLuma(slot->index) : nullptr;
        if (slot->luma == nullptr) {
            if (mapped) {
                // Not whole in the input: the read tells how it ends.
                source.seek(slot->index);
            }
            slot->luma = slot->ensureBuffer(w, h);
            slot->read = source.read(slot->ensureBuffer(w, h));
        }
        if (slot->read.status != ReadResult::Status::frame) {
            inputDone = true;
        }
        slot->previous = (slot->index == options.start) ? nullptr : last;
        slot->beforePrevious = (slot->index - 2 < options.start) ? nullptr : beforeLast;
        beforeLast = last;
        last = slot;
        return slot;
    };

    auto worker = [&](Slot* slot) -> Slot* {
        if (slot->read.status != ReadResult::Status::frame || halted.load(std::memory_order_relaxed)) {
            return slot;
        }
        FrameAnalyser& mine = analyser();
        const LumaView frame{slot->luma, w, w, h};
        mine.spatial(frame, slot->spatial);
        if (slot->previous != nullptr) {
            const LumaView before{slot->previous->luma, w, w, h};
            if (slot->beforePrevious != nullptr) {
                const LumaView twoBack{slot->beforePrevious->luma, w, w, h};
                mine.pair(frame, before, &twoBack, slot->pair);
            } else {
                mine.pair(frame, before, nullptr, slot->pair);
            }
        }
        return slot;
    };

    auto inOrder = [&](Slot* slot) {
        if (!halted.load(std::memory_order_relaxed)) {
            if (slot->read.status != ReadResult::Status::frame) {
                outcome.status = endingOf(slot->read.status, options);
                outcome.failedFrame = slot->index;
                outcome.read = slot->read;
                halted = true;
            } else {
                Row row = stage.finish(slot->index, slot->spatial, slot->previous ? &slot->pair : nullptr);
                stampRow(row, slot->read, options);
                ++outcome.analysed;
                if (!consumer.row(row, LumaView{slot->luma, w, w, h})) {
                    outcome.status = RunOutcome::Status::stopped;
                    halted = true;
                } else if (stopRequested()) {
                    outcome.status = RunOutcome::Status::stopped;
                    halted = true;
                }
            }
        }
        if (slot->beforePrevious != nullptr) {
            pool.release(slot->beforePrevious);
            slot->beforePrevious = nullptr;
        }
        if (mapped) {
            // The next frame's worker may still read the frame before this one.
            if (slot->index - released >= releaseBatch) {
                source.releaseMapped(slot->index - 1);
                released = slot->index;
            }
        }
    };

    // What each call takes over, for ThreadSanitizer: the state set up before the start, the
    // stage's previous call, the slot from the stage before.
    const char readerTurn = 0, inOrderTurn = 0;
    auto readerCall = [&](tbb::flow_control& control) {
        takenOver(&pipelineStart);
        takenOver(&readerTurn);
        Slot* slot = reader(control);
        handedOver(slot);
        handedOver(&readerTurn);
        return slot;
    };
    auto workerCall = [&](Slot* slot) {
        takenOver(&pipelineStart);
        takenOver(slot);
        worker(slot);
        handedOver(slot);
        return slot;
    };
    auto inOrderCall = [&](Slot* slot) {
        takenOver(&pipelineStart);
        takenOver(&inOrderTurn);
        takenOver(slot);
        inOrder(slot);
        handedOver(&inOrderTurn);
    };
    try {
        arena.execute([&] {
            const auto stages = tbb::make_filter<void, Slot*>(tbb::filter_mode::serial_in_order, readerCall) &
                                tbb::make_filter<Slot*, Slot*>(tbb::filter_mode::parallel, workerCall) &
                                tbb::make_filter<Slot*, void>(tbb::filter_mode::serial_in_order, inOrderCall);
            handedOver(&pipelineStart);
            tbb::parallel_pipeline(tokens, stages);
        });
    } catch (const std::bad_alloc&) {
        outcome.status = RunOutcome::Status::failed;
        outcome.message = "Out of memory: cannot allocate the buffers for frames of " + std::to_string(w) + " x " +
                          std::to_string(h);
    } catch (const std::exception& error) {
        outcome.status = RunOutcome::Status::failed;
        outcome.message = error.what();
    }
    takenOver(&readerTurn);
    takenOver(&inOrderTurn);
    if (outcome.status == RunOutcome::Status::complete && stopRequested()) {
        outcome.status = RunOutcome::Status::stopped;
    }
    for (const MetricDescriptor& metric : metricRegistry()) {
        outcome.firstMeasured[indexOf(metric.metric)] = stage.firstMeasured(metric.metric);
    }
    return outcome;
}

}  // namespace nrvqa
