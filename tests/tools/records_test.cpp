/*
 * Checks the three image records and their printers: zero-filled and plain allocation, wrapping of
 * existing buffers, the text written to stdout and the exit when memory runs out. Buffers from an
 * alloc or calloc function are released by the matching free function, while records built by a
 * make function point at local arrays and are not freed. Printed text is captured around each call
 * and compared exactly, trailing spaces included.
 */
#include <gtest/gtest.h>

#include "tools/definitions.h"

TEST(Records, CallocZeroFillsEveryType) {
    Image a = callocImage(5, 3);
    Image32 b = callocImage32(5, 3);
    ImageDouble c = callocImageDouble(5, 3);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(a.data[i], 0);
        EXPECT_EQ(b.data[i], 0);
        EXPECT_EQ(c.data[i], 0.0);
    }
    freeImage(&a);
    freeImage32(&b);
    freeImageDouble(&c);
}

TEST(Records, ConstructorsKeepTheirSizesAndLayout) {
    Image image = allocImage(3, 2);
    EXPECT_EQ(image.w, 3u);
    EXPECT_EQ(image.h, 2u);
    // Each element holds its own flat index, so the row-major lookup below has to give 1 * 3 + 2 =
    // 5.
    for (int i = 0; i < 6; ++i) {
        image.data[i] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(image.data[1 * image.w + 2], 5);  // x = 2, y = 1
    freeImage(&image);

    int32_t cells[2] = {-5, 12};
    Image32 wrapped = makeImage32(2, 1, cells);
    EXPECT_EQ(wrapped.data, cells);
    double values[1] = {0.5};
    ImageDouble wrappedDouble = makeImageDouble(1, 1, values);
    EXPECT_EQ(wrappedDouble.data, values);

    Image32 other = allocImage32(4, 5);
    ImageDouble another = allocImageDouble(5, 4);
    EXPECT_EQ(other.w * other.h, 20u);
    EXPECT_EQ(another.w, 5u);
    freeImage32(&other);
    freeImageDouble(&another);

    // A zero side gives zero elements, for which calloc may return null. That must not count as
    // out of memory, and freeing null is harmless.
    Image empty = callocImage(0, 9);
    EXPECT_EQ(empty.w * empty.h, 0u);
    freeImage(&empty);
}

TEST(Records, PrintRangeWritesValuesInBufferOrder) {
    uint8_t pixels[4] = {1, 2, 3, 4};
    Image image = makeImage(2, 2, pixels);
    testing::internal::CaptureStdout();
    printRange(&image, 0, 1, 0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "001 002 \n003 004 \n");

    testing::internal::CaptureStdout();
    printRange(&image, 0, 1, 5, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The counters only fix how many values make a line: three per line, from the first element.
    uint8_t more[6] = {7, 255, 0, 9, 8, 6};
    Image wide = makeImage(2, 3, more);
    testing::internal::CaptureStdout();
    printRange(&wide, 4, 6, 1, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "007 255 000 \n009 008 006 \n");

    testing::internal::CaptureStdout();
    // An empty x range still ends each of the two rows with a newline.
    printRange(&image, 3, 2, 0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\n");
}

TEST(Records, PrintRange32WritesSignedValues) {
    int32_t cells[2] = {-5, 12};
    Image32 image = makeImage32(2, 1, cells);
    testing::internal::CaptureStdout();
    printRange32(&image, 0, 1, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "-5  12  \n");
}

TEST(Records, FailedAllocationEndsTheRunWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Sizes whose byte count overflows, and sizes no machine can hold.
    EXPECT_EXIT(allocImage(UINT64_MAX, 2), testing::ExitedWithCode(255), "Out of memory");
    EXPECT_EXIT(allocImageDouble(1ull << 40, 1ull << 30), testing::ExitedWithCode(255), "Out of memory");
    // 2^60 elements of 4 bytes make 2^62 bytes, which does not overflow 64 bits, so here calloc
    // itself has to refuse.
    EXPECT_EXIT(callocImage32(1ull << 40, 1ull << 20), testing::ExitedWithCode(255), "Out of memory");
    EXPECT_EXIT(callocImage(UINT64_MAX, UINT64_MAX), testing::ExitedWithCode(255), "Out of memory");
}
