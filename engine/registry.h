// The one table of the fifteen metrics, in the order of the row: for each its name, the column
// name of the machine-readable outputs, whether it is spatial (one frame) or temporal (a frame
// and its predecessor), its reference entry and its fast kernel. A new metric is its reference
// unit, its kernel file and one entry here.
#pragma once

#include <span>

#include "analyzer/analyzer.h"
#include "analyzer/driver.h"
#include "kernels/frameKernels.h"

namespace nrvqa {

enum class MetricKind { spatial, temporal };

struct MetricDescriptor {
    const char* name;          // the reference entry: "blockLoss"
    const char* column;        // CSV and JSON name: "block_loss"
    const char* title;         // the console header's label: "Blockloss"
    MetricKind kind;
    WorkerEntry reference;     // spatial: the worker entry of analyzer/; temporal: none (the
                               // reference driver calls the temporal operations itself)
    const KernelGroup* fast;   // spatial: the kernel group that computes it; temporal: none (the
                               // pair kernel and the in-order stage)
    double (*value)(const Row& row);  // its value in a row, as a double
};

// The fifteen metrics in row order.
std::span<const MetricDescriptor> metricRegistry();

// The pair kernel the fast engine uses for the temporal parts.
PairKernel fastPairKernel();

}  // namespace nrvqa
