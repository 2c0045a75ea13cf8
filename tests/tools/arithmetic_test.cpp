// Pixel arithmetic: whole-image sums, element-wise operations, equality and the shifted match map.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tools/definitions.h"

// Holds the pixel operations to small inputs with results worked out by hand. Each test keeps its
// data in vectors, lays image records over them and passes the records' addresses to the
// operation, then looks at the returned value or at the vectors themselves. The records and
// buffers are separate, so several tests give a record sizes that differ from its buffer's on
// purpose. Output buffers are prefilled with marker values, so that a skipped or a stray write
// shows.
TEST(Sums, AddEveryElement) {
    std::vector<uint8_t> bright(4, 255);
    Image image = makeImage(2, 2, bright.data());
    // 4 x 255 = 1020 does not fit a byte, so the total has to be wider than the pixels.
    EXPECT_EQ(sumPixels(&image), 1020);

    std::vector<int32_t> mixed = {-5, 3};
    Image32 image32 = makeImage32(2, 1, mixed.data());
    EXPECT_EQ(sumPixels32(&image32), -2);

    // Sizes of 0 in either direction: nothing to add.
    Image noRows = makeImage(3, 0, bright.data());
    Image32 noColumns = makeImage32(0, 3, mixed.data());
    // Both buffers start with a non-zero element (255 and -5), so a loop that ran even once would
    // change the total.
    EXPECT_EQ(sumPixels(&noRows), 0);
    EXPECT_EQ(sumPixels32(&noColumns), 0);
}

TEST(Sums, SumPixels32AccumulatesInSixtyFourBits) {
    const int32_t big = std::numeric_limits<int32_t>::max();
    const int32_t small = std::numeric_limits<int32_t>::min();
    std::vector<int32_t> high = {big, big, big};
    std::vector<int32_t> low = {small, small};
    Image32 a = makeImage32(3, 1, high.data());
    Image32 b = makeImage32(1, 2, low.data());
    // The true totals are 6442450941 and -4294967296. Kept in 32 bits they would wrap to
    // 2147483645 and 0. The LL suffix makes the expected products 64-bit as well, since 3 * big
    // would overflow an int.
    EXPECT_EQ(sumPixels32(&a), 3LL * big);
    EXPECT_EQ(sumPixels32(&b), 2LL * small);
}

TEST(ElementWise, IntegerOperations) {
    struct Case {
        const char* name;
        std::vector<int32_t> a, b, expected;
        void (*op)(const Image32*, const Image32*, Image32*);
    };
    // Six operand pairs per operation, with both signs and zeros. For example, 255 and -255 give
    // 65025 + 65025 = 130050 as squares, and -3 times 4 gives -12.
    const std::vector<Case> cases = {
        {"addSquares32", {-3, 0, 255, -255, 7, 1}, {4, 0, -255, 255, 0, -1}, {25, 0, 130050, 130050, 49, 2},
         addSquares32},
        {"multiply", {2, -3, 0, 7, -1, 100}, {5, 4, 9, -7, -1, 100}, {10, -12, 0, -49, 1, 10000}, multiply},
    };
    for (const Case& c : cases) {
        // Fresh copies per case: the records need writable buffers, and the in-place call replaces
        // the contents of a.
        std::vector<int32_t> a = c.a, b = c.b, out(6, -99);
        // The count comes from src1; the shapes of src2 and dest do not matter.
        Image32 src1 = makeImage32(3, 2, a.data());
        Image32 src2 = makeImage32(6, 1, b.data());
        Image32 dest = makeImage32(1, 6, out.data());
        // The separate destination goes first, while a still holds the operands; the in-place call
        // then destroys them.
        c.op(&src1, &src2, &dest);
        EXPECT_EQ(out, c.expected) << c.name;

        // In place: dest is src1.
        c.op(&src1, &src2, &src1);
        // Holds only if each element of src1 is read before the result is stored over it.
        EXPECT_EQ(a, c.expected) << c.name << " in place";
    }
}

TEST(ElementWise, AddSquaresOfPixels) {
    std::vector<uint8_t> a = {255, 0, 3, 1}, b = {255, 0, 4, 2};
    std::vector<int32_t> out(4, -1);
    Image src1 = makeImage(2, 2, a.data()), src2 = makeImage(2, 2, b.data());
    Image32 dest = makeImage32(2, 2, out.data());
    addSquares(&src1, &src2, &dest);
    // 3 and 4 give 9 + 16 = 25. The pair of 255s gives 130050, beyond even 16 bits, so the bytes
    // must be widened before they are squared.
    EXPECT_EQ(out, (std::vector<int32_t>{130050, 0, 25, 5}));
}

