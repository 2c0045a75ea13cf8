// The machine-readable outputs read back with real parsers: CSV (an RFC 4180 reader below) and
// JSON Lines (nlohmann-json), compared value by value with the results file of the same run and
// with the rows computed in this process; the summary's statistics and ranges; events in JSON
// Lines and in the summary; which output standard output carries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/registry.h"
#include "runAnalyzer.h"
#include "sinks/fanout.h"
#include "sinks/jsonLines.h"
#include "sinks/runStatistics.h"
#include "sinks/summary.h"
#include "sources/open.h"

namespace {

using nlohmann::json;
using Table = std::vector<std::vector<std::string>>;

// RFC 4180: fields separated by commas, records by CRLF or LF; a field in double quotes may hold
// commas, line ends and doubled quotes.
Table readCsv(const std::string& text) {
    // Records are collected only as their line ends arrive, so an empty line gives a record of one
    // empty field, and text after the last line end never reaches the result.
    Table records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // The doubled quote has to be tested before the closing one: in "a""b" the first inner
            // quote sees another behind it, adds one quote to the field and skips its partner,
            // giving a"b. In the other order the field would close too early.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record.push_back(field);
            field.clear();
        } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            // For CRLF the index moves on to the LF, so that the pair ends one record and not two.
            // A CR without an LF behind it never gets here and stays in the field as text.
            i += c == '\r' ? 1 : 0;
            record.push_back(field);
            field.clear();
            records.push_back(record);
            record.clear();
        } else {
            field += c;
        }
    }
    // A last record cut off before its line end has been left out of the result; this makes the
    // test fail instead of comparing one row fewer.
    EXPECT_TRUE(record.empty() && field.empty()) << "the last record has no line end";
    return records;
}

std::vector<json> readJsonLines(const std::string& text) {
    std::vector<json> objects;
    for (const std::string& line : splitLines(text)) {
        // A line that is not valid JSON makes parse throw, which fails the calling test.
        objects.push_back(json::parse(line));
    }
    return objects;
}

std::string trimmed(std::string text) {
    // For text of spaces alone, or empty text, find_last_not_of gives npos, and npos + 1 wraps to
    // 0, so everything is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// A value of the results file's layout, printed as the file prints it (its column `column` of
// the registry).
std::string asResultsFilePrintsIt(size_t column, double value) {
    // Large enough for any finite double in these formats: the largest has 309 digits before the
    // point.
    char text[512];
    const char* const columns[] = {"blockiness", "spatial_activity", "letterbox", "pillarbox", "block_loss",
                                   "blur", "temporal_activity", "blackout", "freezing", "exposure",
                                   "contrast", "interlace", "noise", "slice", "flickering"};
    const std::string name = columns[column];
    if (name == "blur") {
        std::snprintf(text, sizeof text, "%-5.3f", value);
    } else if (name == "blackout" || name == "freezing") {
        std::snprintf(text, sizeof text, "%-d", static_cast<int>(value));
    } else if (name == "exposure") {
        std::snprintf(text, sizeof text, "%-6i", static_cast<int32_t>(value));
    } else if (name == "noise") {
        std::snprintf(text, sizeof text, "%-8.4f", value);
    } else if (name == "slice") {
        std::snprintf(text, sizeof text, "%-7.3f", value);
    } else {
        std::snprintf(text, sizeof text, "%-5.5f", value);
    }
    // The formats pad short numbers on the right up to a minimum width. The caller trims the cell
    // of the file as well, so both sides compare without padding.
    return trimmed(text);
}

// Keeps a copy of each row in order of arrival, so that rows[r] can be set against line r of the
// outputs.
class Collect final : public nrvqa::RowConsumer {
public:
    std::vector<nrvqa::Row> rows;
    bool row(const nrvqa::Row& row, const nrvqa::LumaView&) override {
        rows.push_back(row);
        return true;
    }
};

// The rows of a raw clip, computed in this process by the fast engine.
std::vector<nrvqa::Row> rowsOf(const std::string& path, uint32_t w, uint32_t h, double fps) {
    nrvqa::SourceRequest request;
    request.input = path;
    request.width = w;
    request.height = h;
    nrvqa::OpenError error;
    std::unique_ptr<nrvqa::FrameSource> source = nrvqa::openSource(request, &error);
    // An expectation does not leave the function, hence the check of source below. A clip that
    // can't be opened yields no rows, and the caller's check of the row count then stops the test.
    EXPECT_TRUE(source) << error.message;
    Collect collect;
    nrvqa::EngineOptions options;
    options.fps = fps;
    if (source) {
        nrvqa::analyse(*source, options, collect);
    }
    return collect.rows;
}

// Compares the bits, not the values: 0.0 and -0.0 differ, and a NaN equals a NaN of the same bits.
// It proves that a number written as text reads back as exactly the double that was computed.
bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Joins consecutive frames whose cell is exactly "1" into inclusive ranges. Record 0 is the header
// and is skipped; an empty cell counts as not set.
std::vector<nrvqa::FrameSpan> rangesOfOnes(const Table& csv, size_t column) {
    std::vector<nrvqa::FrameSpan> ranges;
    for (size_t r = 1; r < csv.size(); ++r) {
        if (csv[r][column] != "1") {
            continue;
        }
        const int64_t frame = std::stoll(csv[r][0]);
        // With ones at frames 18, 19 and 24, frame 18 opens {18, 18}, frame 19 extends it to {18,
        // 19}, and 24 opens a new range since 19 + 1 is not 24.
        if (!ranges.empty() && ranges.back().last + 1 == frame) {
            ranges.back().last = frame;
        } else {
            ranges.push_back({frame, frame});
        }
    }
    return ranges;
}

void makeSample(const ScratchDir& dir, const std::string& name, const std::string& w, const std::string& h) {
    const std::string make = std::string(NRVQA_SAMPLE_BINARY) + " '" + dir.file(name) + "' " + w + " " + h;
    // A failed assertion returns from this helper only; the calling test is marked as failed but
    // runs on.
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
}

}  // namespace

