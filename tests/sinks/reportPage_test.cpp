// The HTML report and the events file at the library level: what the page's data holds, the
// thumbnails of the events' first frames, the decimated charts, and the report of a saved run.
#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

#include "events/detector.h"
#include "events/eventJson.h"
#include "events/stage.h"
#include "sinks/fanout.h"
#include "runAnalyzer.h"
#include "sinks/events.h"
#include "sinks/report/report.h"
#include "sinks/report/builder.h"
#include "sinks/report/thumbnail.h"

namespace {

using namespace nrvqa;

// The data the page renders, from the script element that carries it.
nlohmann::json pageData(const std::string& html) {
    const std::string open = R"(<script type="application/json" id="report-data">)";
    const size_t from = html.find(open);
    EXPECT_NE(from, std::string::npos);
    const size_t begin = from + open.size();
    const size_t end = html.find("</script>", begin);
    return nlohmann::json::parse(html.substr(begin, end - begin));
}

Row plainRow(int64_t frame) {
    Row row{};
    row.frame = frame;
    row[Metric::blockiness] = 1.0;
    row[Metric::spatialActivity] = 40.0;
    row[Metric::blur] = 2.0;
    row[Metric::exposure] = 120.0;
    row[Metric::interlace] = 0.01;
    row[Metric::noise] = 3.0;
    row[Metric::slice] = 1.5;
    row[Metric::contrast] = 25.0;
    row[Metric::temporalActivity] = frame == 0 ? 0.0 : 10.0;
    row[Metric::flickering] = frame % 8 == 0 ? 0.125 : -1.0;
    return row;
}

// The grey level of every pixel of frame n: each frame can be told from its thumbnail.
uint8_t levelOf(int64_t frame) { return static_cast<uint8_t>((frame * 7) % 251); }

// Decodes a data: URI's PNG: width, height and the first pixel.
struct Decoded {
    uint32_t w = 0;
    uint32_t h = 0;
    std::vector<uint8_t> pixels;
};
Decoded decodePng(const std::string& uri) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_EQ(uri.rfind(prefix, 0), 0u);
    std::string bytes;
    int bits = 0;
    uint32_t buffer = 0;
    for (char c : uri.substr(prefix.size())) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = std::strchr(digits, c);
        if (c == '=' || at == nullptr) {
            break;
        }
        buffer = (buffer << 6) | static_cast<uint32_t>(at - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Decoded decoded;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        ADD_FAILURE() << "not a PNG";
        return decoded;
    }
    image.format = PNG_FORMAT_GRAY;
    decoded.w = image.width;
    decoded.h = image.height;
    decoded.pixels.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr));
    return decoded;
}

struct ReportRun {
    std::string html;
    std::vector<Event> events;
};

// Keeps the events that reach the sinks.
struct EventRecorder final : RowSink {
    std::vector<Event>* events;
    explicit EventRecorder(std::vector<Event>* into) : events(into) {}
    bool row(const Row&, const LumaView&) override { return true; }
    bool event(const Event& event) override {
        events->push_back(event);
        return true;
    }
};

// Runs rows and frames through the run's event stage into the report sink, as a run does.
ReportRun runReport(const std::vector<Row>& rows, uint32_t w, uint32_t h,
                    const std::function<const uint8_t*(int64_t)>& lumaOf) {
    ScratchDir dir;
    const std::string path = dir.file("report.html");
    const Profile& profile = defaultProfile();
    std::string error;
    ReportRun run;
    Fanout sinks;
    sinks.add(std::make_shared<EventRecorder>(&run.events));
    sinks.add(makeReportSink(Output::create("report", path, &error), profile));
    RunInfo info;
    info.source.name = "clip.yuv";
    info.source.format = "raw";
    info.source.codec = "yuv420p";
    info.source.width = w;
    info.source.height = h;
    info.options.fps = 25.0;
    EXPECT_TRUE(sinks.begin(info));
    EventStage stage(profile, 25.0, sinks);
    for (const Row& row : rows) {
        EXPECT_TRUE(stage.row(row, LumaView{lumaOf(row.frame), w, w, h}));
    }
    stage.finish();
    RunOutcome outcome;
    outcome.analysed = static_cast<int64_t>(rows.size());
    EXPECT_TRUE(sinks.end(outcome)) << sinks.error();
    run.html = readWholeFile(path);
    return run;
}