TEST(ElementWise, TakeTheCountFromTheFirstSourceOnly) {
    // src1 holds two elements, so the third element of dest keeps its value.
    std::vector<int32_t> a = {2, 3, 4}, b = {5, 6, 7}, out = {-1, -1, -1};
    Image32 src1 = makeImage32(2, 1, a.data()), src2 = makeImage32(3, 1, b.data());
    Image32 dest = makeImage32(3, 1, out.data());
    multiply(&src1, &src2, &dest);
    // 2 x 5 and 3 x 6 are written. A count taken from src2 or dest would put 4 x 7 = 28 in the
    // last place.
    EXPECT_EQ(out, (std::vector<int32_t>{10, 18, -1}));
}

TEST(ElementWise, EmptyFirstSourceWritesNothing) {
    std::vector<int32_t> a = {2, 3}, b = {5, 6}, out = {-1, -1};
    std::vector<uint8_t> p = {1, 2};
    std::vector<double> d = {1.0, 2.0}, outDouble = {-1.0, -1.0};
    // One size is zero at a time, while the other source and dest keep two elements, so a count
    // taken from either of those would overwrite the -1s.
    for (const auto& [w, h] : std::vector<std::pair<uint64_t, uint64_t>>{{0, 2}, {2, 0}}) {
        Image32 src1 = makeImage32(w, h, a.data()), src2 = makeImage32(2, 1, b.data());
        Image32 dest = makeImage32(2, 1, out.data());
        Image pixels = makeImage(w, h, p.data());
        ImageDouble src1Double = makeImageDouble(w, h, d.data()), src2Double = makeImageDouble(2, 1, d.data());
        ImageDouble destDouble = makeImageDouble(2, 1, outDouble.data());
        addSquares(&pixels, &pixels, &dest);
        addSquares32(&src1, &src2, &dest);
        multiply(&src1, &src2, &dest);
        divide(&src1, &src2, &destDouble);
        divideDouble(&src1Double, &src2Double, &destDouble);
        EXPECT_EQ(out, (std::vector<int32_t>{-1, -1}));
        EXPECT_EQ(outDouble, (std::vector<double>{-1.0, -1.0}));
    }
}

TEST(ElementWise, DivisionsFollowIeee) {
    // -3 / 2 must give -1.5, so the operands become doubles before the division; an integer
    // division would truncate to -1 and be undefined for the zero divisors.
    std::vector<int32_t> a = {-3, 1, -1, 0, 7}, b = {2, 0, 0, 0, 7};
    std::vector<double> out(5, 9.0);
    Image32 src1 = makeImage32(5, 1, a.data()), src2 = makeImage32(5, 1, b.data());
    ImageDouble dest = makeImageDouble(5, 1, out.data());
    divide(&src1, &src2, &dest);
    EXPECT_EQ(out[0], -1.5);
    EXPECT_EQ(out[1], std::numeric_limits<double>::infinity());
    EXPECT_EQ(out[2], -std::numeric_limits<double>::infinity());
    // A NaN compares unequal even to itself, so EXPECT_EQ cannot check it.
    EXPECT_TRUE(std::isnan(out[3]));
    EXPECT_EQ(out[4], 1.0);

    std::vector<double> x = {1.0, 0.0, 1.0, 6.0, 1.0}, y = {0.0, 0.0, 3.0, -4.0, 1.0};
    // Takes the 0 / 0 result from above, so the first division must already have run. Divided by
    // 1.0 it must stay NaN.
    x[4] = out[3];  // a NaN operand
    ImageDouble d1 = makeImageDouble(5, 1, x.data()), d2 = makeImageDouble(5, 1, y.data());
    divideDouble(&d1, &d2, &d1);  // in place
    EXPECT_EQ(x[0], std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(x[1]));
    EXPECT_EQ(x[2], 1.0 / 3.0);
    EXPECT_EQ(x[3], -1.5);
    EXPECT_TRUE(std::isnan(x[4]));
}

