/*
 * Gives each distinct kernel group its own slice of one scratch block, allocated at construction
 * and reused for every frame. Spatial analysis runs the groups in slot order over one shared
 * result. The pair kernel is called directly and gets no scratch.
 */
#include <algorithm>
#include <cstdlib>
#include <new>

#include "kernels/frameKernels.h"

namespace nrvqa {

namespace {

constexpr size_t scratchAlignment = 64;

// Rounds up to a multiple of 64: 100 gives 163 / 64 * 64 = 128, and 0 stays 0.
size_t alignUp(size_t bytes) { return (bytes + scratchAlignment - 1) / scratchAlignment * scratchAlignment; }

// Memory from aligned_alloc must go back through free, not the delete[] of a default unique_ptr.
void releaseArena(std::byte* arena) { std::free(arena); }

}  // namespace

FrameAnalyser::FrameAnalyser(uint32_t w, uint32_t h, std::span<const KernelGroup* const> groups, PairKernel pair)
    : pair_(pair), arena_(nullptr, releaseArena) {
    std::vector<const KernelGroup*> distinct;
    for (const KernelGroup* group : groups) {
        // Keeps first-seen order, which matters because a later group may read what an earlier one
        // wrote.
        if (group != nullptr && std::find(distinct.begin(), distinct.end(), group) == distinct.end()) {
            distinct.push_back(group);
        }
    }
    size_t total = 0;
    std::vector<size_t> sizes;
    for (const KernelGroup* group : distinct) {
        sizes.push_back(alignUp(group->scratchBytes(w, h)));
        total += sizes.back();
    }
    if (total != 0) {
        void* memory = std::aligned_alloc(scratchAlignment, total);
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        arena_.reset(static_cast<std::byte*>(memory));
    }
    size_t offset = 0;
    for (size_t i = 0; i < distinct.size(); ++i) {
        // Sizes are multiples of 64, so each offset keeps the arena's alignment; with no arena
        // every span is empty.
        slots_.push_back(Slot{distinct[i], std::span<std::byte>(arena_.get() + offset, sizes[i])});
        offset += sizes[i];
    }
}

void FrameAnalyser::spatial(const LumaView& frame, SpatialValues& out) {
    for (const Slot& slot : slots_) {
        slot.group->run(frame, slot.scratch, out);
    }
}

void FrameAnalyser::pair(const LumaView& current, const LumaView& previous, const LumaView* beforePrevious,
                         PairValues& out) {
    pair_(current, previous, beforePrevious, out);
}

}  // namespace nrvqa