// Every event carries a thumbnail of its own first frame: a freeze (reported as it ends), a blur
// longer than the frames the sink keeps, a flicker whose start lies before the frame that shows it,
// and a letterbox open until the end.
TEST(ReportPage, EventsCarryThumbnailsOfTheirFirstFrames) {
    std::vector<Row> rows;
    for (int64_t n = 0; n < 300; ++n) {
        Row row = plainRow(n);
        if (n >= 10 && n <= 19) {
            row[Metric::temporalActivity] = 0.0;
        }
        if (n >= 30 && n <= 129) {
            row[Metric::blur] = 7.0;
        }
        if (n >= 151 && n <= 175 && n % 2 == 1) {
            row[Metric::exposure] = 150.0;
        }
        if (n >= 200) {
            row[Metric::letterbox] = 0.25;
        }
        rows.push_back(row);
    }
    {
        std::vector<uint8_t> luma(96 * 64);
        const ReportRun run = runReport(rows, 96, 64, [&](int64_t frame) {
            std::fill(luma.begin(), luma.end(), levelOf(frame));
            return luma.data();
        });
        const nlohmann::json data = pageData(run.html);
        ASSERT_EQ(data["events"].size(), run.events.size());
        ASSERT_EQ(run.events.size(), 4u);
        for (size_t i = 0; i < run.events.size(); ++i) {
            const nlohmann::json& e = data["events"][i];
            SCOPED_TRACE(e.dump().substr(0, 120));
            EXPECT_EQ(e["kind"], run.events[i].kind);
            EXPECT_EQ(e["start_frame"], run.events[i].startFrame);
            EXPECT_EQ(e["end_frame"], run.events[i].endFrame);
            ASSERT_TRUE(e.contains("thumbnail"));
            const Decoded png = decodePng(e["thumbnail"].get<std::string>());
            EXPECT_EQ(png.w, 96u);
            EXPECT_EQ(png.h, 64u);
            ASSERT_FALSE(png.pixels.empty());
            EXPECT_EQ(png.pixels[0], levelOf(run.events[i].startFrame));
        }
        EXPECT_EQ(data["profile"]["kinds"].size(), eventKindCount);
        EXPECT_EQ(data["indicators"].size(), nrvqa::metricCount);
    }
}

// A one-hour clip at 25 frames per second, with an event every 20 seconds: the charts keep a
// bounded number of buckets, the thumbnails their budget, and the page stays under 2 MB.
TEST(ReportPage, OneHourStaysSmall) {
    std::vector<Row> rows;
    const int64_t frames = 90000;
    for (int64_t n = 0; n < frames; ++n) {
        Row row = plainRow(n);
        row[Metric::blur] = 2.0 + std::sin(static_cast<double>(n) / 50.0);
        if (n % 500 >= 100 && n % 500 < 110) {
            row[Metric::temporalActivity] = 0.0;
        }
        if (n == 45000) {
            row[Metric::blur] = 9.5;  // a one-frame spike the envelope must keep
        }
        rows.push_back(row);
    }
    // A few frames of noise, which compresses badly: the budget runs out before the events do.
    std::vector<std::vector<uint8_t>> noise(4, std::vector<uint8_t>(160 * 120));
    uint32_t state = 1;
    for (auto& frame : noise) {
        for (uint8_t& pixel : frame) {
            state = state * 1664525u + 1013904223u;
            pixel = static_cast<uint8_t>(state >> 24);
        }
    }
    const ReportRun run =
        runReport(rows, 160, 120, [&](int64_t frame) { return noise[static_cast<size_t>(frame % 4)].data(); });
    EXPECT_EQ(run.events.size(), 180u);
    EXPECT_LT(run.html.size(), 2u * 1000 * 1000);
    const nlohmann::json data = pageData(run.html);
    size_t thumbnails = 0;
    for (const nlohmann::json& e : data["events"]) {
        thumbnails += e.contains("thumbnail") ? 1 : 0;
    }
    EXPECT_GT(thumbnails, 20u);
    EXPECT_LT(thumbnails, 180u);
    for (const nlohmann::json& indicator : data["indicators"]) {
        EXPECT_LE(indicator["min"].size(), Envelope::capacity);
        EXPECT_GE(indicator["min"].size(), Envelope::capacity / 2);
    }
    const nlohmann::json& blur = data["indicators"][5];
    ASSERT_EQ(blur["name"], "blur");
    const int64_t span = blur["span"];
    EXPECT_EQ(blur["max"][static_cast<size_t>(45000 / span)], 9.5);
    EXPECT_EQ(blur["stats"]["max"], 9.5);
    EXPECT_EQ(blur["stats"]["values"], frames);
}