TEST(AreEqual, ComparesSizesThenBytes) {
    std::vector<uint8_t> six = {1, 2, 3, 4, 5, 6}, sixCopy = six, sixOther = {1, 2, 3, 4, 5, 7};
    Image a = makeImage(2, 3, six.data());
    Image sameBuffer = makeImage(2, 3, six.data());
    Image copy = makeImage(2, 3, sixCopy.data());
    // Only the sixth byte differs (6 against 7), which a comparison that stopped early would miss.
    Image lastDiffers = makeImage(2, 3, sixOther.data());
    Image transposed = makeImage(3, 2, sixCopy.data());
    Image emptyA = makeImage(0, 4, six.data()), emptyB = makeImage(0, 4, sixOther.data());
    Image emptyOther = makeImage(4, 0, sixOther.data());
    struct Case {
        const Image* a;
        const Image* b;
        int32_t expected;
    };
    // The transposed record has the same six bytes in the same order, yet 3 x 2 is not 2 x 3. Two
    // 0 x 4 records are equal with no bytes to compare, while 0 x 4 and 4 x 0 differ by size
    // alone.
    const Case cases[] = {
        {&a, &a, 1},           {&a, &sameBuffer, 1}, {&a, &copy, 1},        {&a, &lastDiffers, 0},
        {&a, &transposed, 0},  {&emptyA, &emptyB, 1}, {&emptyA, &emptyOther, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(areEqual(c.a, c.b), c.expected) << c.a->w << "x" << c.a->h << " vs " << c.b->w << "x" << c.b->h;
    }
}

TEST(CompareShifted, MarksPixelsEqualToTheShiftedOne) {
    // Rows 1 1 2 2 and 1 3 2 5, each pixel compared with its right neighbour.
    std::vector<uint8_t> pixels = {1, 1, 2, 2, 1, 3, 2, 5};
    std::vector<uint8_t> marks(6, 9);
    Image src = makeImage(4, 2, pixels.data());
    // One column narrower than the source, because the last pixel of a row has no right neighbour.
    Image dest = makeImage(3, 2, marks.data());
    compareShifted(&src, &dest, 1);
    EXPECT_EQ(marks, (std::vector<uint8_t>{1, 0, 1, 0, 0, 0}));
}

TEST(CompareShifted, ShiftOfOneRowComparesWithThePixelBelow) {
    // 5 x 4 image; dest 5 x 3 marks the pixels that equal the pixel below them.
    std::vector<uint8_t> pixels = {
        1, 2, 3, 4, 5,
        1, 0, 3, 0, 5,
        7, 0, 3, 9, 9,
        7, 1, 1, 9, 8,
    };
    std::vector<uint8_t> marks(15, 9);
    Image src = makeImage(5, 4, pixels.data());
    Image dest = makeImage(5, 3, marks.data());
    // The shift counts elements, so 5, the source width, reaches the same column one row down. The
    // bottom row has nothing below it, hence three rows in dest.
    compareShifted(&src, &dest, 5);
    EXPECT_EQ(marks, (std::vector<uint8_t>{
                         1, 0, 1, 0, 1,
                         0, 1, 1, 0, 0,
                         1, 0, 0, 1, 0,
                     }));
}

TEST(CompareShifted, StepsSourceRowsWithTheSourceStride) {
    // dest narrower than src: the comparison of row 1 starts at source index 4, not 2.
    std::vector<uint8_t> pixels = {5, 5, 0, 1, 7, 7, 2, 3};
    std::vector<uint8_t> marks(4, 9);
    Image src = makeImage(4, 2, pixels.data());
    Image dest = makeImage(2, 2, marks.data());
    compareShifted(&src, &dest, 1);
    // Row 1 compares 7 with 7 and 7 with 2, giving 1 0. Starting at index 2 would compare 0 with 1
    // and 1 with 7, giving 0 0.
    EXPECT_EQ(marks, (std::vector<uint8_t>{1, 0, 1, 0}));
}

TEST(CompareShifted, NegativeShiftLooksBack) {
    // A record over the second row of a 3 x 2 buffer, each pixel compared with the one above it.
    std::vector<uint8_t> pixels = {4, 4, 6, 4, 5, 6};
    std::vector<uint8_t> marks(3, 9);
    // Starting three elements into the buffer keeps the shift of -3 inside it: the first pixel is
    // compared with index 0.
    Image rowOne = makeImage(3, 1, pixels.data() + 3);
    Image dest = makeImage(3, 1, marks.data());
    compareShifted(&rowOne, &dest, -3);
    EXPECT_EQ(marks, (std::vector<uint8_t>{1, 0, 1}));
}