TEST(OutputFormats, CsvAndJsonLinesHoldTheResultsFileRowsValueByValue) {
    ScratchDir dir;
    const auto registry = nrvqa::metricRegistry();
    struct Clip {
        std::string name;
        uint32_t w;
        uint32_t h;
    };
    // The demonstration clip, and the same at a size where block loss is -1 and slice -nan.
    for (const Clip& clip : {Clip{"sample.yuv", 352, 288}, Clip{"small.yuv", 64, 48}}) {
        SCOPED_TRACE(clip.name);
        makeSample(dir, clip.name, std::to_string(clip.w), std::to_string(clip.h));
        const RunResult run = runNrvqa(dir, {clip.name, std::to_string(clip.w), std::to_string(clip.h), "--csv",
                                             "out.csv", "--json", "out.jsonl", "--fps", "30000/1001"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> file = splitLines(readWholeFile(dir.file("metricsResultsCSV.txt")));
        const Table csv = readCsv(readWholeFile(dir.file("out.csv")));
        // The frames and the summary; the events between them (the demo clip's freeze and black
        // stretch, each after the row of its last frame) apart.
        std::vector<json> lines;
        std::vector<std::pair<size_t, json>> events;
        for (const json& object : readJsonLines(readWholeFile(dir.file("out.jsonl")))) {
            if (object["type"] == "event") {
                // The number of frame lines read so far is stored with the event, to show where in
                // the stream it stood.
                events.emplace_back(lines.size(), object);
            } else {
                lines.push_back(object);
            }
        }
        ASSERT_EQ(events.size(), 2u);
        for (const auto& [after, event] : events) {
            // Frames count from 0, so an event ending with frame 23 needs at least 24 frame lines
            // before it.
            EXPECT_GT(after, event["end_frame"].get<size_t>());
        }
        EXPECT_EQ(events[0].second["kind"], "freeze");
        EXPECT_EQ(events[1].second["kind"], "black");
        // The rate must be the same fraction that --fps gave the program, because the times are
        // compared bit for bit below.
        const std::vector<nrvqa::Row> rows = rowsOf(dir.file(clip.name), clip.w, clip.h, 30000.0 / 1001.0);
        ASSERT_EQ(rows.size(), 40u);
        // Each output has one entry more than there are rows: a header line in the results file
        // and in the CSV, the summary object at the end of the JSON Lines.
        ASSERT_EQ(file.size(), rows.size() + 1);
        ASSERT_EQ(csv.size(), rows.size() + 1);
        ASSERT_EQ(lines.size(), rows.size() + 1);

        // The header is built from the registry, which fixes the mapping used below: metric m
        // stands in CSV column m + 2, after the frame and the time.
        std::vector<std::string> header = {"frame", "time_s"};
        for (const nrvqa::MetricDescriptor& metric : registry) {
            header.push_back(metric.column);
        }
        EXPECT_EQ(csv[0], header);

        size_t absent = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            const std::vector<std::string> cells = rowFields(file[r + 1]);
            const std::vector<std::string>& record = csv[r + 1];
            const json& object = lines[r];
            ASSERT_EQ(cells.size(), 16u);
            ASSERT_EQ(record.size(), header.size());
            EXPECT_EQ(object["type"], "frame");
            EXPECT_EQ(std::stoll(record[0]), std::stoll(cells[0]));
            EXPECT_EQ(object["frame"].get<int64_t>(), rows[r].frame);
            // The frame is divided by the rounded rate. A formula equal on paper, such as frame *
            // 1001 / 30000, may round to another last bit and fail the comparison.
            const double time = static_cast<double>(rows[r].frame) / (30000.0 / 1001.0);
            EXPECT_TRUE(sameDouble(std::strtod(record[1].c_str(), nullptr), time)) << record[1];
            EXPECT_TRUE(sameDouble(object["time_s"].get<double>(), time));
            // Cells of the results file are found at m + 1, after the frame number, which holds
            // only while the metrics of the fixed tables come first in the registry and in the
            // file's order.
            for (size_t m = 0; m < registry.size(); ++m) {
                SCOPED_TRACE(std::string(registry[m].column) + " of row " + std::to_string(r));
                // The results file holds the fixed tables' columns only.
                const std::string cell = registry[m].inTables ? trimmed(cells[m + 1]) : std::string();
                const std::string& text = record[m + 2];
                const json& value = object[registry[m].column];
                const double computed = rows[r][registry[m].metric];
                // An empty CSV cell means that the frame has no value. The other outputs must
                // agree: null in JSON, and in the results file a NaN or, for the two metrics that
                // use it as a mark, -1.
                if (text.empty()) {
                    ++absent;
                    EXPECT_TRUE(value.is_null());
                    const bool minusOne = std::string(registry[m].column) == "flickering" ||
                                          std::string(registry[m].column) == "block_loss";
                    EXPECT_TRUE(!registry[m].inTables || cell == "-nan" || cell == "nan" ||
                                (minusOne && cell == "-1.00000"))
                        << cell;
                    EXPECT_TRUE(std::isnan(computed) || computed == -1.0);
                    // Nothing is left to compare as a number; strtod would turn the empty text
                    // into 0.
                    continue;
                }
                const double read = std::strtod(text.c_str(), nullptr);
                // The CSV must carry enough digits to restore the exact double. The results file
                // rounds, so the value read is printed again in that file's format before the two
                // are compared.
                EXPECT_TRUE(sameDouble(read, computed)) << text;
                if (registry[m].inTables) {
                    EXPECT_EQ(asResultsFilePrintsIt(m, read), cell);
                }
                // JSON has no literal for infinity, so it is written as a string. Only positive
                // infinity is accepted here.
                if (std::isinf(read)) {
                    EXPECT_EQ(text, "inf");
                    EXPECT_EQ(value, "inf");
                } else {
                    ASSERT_TRUE(value.is_number()) << value;
                    EXPECT_TRUE(sameDouble(value.get<double>(), read));
                }
            }
        }
        EXPECT_GT(absent, 0u);  // every clip has flickering rows between reports

        // The summary: counts of present values, their extremes, and the freezing and blackout ranges.
        const json& summary = lines.back();
        EXPECT_EQ(summary["type"], "summary");
        EXPECT_EQ(summary["frames"], 40);
        EXPECT_EQ(summary["status"], "complete");
        // The statistics are worked out again from the CSV cells, so the summary is held to what
        // the run wrote out. Infinite values count as present.
        for (size_t m = 0; m < registry.size(); ++m) {
            const json& entry = summary["indicators"][registry[m].column];
            std::vector<double> present;
            for (size_t r = 1; r < csv.size(); ++r) {
                if (!csv[r][m + 2].empty()) {
                    present.push_back(std::strtod(csv[r][m + 2].c_str(), nullptr));
                }
            }
            ASSERT_EQ(entry["count"].get<size_t>(), present.size()) << registry[m].column;
            // A metric can lack a value in every frame, as block loss does in the small clip. Its
            // minimum must then be null, and skipping the rest avoids dereferencing min_element of
            // an empty list.
            if (present.empty()) {
                EXPECT_TRUE(entry["min"].is_null());
                continue;
            }
            const double low = *std::min_element(present.begin(), present.end());
            const double high = *std::max_element(present.begin(), present.end());
            // Infinity arrives as a string, on which get<double> would throw.
            auto number = [](const json& v) { return v.is_string() ? INFINITY : v.get<double>(); };
            EXPECT_EQ(number(entry["min"]), low) << registry[m].column;
            EXPECT_EQ(number(entry["max"]), high) << registry[m].column;
            EXPECT_LE(number(entry["p5"]), number(entry["median"]));
            EXPECT_LE(number(entry["median"]), number(entry["p95"]));
        }
        const size_t freezing = 2 + 8;  // the columns of freezing and blackout among the CSV's
        const size_t blackout = 2 + 7;
        for (const auto& [column, name] : {std::pair{freezing, "freezing"}, std::pair{blackout, "blackout"}}) {
            // The fixed positions are checked against the header first, so a reordered registry
            // fails here and not by comparing the wrong column.
            ASSERT_EQ(header[column], name);
            const std::vector<nrvqa::FrameSpan> expected = rangesOfOnes(csv, column);
            ASSERT_EQ(summary[name].size(), expected.size()) << name;
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(summary[name][i]["start_frame"], expected[i].first);
                EXPECT_EQ(summary[name][i]["end_frame"], expected[i].last);
            }
        }
    }
}

