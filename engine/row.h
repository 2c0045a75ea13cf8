// The row: one analysed frame, when it is shown, what its read told, and its values, one per
// metric of the registry (engine/registry.h), in the registry's order. Every layer after the
// engine reads a value by its metric: the in-order stage writes them, the event rules, the sinks
// and the library read them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sources/source.h"

namespace nrvqa {

// The metrics, in the order of the registry and of the row. The first fifteen are the columns of
// the console table and the results file, in their order; measures after them reach only the
// machine-readable outputs.
enum class Metric : uint8_t {
    blockiness,
    spatialActivity,
    letterbox,
    pillarbox,
    blockLoss,
    blur,
    temporalActivity,
    blackout,
    freezing,
    exposure,
    contrast,
    interlace,
    noise,
    slice,
    flickering,
    // Measures after the fixed tables (measures/measures.h): levels, the active picture area and
    // its bars, and the metrics inside the area.
    lumaMean,
    lumaLow,
    lumaHigh,
    darkShare,
    brightShare,
    activeX,
    activeY,
    activeWidth,
    activeHeight,
    letterboxBars,
    pillarboxBars,
    blockinessActive,
    blurActive,
    noiseActive,

    // Measures of near-repeats, seams of concealment and hits (measures/temporal.cpp,
    // gridSeam.cpp). The temporal ones are absent (NaN) on the first analysed frame, previous_hit
    // on the second as well.
    mafd,
    mafdBlockMax,
    gridSeam,
    gridSeamChange,
    previousHit,

    count
};

inline constexpr size_t metricCount = static_cast<size_t>(Metric::count);

inline constexpr size_t indexOf(Metric metric) { return static_cast<size_t>(metric); }

struct Row {
    int64_t frame = 0;  // index of the frame in the input, from 0
    // When the frame is shown, in seconds from the start of the input: from its timestamps for a
    // container, else frame / fps; `end` is when the next frame takes its place ((frame + 1) / fps
    // without timestamps). A row whose end is not after its time has not been timed: the event
    // rules then time it by the rate.
    double time = 0.0;
    double end = 0.0;
    FrameMarks marks{};  // what the read of the frame told besides its picture
    // Each metric's value as the engine made it: a metric's own mark of no value (-1 for block
    // loss and flickering, see MetricDescriptor::noValue) is kept, so that the fixed tables print it.
    std::array<double, metricCount> values{};

    double operator[](Metric metric) const { return values[indexOf(metric)]; }
    double& operator[](Metric metric) { return values[indexOf(metric)]; }
    // A flag metric (blackout, freezing) as set or not.
    bool flag(Metric metric) const { return values[indexOf(metric)] != 0.0; }
};

}  // namespace nrvqa