TEST(ReportPage, EnvelopeMergesBucketsAndKeepsTheExtremes) {
    Envelope envelope;
    for (int64_t i = 0; i < 5000; ++i) {
        envelope.add(i, i == 3333 ? -50.0 : i == 10 ? INFINITY : i == 20 ? NAN : static_cast<double>(i % 100));
    }
    EXPECT_EQ(envelope.span(), 8);  // 5000 frames in at most 1024 buckets
    ASSERT_EQ(envelope.buckets().size(), 625u);
    const Envelope::Bucket& spike = envelope.buckets()[3333 / 8];
    EXPECT_EQ(spike.min, -50.0);
    EXPECT_EQ(spike.values, 8u);
    EXPECT_EQ(envelope.buckets()[1].infinite, 1u);  // frame 10
    EXPECT_EQ(envelope.buckets()[1].values, 7u);
    EXPECT_EQ(envelope.buckets()[2].values, 7u);  // frame 20 had no value
    EXPECT_EQ(envelope.buckets()[2].min, 16.0);
    EXPECT_EQ(envelope.buckets()[2].max, 23.0);
}

// Block loss and flickering mark frames without a value with -1: absent from chart and summary.
TEST(ReportPage, MarksOfNoValueStayOutOfChartsAndSummary) {
    ReportBuilder builder("clip", {}, 25.0, &defaultProfile());
    for (int64_t n = 0; n < 16; ++n) {
        Row row;
        row.frame = n;
        row.values.fill(1.0);
        row[Metric::blockLoss] = -1.0;                        // block loss of a small frame
        row[Metric::flickering] = n % 8 == 0 ? 0.25 : -1.0;   // flickering between reports
        row[Metric::slice] = n < 4 ? INFINITY : 2.0;          // slice
        row[Metric::contrast] = n == 5 ? NAN : 30.0;          // contrast
        builder.values(row);
    }
    const nlohmann::json data = pageData(builder.html());
    const nlohmann::json& stats = data["indicators"];
    EXPECT_EQ(stats[4]["stats"]["values"], 0);
    EXPECT_EQ(stats[4]["stats"]["missing"], 16);
    EXPECT_TRUE(stats[4]["stats"]["min"].is_null());
    EXPECT_EQ(stats[14]["stats"]["values"], 2);
    EXPECT_EQ(stats[14]["stats"]["mean"], 0.25);
    EXPECT_TRUE(stats[14]["max"][1].is_null());
    EXPECT_EQ(stats[13]["stats"]["infinite"], 4);
    EXPECT_EQ(stats[13]["inf"][0], 1);
    EXPECT_TRUE(stats[13]["max"][0].is_null());
    EXPECT_EQ(stats[10]["stats"]["missing"], 1);
    EXPECT_EQ(stats[10]["stats"]["mean"], 30.0);
}

// Names end up in a script element: one that looks like markup must not end it.
TEST(ReportPage, InputNamesCannotBreakThePage) {
    const std::string name = "clip</script><script>alert(1)</script><!--.yuv";
    ReportBuilder builder(name, {{"input", name}}, 25.0, nullptr);
    builder.values(Row{});
    const std::string html = builder.html();
    EXPECT_EQ(html.find("alert(1)</script>"), std::string::npos);
    const nlohmann::json data = pageData(html);
    EXPECT_EQ(data["name"], name);
    EXPECT_EQ(data["input"][0][1], name);
    EXPECT_TRUE(data["profile"]["kinds"].empty());
}

TEST(ReportPage, Thumbnails) {
    // Left half black, right half white: the thumbnail keeps the halves and the aspect.
    std::vector<uint8_t> luma(352 * 288);
    for (uint32_t y = 0; y < 288; ++y) {
        for (uint32_t x = 0; x < 352; ++x) {
            luma[y * 352 + x] = x < 176 ? 0 : 255;
        }
    }
    const Thumbnail t = makeThumbnail({luma.data(), 352, 352, 288}, 128, 96);
    EXPECT_EQ(t.w, 117u);
    EXPECT_EQ(t.h, 96u);
    EXPECT_EQ(t.pixels[10 * t.w + 5], 0);
    EXPECT_EQ(t.pixels[10 * t.w + t.w - 5], 255);
    const Decoded png = decodePng(pngDataUri(t));
    EXPECT_EQ(png.w, 117u);
    EXPECT_EQ(png.pixels, t.pixels);

    // A frame smaller than the bounds is kept at its size; rows may lie further apart than the width.
    std::vector<uint8_t> padded(8 * 3, 9);
    const Thumbnail small = makeThumbnail({padded.data(), 8, 5, 3}, 128, 96);
    EXPECT_EQ(small.w, 5u);
    EXPECT_EQ(small.h, 3u);
    EXPECT_EQ(makeThumbnail({nullptr, 0, 0, 0}, 128, 96).w, 0u);
    EXPECT_EQ(pngDataUri(Thumbnail{}), "");
}

