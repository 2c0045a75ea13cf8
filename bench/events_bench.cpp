// What event detection and the HTML report add to each row of a run, and what writing the page
// of a one-hour run costs.
#include <benchmark/benchmark.h>

#include <vector>

#include "events/detector.h"
#include "sinks/report/report.h"
#include "sinks/report/builder.h"

namespace {

using namespace nrvqa;

Row cleanRow(int64_t frame) {
    Row row{};
    row.frame = frame;
    row.results = {1.0, 40.0, 0.0, 0.0, 0.0, 2.0, 120.0 + static_cast<double>(frame % 3), 0.01, 3.0, 1.5, 25.0, 0};
    row.temporalActivity = 10.0;
    row.flickering = frame % 8 == 0 ? 0.125 : -1.0;
    return row;
}

void detectorRow(benchmark::State& state) {
    EventDetector detector(defaultProfile(), 25.0, [](const Event&) {});
    int64_t frame = 0;
    for (auto _ : state) {
        detector.row(cleanRow(frame++));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(detectorRow);

// The report sink's work per 1080p row: charts and summary always; a thumbnail only where a rule
// may begin an interval (argument 1: every frame flickers, so every frame may).
void reportRow(benchmark::State& state) {
    const bool impaired = state.range(0) != 0;
    std::vector<uint8_t> luma(1920 * 1080, 100);
    const LumaView view{luma.data(), 1920, 1920, 1080};
    std::string error;
    std::unique_ptr<RowSink> sink = makeReportSink(Output::create("report", "/dev/null", &error), defaultProfile());
    RunInfo info;
    info.source.width = 1920;
    info.source.height = 1080;
    sink->begin(info);
    int64_t frame = 0;
    for (auto _ : state) {
        Row row = cleanRow(frame);
        if (impaired) {
            row.results.exposure = frame % 2 == 0 ? 100.0 : 140.0;
        }
        sink->row(row, view);
        ++frame;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(reportRow)->Arg(0)->Arg(1);

void reportPageOfAnHour(benchmark::State& state) {
    ReportBuilder builder("clip", {}, 25.0, &defaultProfile());
    std::array<double, reportIndicatorCount> values{};
    for (int64_t frame = 0; frame < 90000; ++frame) {
        values.fill(static_cast<double>(frame % 97));
        builder.values(frame, values);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(builder.html());
    }
}
BENCHMARK(reportPageOfAnHour)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
