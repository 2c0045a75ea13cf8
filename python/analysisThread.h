// The analyses of the Python binding run without the GIL, and stay stoppable by Ctrl-C: Python
// takes signals only on its main thread, between bytecodes.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <functional>

#include "nrvqa/nrvqa.h"

namespace nrvqa::python {

// Runs `analysis` without the GIL. Called on the main thread, the analysis runs on a kept thread
// of its own while this one looks for signals every 100 ms: a signal whose handler raises (Ctrl-C:
// KeyboardInterrupt) sets `cancelled`, which the analysis' receiver reads to stop after the row
// in progress, and the exception is raised here once the run has stopped, as in any Python loop.
// Called on another thread, it runs in place.
nrvqa::AnalysisResult withoutTheGil(std::atomic<bool>& cancelled, const std::function<nrvqa::AnalysisResult()>& analysis);

}  // namespace nrvqa::python
