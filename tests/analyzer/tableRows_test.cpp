// The console and file row layouts, formatted in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "analyzer/driver.h"

namespace {

// Hands the writer an in-memory stream in place of a real file and returns exactly the bytes it
// wrote, so the layouts below can be compared as strings. The text is taken by size, not up to a
// zero byte.
std::string format(void (*write)(FILE*, const TableRow*), const TableRow& row) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    write(out, &row);
    // Closing has to come first: open_memstream brings buffer and size up to date only on a flush
    // or close. The buffer then belongs to the caller, hence the free once it is copied.
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TableRow sampleRow() {
    TableRow row{};
    // Six digits, one more than the five to which small frame numbers are zero-padded, so the row
    // shows that longer ones are not cut.
    row.frame = 123456;
    row.results.blockiness = 0.5;
    row.results.spatialActivity = 12.345678;
    row.results.letterbox = 0.25;
    row.results.pillarbox = 1.0;
    row.results.blockLoss = -1.0;
    row.results.blur = 1.5;
    row.temporalActivity = 2.0;
    row.results.blackout = 1;
    row.freezing = 1;
    // Shown as 127 in both layouts: the fraction is dropped, not rounded.
    row.results.exposure = 127.9;
    row.results.contrast = 3.0;
    row.results.interlace = 4.0;
    row.results.noise = 3.14159;
    row.results.slice = 2.0;
    row.flickering = -1.0;
    return row;
}

}  // namespace

TEST(Report, ConsoleRowLayout) {
    EXPECT_EQ(format(writeConsoleRow, sampleRow()),
              "123456 \t0.50000 \t12.34568 \t\t0.25000 \t1.00000 \t-1.00000 \t1.500   \t2.00000 \t1 \t\t1 "
              "\t\t127    \t\t3.00000 \t4.00000 \t3.14     \t2.000   \t-1.00000\n");
}

TEST(Report, FileRowLayout) {
    EXPECT_EQ(format(writeFileRow, sampleRow()),
              "123456 \t0.50000 \t12.34568 \t0.25000 \t1.00000 \t-1.00000 \t1.500 \t2.00000 \t1 \t1 "
              "\t127    \t3.00000 \t4.00000 \t3.1416   \t2.000   \t-1.00000\n");
}

TEST(Report, FrameNumbersAndExposureConversions) {
    TableRow row = sampleRow();
    row.frame = 0;
    // Dropping the fraction of -0.5 gives a plain 0, with no minus sign.
    row.results.exposure = -0.5;
    const std::string console = format(writeConsoleRow, row);
    EXPECT_EQ(console.substr(0, 6), "00000 ");
    EXPECT_NE(console.find("\t\t0      \t\t"), std::string::npos) << console;
    row.results.exposure = 45.875;
    EXPECT_NE(format(writeFileRow, row).find("\t45     \t"), std::string::npos);
}

TEST(Report, NotANumberPrintsAsTheArithmeticMadeIt) {
    TableRow row = sampleRow();
    // volatile keeps the compiler from folding the divisions, so the NaN carries the sign the
    // processor gives it and prints as -nan.
    volatile double zero = 0.0;
    row.results.letterbox = zero / zero;
    row.results.interlace = 1.0 / zero;
    const std::string file = format(writeFileRow, row);
    EXPECT_NE(file.find(" \t-nan  \t"), std::string::npos) << file;
    EXPECT_NE(file.find(" \tinf   \t"), std::string::npos) << file;
}

TEST(Report, HeadersAreExact) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    writeFileHeader(out);
    std::fclose(out);
    EXPECT_EQ(size, 163u);
    EXPECT_EQ(buffer[size - 1], '\n');
    std::free(buffer);

    out = open_memstream(&buffer, &size);
    writeConsoleHeader(out);
    std::fclose(out);
    EXPECT_EQ(size, 189u);  // 188 characters and the line end
    std::free(buffer);
}
