// The command line on fuzzer-chosen arguments (the input split at its NUL bytes, after the
// program's name). Every list must end in one action: a refusal that says what is wrong, or a run
// whose values lie in their ranges (frame sides, a frame that fits, a rate from 0.001 to 10^6, counts
// and a start whose sum stays within 64 bits). Reading the same list twice gives the same answer:
// nothing of one reading stays behind for the next.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/numbers.h"
#include "cli/options.h"
#include "kernels/dispatch.h"

namespace {

using namespace nrvqa;

constexpr size_t mostArguments = 64;

[[noreturn]] void fail(const std::string& what, const std::vector<std::string>& args) {
    std::string shown;
    for (const std::string& arg : args) {
        shown += " \"" + arg + "\"";
    }
    std::fprintf(stderr, "%s; the arguments:%s\n", what.c_str(), shown.c_str());
    std::abort();
}

CommandLine read(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    argv.push_back(nullptr);
    CommandLine line = readCommandLine(static_cast<int>(args.size()), argv.data());
    selectTarget("auto");  // a --cpu choice is the process's: the next reading starts afresh
    return line;
}

void checkRun(const Options& o, const std::vector<std::string>& args) {
    if (o.width.has_value() != o.height.has_value()) {
        fail("a run with only one frame side", args);
    }
    if (o.width) {
        if (*o.width < 1 || *o.width > largestFrameSide || *o.height < 1 || *o.height > largestFrameSide) {
            fail("a frame side out of range", args);
        }
        if (static_cast<int64_t>(*o.width) * *o.height * 3 > INT32_MAX) {
            fail("a frame too large for the frame arithmetic", args);
        }
    }
    if (o.fps && !(*o.fps >= lowestRate && *o.fps <= highestRate)) {
        fail("a rate out of its range", args);
    }
    if (o.start < 0 || (o.frames && (*o.frames < 0 || *o.frames > INT64_MAX - o.start))) {
        fail("a start or a frame count out of range", args);
    }
    if (o.threads > 1024) {
        fail("too many threads", args);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"nrvqa"};
    std::string arg;
    for (size_t i = 0; i < size && args.size() < mostArguments; ++i) {
        if (data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0 && args.size() < mostArguments) {
        args.push_back(arg);
    }

    const CommandLine first = read(args);
    switch (first.action) {
        case CommandLine::Action::refuse:
            if (first.message.empty()) {
                fail("a refusal without a message", args);
            }
            break;
        case CommandLine::Action::run:
            checkRun(first.options, args);
            break;
        case CommandLine::Action::help:
        case CommandLine::Action::version:
        case CommandLine::Action::printProfile:
            break;
    }
    const CommandLine again = read(args);
    if (again.action != first.action || again.message != first.message || again.options.input != first.options.input ||
        again.options.width != first.options.width || again.options.frames != first.options.frames) {
        fail("a second reading gives another answer", args);
    }
    return 0;
}