// A row as the --json stream has it; other streams may leave out its type.
std::string savedRow(int64_t frame, double temporal, double blur) {
    return std::string(frame % 2 == 0 ? R"({"type":"frame",)" : "{") + R"("frame":)" + std::to_string(frame) + R"(,"time_s":)" + std::to_string(frame / 25.0) +
           R"(,"blockiness":1,"spatial_activity":40,"letterbox":0,"pillarbox":0,"block_loss":null,"blur":)" +
           std::to_string(blur) + R"(,"temporal_activity":)" + std::to_string(temporal) +
           R"(,"blackout":0,"freezing":0,"exposure":120,"contrast":25,"interlace":0.01,"noise":3,"slice":"inf","flickering":null})";
}

TEST(ReportPage, ReportOfASavedRun) {
    std::string rows;
    for (int64_t n = 0; n < 100; ++n) {
        rows += savedRow(n, n == 0 || (n >= 40 && n <= 59) ? 0.0 : 10.0, 2.0) + "\n";
    }
    std::string html;
    std::string error;

    // Rows only: the events are found again, with the profile the page names.
    std::istringstream rowsOnly(rows);
    ASSERT_TRUE(reportFromJsonLines(rowsOnly, "saved.jsonl", defaultProfile(), &html, &error)) << error;
    nlohmann::json data = pageData(html);
    ASSERT_EQ(data["events"].size(), 1u);
    EXPECT_EQ(data["events"][0]["kind"], "freeze");
    EXPECT_EQ(data["events"][0]["start_frame"], 40);
    EXPECT_EQ(data["events"][0]["end_frame"], 59);
    EXPECT_FALSE(data["events"][0].contains("thumbnail"));
    EXPECT_EQ(data["fps"], 25.0);
    EXPECT_EQ(data["profile"]["kinds"].size(), eventKindCount);
    EXPECT_EQ(data["indicators"][13]["stats"]["infinite"], 100);

    // The stream's own events, whatever its rows say; their profile is not known.
    Event saved;
    saved.kind = "blur";
    saved.startFrame = 5;
    saved.endFrame = 80;
    saved.startSeconds = 0.2;
    saved.endSeconds = 81 / 25.0;
    saved.severity = Severity::error;
    saved.peak = 12.5;
    std::istringstream withEvents(rows + "\n" + eventJson(saved) + "\n" + R"({"type":"summary","frames":100})" + "\n");
    ASSERT_TRUE(reportFromJsonLines(withEvents, "saved.jsonl", defaultProfile(), &html, &error)) << error;
    data = pageData(html);
    ASSERT_EQ(data["events"].size(), 1u);
    EXPECT_EQ(data["events"][0]["kind"], "blur");
    EXPECT_EQ(data["events"][0]["peak"], 12.5);
    EXPECT_TRUE(data["profile"]["kinds"].empty());

    std::istringstream broken(savedRow(0, 0, 2) + "\n" + savedRow(1, 1, 2) + "\nnot json\n");
    EXPECT_FALSE(reportFromJsonLines(broken, "saved.jsonl", defaultProfile(), &html, &error));
    EXPECT_EQ(error, "saved.jsonl:3: not a JSON object");
    std::istringstream empty(R"({"type":"summary"})" "\n");
    EXPECT_FALSE(reportFromJsonLines(empty, "saved.jsonl", defaultProfile(), &html, &error));
    EXPECT_EQ(error, "saved.jsonl: no rows to make a report of");
}

TEST(EventsFile, OneLinePerEventAndWriteFailuresNamed) {
    ScratchDir dir;
    const std::string path = dir.file("events.jsonl");
    std::string error;
    std::unique_ptr<RowSink> sink = makeEventsSink(Output::create("events file", path, &error));
    Event first;
    first.kind = "black";
    first.startFrame = 24;
    first.endFrame = 31;
    first.startSeconds = 0.96;
    first.endSeconds = 1.28;
    first.peak = 16;
    Event second = first;
    second.kind = "freeze";
    second.severity = Severity::error;
    ASSERT_TRUE(sink->event(first));
    // Written as it comes: a reader following the file sees each event when it is found.
    EXPECT_EQ(readWholeFile(path), eventJson(first) + "\n");
    ASSERT_TRUE(sink->event(second));
    ASSERT_TRUE(sink->end(RunOutcome{}));
    EXPECT_EQ(readWholeFile(path), eventJson(first) + "\n" + eventJson(second) + "\n");

    std::unique_ptr<RowSink> full = makeEventsSink(Output::create("events file", "/dev/full", &error));
    EXPECT_FALSE(full->event(first));
    EXPECT_EQ(full->error(), "events file /dev/full: write error: No space left on device");
    EXPECT_FALSE(full->end(RunOutcome{}));

    std::unique_ptr<RowSink> report = makeReportSink(Output::create("report", "/dev/full", &error), defaultProfile());
    RunInfo info;
    ASSERT_TRUE(report->begin(info));
    EXPECT_FALSE(report->end(RunOutcome{}));
    EXPECT_EQ(report->error(), "report /dev/full: write error: No space left on device");
}

}  // namespace
