// What event detection and the HTML report add to each row of a run, and what writing the page
// of a one-hour run costs.
#include <benchmark/benchmark.h>

#include <vector>

#include "events/detector.h"
#include "events/stage.h"
#include "sinks/report/report.h"
#include "sinks/report/builder.h"

namespace {

using namespace nrvqa;

Row cleanRow(int64_t frame) {
    Row row;
    row.frame = frame;
    row[Metric::blockiness] = 1.0;
    row[Metric::spatialActivity] = 40.0;
    row[Metric::blur] = 2.0;
    row[Metric::exposure] = 120.0 + static_cast<double>(frame % 3);
    row[Metric::interlace] = 0.01;
    row[Metric::noise] = 3.0;
    row[Metric::slice] = 1.5;
    row[Metric::contrast] = 25.0;
    row[Metric::temporalActivity] = 10.0;
    row[Metric::flickering] = frame % 8 == 0 ? 0.125 : -1.0;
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

// The report sink's work per 1080p row behind the run's event stage: charts and summary always; a
// thumbnail only where a rule may begin an interval (argument 1: every frame flickers, so every
// frame may).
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
    EventStage stage(defaultProfile(), 25.0, *sink);
    int64_t frame = 0;
    for (auto _ : state) {
        Row row = cleanRow(frame);
        if (impaired) {
            row[Metric::exposure] = frame % 2 == 0 ? 100.0 : 140.0;
        }
        stage.row(row, view);
        ++frame;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(reportRow)->Arg(0)->Arg(1);

void reportPageOfAnHour(benchmark::State& state) {
    ReportBuilder builder("clip", {}, 25.0, &defaultProfile());
    Row row;
    for (int64_t frame = 0; frame < 90000; ++frame) {
        row.frame = frame;
        row.values.fill(static_cast<double>(frame % 97));
        builder.values(row);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(builder.html());
    }
}
BENCHMARK(reportPageOfAnHour)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
