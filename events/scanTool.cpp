// Development aid: analyses a raw clip and prints its events as JSON Lines, and writes the HTML
// report when asked.
//   eventScan FILE WIDTH HEIGHT [FPS] [PROFILE.toml|-] [REPORT.html]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/engine.h"
#include "events/detector.h"
#include "events/eventJson.h"
#include "sinks/report.h"
#include "sources/open.h"

namespace {

using namespace nrvqa;

// Shows each row to the detector before the report, so events that main's callback passes on
// during that call reach the report ahead of the row. The pointer is null when no report was asked
// for.
class Feed final : public RowConsumer {
public:
    Feed(EventDetector& detector, RowSink* report) : detector_(detector), report_(report) {}
    bool row(const Row& row, const LumaView& luma) override {
        detector_.row(row);
        if (report_ != nullptr) {
            report_->row(row, luma);
        }
        return true;
    }

private:
    EventDetector& detector_;
    RowSink* report_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FILE WIDTH HEIGHT [FPS] [PROFILE.toml]\n", argv[0]);
        // Exit status 2 stands for bad arguments or an unusable profile, 1 for a source that won't
        // open or a report that fails.
        return 2;
    }
    SourceRequest request;
    request.input = argv[1];
    request.width = static_cast<uint32_t>(std::atoi(argv[2]));
    request.height = static_cast<uint32_t>(std::atoi(argv[3]));
    OpenError openError;
    std::unique_ptr<FrameSource> source = openSource(request, &openError);
    if (!source) {
        std::fprintf(stderr, "%s\n", openError.message.c_str());
        return 1;
    }
    EngineOptions options;
    // The detector gets this rate too; at 25 its freeze rule reckons 1/25 = 0.04 s per frame.
    options.fps = argc > 4 ? std::atof(argv[4]) : 25.0;
    Profile profile = defaultProfile();
    std::string error;
    // A "-" keeps the default profile while leaving room for a report path after it.
    if (argc > 5 && std::string(argv[5]) != "-" && !loadProfile(argv[5], &profile, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    std::unique_ptr<RowSink> report;
    if (argc > 6) {
        report = makeReportSink(std::fopen(argv[6], "wb"), argv[6], profile);
        report->begin(RunInfo{source->info(), options});
    }
    // The callback holds `report` by reference, so `report` is declared first and outlives the
    // detector.
    EventDetector detector(profile, options.fps, [&](const Event& event) {
        std::puts(eventJson(event).c_str());
        if (report) {
            report->event(event);
        }
    });
    Feed feed(detector, report.get());
    const RunOutcome outcome = analyse(*source, options, feed);
    // Must precede the report's end: events still open are emitted here, and the callback writes
    // them into the report.
    detector.end();
    if (report && !report->end(outcome)) {
        std::fprintf(stderr, "%s\n", report->error().c_str());
        return 1;
    }
    return 0;
}