// The rank is p * (n - 1), counted from 0. For four values and p = 0.05 it is 0.15, which lies
// 0.15 of the way from 1 to 2 and gives 1.15; p = 0.95 gives rank 2.85 and so 3.85. The infinite
// cases matter because plain interpolation between two equal infinities computes inf - inf, a NaN.
TEST(OutputFormats, PercentilesInterpolateBetweenTheNearestRanks) {
    struct Case {
        std::vector<double> sorted;
        double p;
        double expected;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, 0.5, 2.5},
        {{1, 2, 3, 4}, 0.05, 1.15},
        {{1, 2, 3, 4}, 0.95, 3.85},
        {{1, 2, 3, 4}, 0.0, 1},
        {{1, 2, 3, 4}, 1.0, 4},
        {{7}, 0.95, 7},
        {{1, 3, INFINITY}, 0.95, INFINITY},
        {{-INFINITY, 1, 3}, 0.05, -INFINITY},
        {{INFINITY, INFINITY}, 0.5, INFINITY},
    };
    for (const Case& c : cases) {
        // Infinite results are compared for equality, since the difference of two infinities is
        // NaN and no tolerance applies to it.
        if (std::isinf(c.expected)) {
            EXPECT_EQ(nrvqa::percentile(c.sorted, c.p), c.expected) << c.p;
        } else {
            EXPECT_NEAR(nrvqa::percentile(c.sorted, c.p), c.expected, 1e-12) << c.p;
        }
    }
}

