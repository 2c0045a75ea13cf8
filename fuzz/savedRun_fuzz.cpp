// The reader of saved runs (nrvqa-report) on fuzzer-chosen bytes as its JSON Lines. Nothing may
// crash, trip a sanitizer or take longer than the fuzzer allows (the work per line is bounded
// whatever the numbers in it); a refusal is one line that names the input and the line refused
// (or says there are no rows); a page carries data that parses, with charts of at most 1024
// buckets, as many of each kind as the chart has.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "events/profile.h"
#include "sinks/report/builder.h"
#include "sinks/report/report.h"

namespace {

using namespace nrvqa;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// The line number a refusal names, or 0 when it names none.
size_t refusedLine(const std::string& error) {
    const std::string prefix = "saved:";
    size_t digits = prefix.size();
    while (digits < error.size() && error[digits] >= '0' && error[digits] <= '9') {
        ++digits;
    }
    if (error.rfind(prefix, 0) != 0 || digits == prefix.size() || error.compare(digits, 2, ": ") != 0 ||
        error.size() == digits + 2) {
        return 0;
    }
    return std::stoul(error.substr(prefix.size(), digits - prefix.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    std::string html;
    std::string error;
    if (!reportFromJsonLines(in, "saved", defaultProfile(), &html, &error)) {
        if (error.find('\n') != std::string::npos) {
            fail("a refusal of more than one line: " + error);
        }
        if (error == "saved: no rows to make a report of") {
            return 0;
        }
        const size_t line = refusedLine(error);
        size_t lines = 1;
        for (char c : text) {
            lines += c == '\n' ? 1 : 0;
        }
        if (line == 0 || line > lines) {
            fail("a refusal that names no line of the input: " + error);
        }
        return 0;
    }
    const std::string open = R"(<script type="application/json" id="report-data">)";
    const size_t begin = html.find(open);
    const size_t end = html.find("</script>", begin);
    if (!error.empty() || begin == std::string::npos || end == std::string::npos) {
        fail("a page without its data");
    }
    const nlohmann::json page = nlohmann::json::parse(html.begin() + static_cast<std::ptrdiff_t>(begin + open.size()),
                                                      html.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (page.is_discarded() || !page.contains("indicators") || page["indicators"].size() != metricCount) {
        fail("the page's data does not parse, or lacks its charts");
    }
    for (const nlohmann::json& chart : page["indicators"]) {
        const size_t buckets = chart["min"].size();
        if (buckets == 0 || buckets > Envelope::capacity || chart["max"].size() != buckets ||
            chart["inf"].size() != buckets) {
            fail("a chart of " + std::to_string(buckets) + " buckets");
        }
    }
    return 0;
}
