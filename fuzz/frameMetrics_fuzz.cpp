// One frame of the fuzzer's size and content through every metric: the fast engine's kernel
// groups (the registry's) on every instruction set this CPU runs, after a first frame has left
// its values in their scratch, against the reference value functions. Every value must agree bit
// for bit, and the pair kernel must agree with the reference temporal activity, with the reference
// flickering's decision per block, and (through the in-order stage, over the frame and the two
// before it) with the reference functions of the temporal measures after the fixed tables.
//
// Input: width (2 bytes, little end first), height (2 bytes), extra row stride, start offset of
// the frame in its buffer, then the pixels of the frame, of the frame before it and of the one
// before that, which repeat when the input is shorter.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analyzer/analyzer.h"
#include "engine/inOrderStage.h"
#include "engine/registry.h"
#include "kernels/dispatch.h"

namespace {

using namespace nrvqa;

constexpr uint32_t largestSide = 1024;
constexpr uint64_t largestArea = uint64_t{1} << 16;  // 256 x 256: keeps every run short
constexpr size_t headerBytes = 6;

struct Input {
    uint32_t w = 0;
    uint32_t h = 0;
    size_t padding = 0;  // bytes after each row
    size_t offset = 0;   // of the first row from the buffer's 64-byte aligned start
    std::vector<uint8_t> current;   // w x h, packed
    std::vector<uint8_t> previous;  // w x h, packed
    std::vector<uint8_t> beforePrevious;  // w x h, packed
};

bool parse(const uint8_t* data, size_t size, Input& input) {
    if (size < headerBytes) {
        return false;
    }
    input.w = 1 + (static_cast<uint32_t>(data[0] | data[1] << 8) % largestSide);
    input.h = 1 + (static_cast<uint32_t>(data[2] | data[3] << 8) % largestSide);
    if (static_cast<uint64_t>(input.w) * input.h > largestArea) {
        input.h = static_cast<uint32_t>(largestArea / input.w);
    }
    input.padding = data[4] % 64;
    input.offset = data[5] % 64;
    const uint8_t* pixels = data + headerBytes;
    const size_t count = size - headerBytes;
    const size_t area = static_cast<size_t>(input.w) * input.h;
    input.current.resize(area);
    input.previous.resize(area);
    input.beforePrevious.resize(area);
    for (size_t i = 0; i < area; ++i) {
        input.current[i] = count == 0 ? 0 : pixels[i % count];
        input.previous[i] = count == 0 ? 0 : pixels[(area + i) % count];
        input.beforePrevious[i] = count == 0 ? 0 : pixels[(2 * area + i) % count];
    }
    return true;
}

// A frame laid out as a source may hand it over: rows `stride` bytes apart, the gaps filled with
// bytes no kernel may read into a value, starting at an arbitrary alignment.
struct StridedFrame {
    std::vector<uint8_t> storage;
    LumaView view;
    StridedFrame(const Input& input, const std::vector<uint8_t>& packed) {
        const size_t stride = input.w + input.padding;
        storage.assign(64 + input.offset + stride * input.h, 0xA5);
        const uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
        uint8_t* first = storage.data() + ((64 - base % 64) % 64) + input.offset;
        for (uint32_t y = 0; y < input.h; ++y) {
            std::memcpy(first + y * stride, packed.data() + static_cast<size_t>(y) * input.w, input.w);
        }
        view = LumaView{first, stride, input.w, input.h};
    }
};

uint64_t bitsOf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

[[noreturn]] void disagree(const Input& input, const std::string& target, const char* what, const std::string& fast,
                           const std::string& reference) {
    std::fprintf(stderr, "%u x %u frame (row padding %zu, offset %zu), target %s: %s is %s, the reference gives %s\n",
                 input.w, input.h, input.padding, input.offset, target.c_str(), what, fast.c_str(), reference.c_str());
    std::abort();
}

std::string shown(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (%a)", value, value);
    return text;
}

// The reference row of the frame as the second one analysed: every spatial value from the
// reference functions, the temporal activity against its predecessor. Noise and slice keep the
// first row's 0 when the frame has none.
struct Reference {
    Row row{};
    bool hasNoise = false;
    bool hasSlice = false;
    std::vector<uint8_t> changedBlocks;
};

Reference referenceOf(Input& input) {
    Reference reference;
    Image current = makeImage(input.w, input.h, input.current.data());
    Image previous = makeImage(input.w, input.h, input.previous.data());
    Image beforePrevious = makeImage(input.w, input.h, input.beforePrevious.data());
    TableRow table{};
    FrameResults& r = table.results;
    r.blockiness = blockinessValue(&current);
    r.spatialActivity = spatialActivityValue(&current);
    r.letterbox = letterboxValue(&current);
    r.pillarbox = pillarboxValue(&current);
    r.blockLoss = blockLossValue(&current);
    r.blur = blurValue(&current);
    r.exposure = exposureValue(&current);
    r.interlace = interlaceValue(&current);
    r.noise = 0.0;
    reference.hasNoise = noiseValue(&current, &r.noise);
    r.slice = 0.0;
    reference.hasSlice = sliceValue(&current, &r.slice);
    r.blackout = blackoutValue(&current);
    r.contrast = contrastRMSValue(&current);
    table.temporalActivity = temporalActivity(&current, &previous);
    reference.row = rowOfTable(table);
    for (const MetricDescriptor& metric : metricRegistry()) {
        if (!metric.inTables && metric.reference != nullptr) {
            reference.row[metric.metric] = metric.reference(&current);
        }
        if (metric.referenceTemporal != nullptr) {
            reference.row[metric.metric] = metric.referenceTemporal(&current, &previous, &beforePrevious);
        }
    }

    // With every block still and uncounted, one call leaves the flag of each block that changed.
    Image counts = callocImage(input.w / 8, input.h / 8);
    Image flags = callocImage(input.w / 8, input.h / 8);
    ImageDouble means = callocImageDouble(input.w / 8, input.h / 8);
    calculateFlickering(&current, &previous, &counts, &flags, &means, BLOCKSIZE, 0.0111);
    reference.changedBlocks.assign(flags.data, flags.data + flags.w * flags.h);
    freeImage(&counts);
    freeImage(&flags);
    freeImageDouble(&means);
    return reference;
}

// Freezing and flickering come from the in-order stage's counts over many frames; the pair
// kernel's part of flickering is compared block by block.
bool fromCounters(const MetricDescriptor& metric) {
    return std::strcmp(metric.name, "freezing") == 0 || std::strcmp(metric.name, "flickering") == 0;
}

void compareOnTarget(const Input& input, const Reference& reference, const StridedFrame& current,
                     const StridedFrame& previous, const StridedFrame& beforePrevious, const std::string& target) {
    std::vector<const KernelGroup*> groups;
    for (const MetricDescriptor& metric : metricRegistry()) {
        if (metric.fast != nullptr) {
            groups.push_back(metric.fast);
        }
    }
    FrameAnalyser analyser(input.w, input.h, groups, fastPairKernel());
    // A worker's scratch holds what the frame before left in it.
    SpatialValues before;
    analyser.spatial(previous.view, before);
    SpatialValues spatial;
    analyser.spatial(current.view, spatial);
    // The pair of the frame before (as the stage saw it one frame earlier), then the frame's own
    // against both frames before it; their block differences start as garbage.
    std::vector<uint8_t> changedBefore(changedBlockCount(input.w, input.h), 0xEE);
    std::vector<uint32_t> blocksBefore(changeBlockCount(input.w, input.h), 0xEEEEEEEEu);
    PairValues pairBefore;
    pairBefore.changedBlocks = changedBefore;
    pairBefore.blockDifferences = blocksBefore;
    analyser.pair(previous.view, beforePrevious.view, nullptr, pairBefore);
    std::vector<uint8_t> changed(changedBlockCount(input.w, input.h), 0xEE);
    std::vector<uint32_t> blocks(changeBlockCount(input.w, input.h), 0xEEEEEEEEu);
    std::vector<uint32_t> twoBack(changeBlockCount(input.w, input.h), 0xEEEEEEEEu);
    PairValues pair;
    pair.changedBlocks = changed;
    pair.blockDifferences = blocks;
    pair.twoBackDifferences = twoBack;
    analyser.pair(current.view, previous.view, &beforePrevious.view, pair);

    if (spatial.hasNoise != reference.hasNoise) {
        disagree(input, target, "whether noise has a value", spatial.hasNoise ? "yes" : "no",
                 reference.hasNoise ? "yes" : "no");
    }
    if (spatial.hasSlice != reference.hasSlice) {
        disagree(input, target, "whether slice has a value", spatial.hasSlice ? "yes" : "no",
                 reference.hasSlice ? "yes" : "no");
    }
    // The frame as the third in order, after two frames of the same spatial values.
    InOrderStage stage(input.w, input.h, DEFAULT_FPS, 0);
    stage.finish(0, spatial, nullptr);
    stage.finish(1, spatial, &pairBefore);
    const Row fast = stage.finish(2, spatial, &pair);
    const Row& expectedRow = reference.row;
    for (const MetricDescriptor& metric : metricRegistry()) {
        if (fromCounters(metric)) {
            continue;
        }
        const double got = fast[metric.metric];
        const double expected = expectedRow[metric.metric];
        if (bitsOf(got) != bitsOf(expected)) {
            disagree(input, target, metric.name, shown(got), shown(expected));
        }
    }
    for (size_t c = 0; c < changed.size(); ++c) {
        if (changed[c] != reference.changedBlocks[c]) {
            disagree(input, target, ("the change of block " + std::to_string(c)).c_str(), std::to_string(changed[c]),
                     std::to_string(reference.changedBlocks[c]));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reference noise function explains a failed filter on standard output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::fclose(stdout);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input;
    if (!parse(data, size, input)) {
        return 0;
    }
    const Reference reference = referenceOf(input);
    const StridedFrame current(input, input.current);
    const StridedFrame previous(input, input.previous);
    const StridedFrame beforePrevious(input, input.beforePrevious);
    for (const std::string& target : availableTargets()) {
        if (!selectTarget(target)) {
            std::fprintf(stderr, "target %s is listed but cannot be selected\n", target.c_str());
            std::abort();
        }
        compareOnTarget(input, reference, current, previous, beforePrevious, target);
    }
    selectTarget("auto");
    return 0;
}