TEST(OutputFormats, EventsGoToJsonLinesAfterTheirLastRowAndIntoTheSummary) {
    ScratchDir dir;
    std::string error;
    std::shared_ptr<nrvqa::Output> jsonFile = nrvqa::Output::create("JSON output", dir.file("events.jsonl"), &error);
    std::shared_ptr<nrvqa::Output> textFile = nrvqa::Output::create("summary", dir.file("summary.txt"), &error);
    ASSERT_TRUE(jsonFile && textFile) << error;
    auto statistics = std::make_shared<nrvqa::RunStatistics>();
    nrvqa::Fanout fanout;
    // The same statistics object takes in the run as a member of the fan-out and is handed to both
    // sinks; it is added ahead of them.
    fanout.add(statistics);
    fanout.add(nrvqa::makeJsonLinesSink(jsonFile, statistics));
    fanout.add(nrvqa::makeSummarySink(textFile, statistics));

    nrvqa::EngineOptions options;
    options.fps = 25.0;
    ASSERT_TRUE(fanout.begin(nrvqa::RunInfo{nrvqa::SourceInfo{}, options}));
    // At 25 fps frame 16 starts at 16 / 25 = 0.64 s. The end time is the end of the last frame, so
    // frame 23 gives 24 / 25 = 0.96 s.
    const nrvqa::Event freeze{"freeze", 16, 23, 0.64, 0.96, nrvqa::Severity::warning, 0.0};
    // The quotes and the backslash in the kind must be escaped both as a value and, in the
    // summary's counts, as a key. The length carries the end past two minutes: 3624 / 25 = 144.96
    // s, which the text summary prints as 00:02:24.960.
    const nrvqa::Event odd{"odd \"kind\"\\", 24, 3623, 0.96, 144.96, nrvqa::Severity::error, 1.5};
    for (int64_t frame = 0; frame < 3624; ++frame) {
        nrvqa::Row row{};
        row.frame = frame;
        ASSERT_TRUE(fanout.row(row, nrvqa::LumaView{}));
        if (frame == freeze.endFrame) {
            ASSERT_TRUE(fanout.event(freeze));
        }
    }
    ASSERT_TRUE(fanout.event(odd));
    ASSERT_TRUE(fanout.end(nrvqa::RunOutcome{}));

    const std::vector<json> lines = readJsonLines(readWholeFile(dir.file("events.jsonl")));
    // 3624 rows, two events and the summary.
    ASSERT_EQ(lines.size(), 3624u + 3u);
    const json& first = lines[24];  // after the rows of frames 0 to 23
    EXPECT_EQ(lines[23]["frame"], 23);
    EXPECT_EQ(first, json::parse(R"({"type":"event","kind":"freeze","start_frame":16,"end_frame":23,
                                     "start_s":0.64,"end_s":0.96,"severity":"warning","peak":0})"));
    EXPECT_EQ(lines[25]["frame"], 24);
    const json& second = lines[3625];
    EXPECT_EQ(second["kind"], odd.kind);
    EXPECT_EQ(second["severity"], "error");
    EXPECT_EQ(second["end_s"], 144.96);
    EXPECT_EQ(second["peak"], 1.5);
    EXPECT_EQ(lines.back()["events"], json::parse(R"({"freeze":1,"odd \"kind\"\\":1})"));

    const std::string summary = readWholeFile(dir.file("summary.txt"));
    for (const char* part : {"freeze", "warning", "00:00:00.640", "00:00:00.960", "16-23", "error", "00:02:24.960",
                             "24-3623", "Summary: 3624 frames, 0 to 3623, at 25 fps"}) {
        EXPECT_NE(summary.find(part), std::string::npos) << part << "\n" << summary;
    }
}

