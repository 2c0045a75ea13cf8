// The positional form without options, byte for byte: the console output and the results file of
// the demonstration clip, at its own size and at a size too small for some metrics (block loss
// -1, slice -nan), against committed copies, for both engines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "runAnalyzer.h"

namespace {

const std::filesystem::path golden = std::filesystem::path(__FILE__).parent_path() / "golden";

}  // namespace

TEST(Golden, PositionalFormPrintsAndWritesExactlyTheCommittedBytes) {
    ScratchDir dir;
    struct Clip {
        std::string name;
        std::string width;
        std::string height;
        std::string copies;  // the stem of the committed copies
    };
    const Clip clips[] = {
        {"sample.yuv", "352", "288", "sample352x288"},
        {"small.yuv", "64", "48", "sample64x48"},
    };
    for (const Clip& clip : clips) {
        const std::string make = std::string(NRVQA_SAMPLE_BINARY) + " '" + dir.file(clip.name) + "' " + clip.width +
                                 " " + clip.height;
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        const std::string console = readWholeFile((golden / (clip.copies + ".console.txt")).string());
        const std::string results = readWholeFile((golden / (clip.copies + ".results.txt")).string());
        ASSERT_FALSE(console.empty());
        ASSERT_FALSE(results.empty());
        for (const std::string engine : {"fast", "reference"}) {
            SCOPED_TRACE(clip.name + " " + engine);
            std::filesystem::remove(dir.file("metricsResultsCSV.txt"));
            // The reference engine is reached the way it always was; the fast one is the default.
            const RunResult run =
                engine == "fast" ? runNrvqa(dir, {clip.name, clip.width, clip.height})
                                 : runNrvqa(dir, {"--engine=reference", clip.name, clip.width, clip.height});
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out, console);
            EXPECT_EQ(readWholeFile(dir.file("metricsResultsCSV.txt")), results);
        }
    }
}
