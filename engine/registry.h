// The one table of the metrics, in the order of the row (engine/row.h): for each its names, what
// it is (spatial: one frame; temporal: a frame against the ones before it), how the outputs treat
// its values, and how the fast engine computes it. The registry owns the row: the in-order stage
// fills a row by it, and every output, rule and binding reads a row through it.
//
// A new measure is its reference function, its kernel, one entry here (with its Metric in
// engine/row.h) and its test.
#pragma once

#include <cmath>
#include <span>
#include <string_view>

#include "analyzer/driver.h"
#include "engine/row.h"
#include "kernels/frameKernels.h"

namespace nrvqa {

enum class MetricKind { spatial, temporal };

// How the report charts a metric's values.
enum class ChartScale { linear, log };

struct MetricDescriptor {
    Metric metric;             // its place in the row
    const char* name;          // the reference unit's name: "blockLoss"
    const char* column;        // the name in CSV, JSON and Python: "block_loss"
    const char* title;         // the label of the fixed tables' header: "Blockloss"
    MetricKind kind;
    bool inTables;             // a column of the console table and the results file
    bool isFlag;               // 0 or 1, and never absent
    double noValue;            // the metric's own mark of a frame without a value (-1 for block
                               // loss and flickering); NaN when it has none but NaN itself
    bool carried;              // a frame without its own value keeps the last one that had one
    ChartScale chart;
    // Spatial metrics: the fast kernel group that computes it, and where the group leaves the
    // value (and, for a carried metric, whether the frame had one). Temporal metrics come from the
    // pair kernel and the in-order stage.
    const KernelGroup* fast;
    double SpatialValues::*field;
    bool SpatialValues::*measured;
    // Spatial measures beyond the fixed tables: the reference value of a frame, for the reference
    // engine (the tables' own metrics come from the reference driver's workers).
    double (*reference)(const Image* frame);
    // Temporal measures beyond the fixed tables: the reference value of a frame from it and the
    // frames before it (nullptr where the frame has none), for the reference engine.
    double (*referenceTemporal)(const Image* frame, const Image* previous, const Image* beforePrevious);

    // Whether a value is one: neither NaN nor the metric's mark of no value.
    bool present(double value) const { return !std::isnan(value) && !(value == noValue); }
};

// Every metric, in row order.
std::span<const MetricDescriptor> metricRegistry();

const MetricDescriptor& descriptorOf(Metric metric);

// The metric of a column name ("block_loss"), or nullptr.
const MetricDescriptor* metricByColumn(std::string_view column);

// The columns of the fixed tables: the first metrics of the row.
inline constexpr size_t tableMetricCount = 15;

// The row the reference driver makes, as a row of the registry, and back: the fixed tables print
// the driver's row.
Row rowOfTable(const TableRow& table);
TableRow tableOfRow(const Row& row);

// The pair kernel the fast engine uses for the temporal parts.
PairKernel fastPairKernel();

}  // namespace nrvqa