TEST(OutputFormats, StandardOutputCarriesOneOutputAndTheTableGivesWay) {
    ScratchDir dir;
    makeSample(dir, "sample.yuv", "352", "288");
    // The expected output is found from the path of this source file, two levels up and then in
    // cli/golden, so the source tree must be in place when the test runs.
    const std::string golden = (std::filesystem::path(__FILE__).parent_path().parent_path() / "cli" / "golden").string();

    const RunResult results = runNrvqa(dir, {"sample.yuv", "352", "288", "--results", "-"});
    EXPECT_EQ(results.status, 0);
    EXPECT_EQ(results.out, readWholeFile(golden + "/sample352x288.results.txt"));
    // With the results sent to standard output, the usual file must not be written as well.
    EXPECT_FALSE(std::filesystem::exists(dir.file("metricsResultsCSV.txt")));

    const RunResult csv = runNrvqa(dir, {"sample.yuv", "352", "288", "--csv", "-", "--summary"});
    EXPECT_EQ(csv.status, 0);
    // The whole of standard output must read as CSV, a header and 40 rows, so no table or summary
    // may be mixed in; the summary moves to standard error.
    EXPECT_EQ(readCsv(csv.out).size(), 41u);
    EXPECT_EQ(csv.out.substr(0, 13), "frame,time_s,");
    EXPECT_NE(csv.err.find("\nSummary: 40 frames, 0 to 39, at 25 fps\n"), std::string::npos) << csv.err;

    // With -q and no other output on standard output, the summary goes there, starting at the
    // first byte, and standard error stays empty.
    const RunResult quiet = runNrvqa(dir, {"sample.yuv", "352", "288", "-q", "--summary"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out.substr(0, 40), "\nSummary: 40 frames, 0 to 39, at 25 fps\n");
    // The flags' frames and the events are labelled apart: the freeze event of frames 16-23 is the
    // Freezing flag's 18-23, not a second freeze.
    for (const char* part : {"\nFrames where the Freezing and Blackout flags were 1:\n"
                             "  Freezing   frames 18-23 (00:00:00.720-00:00:00.960)\n"
                             "  Blackout   frames 24-31 (00:00:00.960-00:00:01.280)\n\n"
                             "Events found by the rules:\n",
                             "  freeze       warning  00:00:00.640 00:00:00.960 16-23             1\n"
                             "  black        warning  00:00:00.960 00:00:01.280 24-31             16\n"
                             "  (a freeze event begins at the first repeated frame; the Freezing flag rises once "
                             "the repeats have lasted 0.1 s)\n"}) {
        // The times follow from the frames at 25 fps: the flag range 18-23 runs from 18 / 25 =
        // 0.72 s to the end of frame 23, 24 / 25 = 0.96 s.
        EXPECT_NE(quiet.out.find(part), std::string::npos) << quiet.out;
    }
    EXPECT_EQ(splitLines(readWholeFile(dir.file("metricsResultsCSV.txt"))).size(), 41u);
}
