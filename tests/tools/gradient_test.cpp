// Gradient and Sobel operators, and the element-wise conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <random>
#include <vector>

#include "tools/definitions.h"

namespace {

// Two destinations filled with a marker, so that elements left unwritten show.
template <typename Element, typename Record, Record (*make)(uint64_t, uint64_t, Element*)>
struct Pair {
    // The vectors own the elements and the records below point into them, so a copied Pair would
    // still write to the original's buffers.
    std::vector<Element> x, y;
    Record destX, destY;
    Pair(uint64_t w, uint64_t h, Element marker) : x(w * h, marker), y(w * h, marker) {
        destX = make(w, h, x.data());
        destY = make(w, h, y.data());
    }
};
using Pair32 = Pair<int32_t, Image32, makeImage32>;
using Pair8 = Pair<uint8_t, Image, makeImage>;

}  // namespace

// Each output is the pixel minus its left neighbour (x) or the one above (y). In the first case
// the pixel 60 gives 60 - 30 = 30 and 60 - 20 = 40. The whole first row and first column are 0 in
// both outputs, even where one of the neighbours exists.
TEST(Gradient, BackwardDifferences) {
    struct Case {
        const char* name;
        uint64_t w, h;
        std::vector<uint8_t> pixels;
        std::vector<int32_t> x, y;
        bool absolute;
    };
    const std::vector<Case> cases = {
        {"2x2", 2, 2, {10, 20, 30, 60}, {0, 0, 0, 30}, {0, 0, 0, 40}, false},
        {"2x2 falling", 2, 2, {60, 30, 20, 10}, {0, 0, 0, -10}, {0, 0, 0, -20}, false},
        {"2x2 falling absolute", 2, 2, {60, 30, 20, 10}, {0, 0, 0, 10}, {0, 0, 0, 20}, true},
        {"last row and column are real", 3, 3, {0, 0, 0, 0, 0, 255, 0, 255, 0},
         {0, 0, 0, 0, 0, 255, 0, 255, -255}, {0, 0, 0, 0, 0, 255, 0, 255, -255}, false},
        {"one row", 3, 1, {0, 255, 9}, {0, 0, 0}, {0, 0, 0}, false},
        {"one column", 1, 3, {0, 255, 9}, {0, 0, 0}, {0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        // The case is const and makeImage takes a pointer to writable bytes, so the pixels are
        // copied.
        std::vector<uint8_t> pixels = c.pixels;
        Image src = makeImage(c.w, c.h, pixels.data());
        // Differences lie between -255 and 255, so 777 can't be a result. The expected zeros thus
        // prove that the border is written and not skipped.
        Pair32 d(c.w, c.h, 777);
        (c.absolute ? absGradient : gradient)(&src, &d.destX, &d.destY);
        EXPECT_EQ(d.x, c.x) << c.name;
        EXPECT_EQ(d.y, c.y) << c.name;
    }
}

TEST(Gradient, RandomImageMatchesTheDefinition) {
    const uint64_t w = 11, h = 6;
    std::mt19937 random(4);
    std::vector<uint8_t> pixels(w * h);
    for (uint8_t& p : pixels) {
        p = static_cast<uint8_t>(random());
    }
    Image src = makeImage(w, h, pixels.data());
    Pair32 signedPair(w, h, 777), absolutePair(w, h, 777);
    gradient(&src, &signedPair.destX, &signedPair.destY);
    absGradient(&src, &absolutePair.destX, &absolutePair.destY);
    for (uint64_t y = 0; y < h; ++y) {
        for (uint64_t x = 0; x < w; ++x) {
            // Widened to a signed type, so that a falling edge gives a negative difference.
            const int32_t p = pixels[y * w + x];
            // Either border condition clears both derivatives: in row 0 the x difference is 0
            // although a left neighbour exists.
            const int32_t dx = (x == 0 || y == 0) ? 0 : p - pixels[y * w + x - 1];
            const int32_t dy = (x == 0 || y == 0) ? 0 : p - pixels[(y - 1) * w + x];
            EXPECT_EQ(signedPair.x[y * w + x], dx);
            EXPECT_EQ(signedPair.y[y * w + x], dy);
            EXPECT_EQ(absolutePair.x[y * w + x], std::abs(dx));
            EXPECT_EQ(absolutePair.y[y * w + x], std::abs(dy));
        }
    }
}

TEST(Gradient, EmptyImageWritesNothing) {
    // Each buffer holds one element although the images have none. The pointers are valid, and a
    // stray write to the first position would show.
    std::vector<uint8_t> pixels = {1};
    std::vector<int32_t> x = {5}, y = {6};
    std::vector<uint8_t> bx = {5}, by = {6};
    for (const auto& [w, h] : std::vector<std::pair<uint64_t, uint64_t>>{{0, 2}, {2, 0}}) {
        Image src = makeImage(w, h, pixels.data());
        Image32 destX = makeImage32(w, h, x.data()), destY = makeImage32(w, h, y.data());
        Image byteX = makeImage(w, h, bx.data()), byteY = makeImage(w, h, by.data());
        gradient(&src, &destX, &destY);
        absGradient(&src, &destX, &destY);
        EXPECT_EQ(sobel(&src, &destX, &destY), 0.0);
        EXPECT_EQ(sobel2(&src, &byteX, &byteY), 0);
        EXPECT_EQ(x[0], 5);
        EXPECT_EQ(y[0], 6);
        EXPECT_EQ(bx[0], 5);
        EXPECT_EQ(by[0], 6);
    }
}

// Weights of 1, 2, 1 apply to the right column minus the left, and to the bottom row minus the
// top. A right column of 100 gives 100 * (1 + 2 + 1) = 400.
TEST(Sobel, ResponsesAndEnergy) {
    struct Case {
        const char* name;
        std::vector<uint8_t> pixels;  // 3 x 3
        int32_t x, y;                 // the response at the centre
        // sobel2 stores the low 8 bits of each response: 400 becomes 400 - 256 = 144, -400 becomes
        // -400 + 512 = 112, and -1 becomes 255.
        uint8_t byteX, byteY;
        double energyRoot;
        // The sobel2 total is built from the wrapped bytes, with each pixel's root cut to an
        // integer: the corner case has the root of 18, about 4.24, and gives 4. For the bytes 1
        // and 255 the root of 65,026 gives 255.
        int32_t wrappedTotal;
    };
    const std::vector<Case> cases = {
        {"right column bright", {0, 0, 100, 0, 0, 100, 0, 0, 100}, 400, 0, 144, 0, 400.0, 144},
        {"left column bright", {100, 0, 0, 100, 0, 0, 100, 0, 0}, -400, 0, 112, 0, 400.0, 112},
        {"bottom row bright", {0, 0, 0, 0, 0, 0, 1, 1, 1}, 0, 4, 0, 4, 4.0, 4},
        {"corner", {0, 0, 0, 0, 0, 0, 0, 0, 3}, 3, 3, 3, 3, std::sqrt(18.0), 4},
        {"negative small", {0, 0, 1, 0, 0, 0, 0, 0, 0}, 1, -1, 1, 255, std::sqrt(2.0), 255},
        {"uniform", {7, 7, 7, 7, 7, 7, 7, 7, 7}, 0, 0, 0, 0, 0.0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels = c.pixels;
        Image src = makeImage(3, 3, pixels.data());
        Pair32 d(3, 3, 777);
        EXPECT_EQ(sobel(&src, &d.destX, &d.destY), c.energyRoot) << c.name;
        // In a 3 x 3 image the centre is the only pixel with all eight neighbours. The other eight
        // must be set to 0, which replaces the marker.
        EXPECT_EQ(d.x, (std::vector<int32_t>{0, 0, 0, 0, c.x, 0, 0, 0, 0})) << c.name;
        EXPECT_EQ(d.y, (std::vector<int32_t>{0, 0, 0, 0, c.y, 0, 0, 0, 0})) << c.name;

        Pair8 b(3, 3, 99);
        EXPECT_EQ(sobel2(&src, &b.destX, &b.destY), c.wrappedTotal) << c.name;
        EXPECT_EQ(b.x, (std::vector<uint8_t>{0, 0, 0, 0, c.byteX, 0, 0, 0, 0})) << c.name;
        EXPECT_EQ(b.y, (std::vector<uint8_t>{0, 0, 0, 0, c.byteY, 0, 0, 0, 0})) << c.name;
    }
}

TEST(Sobel, SumsEveryInteriorPixel) {
    // A 6 x 5 ramp p = 10x + 3y: X = 80 and Y = 24 at each of the 4 x 3 interior pixels.
    const uint64_t w = 6, h = 5;
    std::vector<uint8_t> pixels;
    for (uint64_t y = 0; y < h; ++y) {
        for (uint64_t x = 0; x < w; ++x) {
            // The largest value is 10 * 5 + 3 * 4 = 62, so the ramp fits a byte without wrapping.
            pixels.push_back(static_cast<uint8_t>(10 * x + 3 * y));
        }
    }
    Image src = makeImage(w, h, pixels.data());
    Pair32 d(w, h, 777);
    // sobel takes one root over the squares of all interior pixels. X is 4 * 20 = 80, as the outer
    // columns differ by 20, and Y is 4 * 6 = 24.
    EXPECT_EQ(sobel(&src, &d.destX, &d.destY), std::sqrt(12.0 * (80 * 80 + 24 * 24)));
    for (uint64_t y = 0; y < h; ++y) {
        for (uint64_t x = 0; x < w; ++x) {
            const bool border = y == 0 || y == h - 1 || x == 0 || x == w - 1;
            EXPECT_EQ(d.x[y * w + x], border ? 0 : 80) << x << "," << y;
            EXPECT_EQ(d.y[y * w + x], border ? 0 : 24) << x << "," << y;
        }
    }
    // sobel2: bytes 80 and 24, floor(sqrt(6976)) = 83 per pixel.
    Pair8 b(w, h, 99);
    // Here the root is cut for each pixel before adding, so the total is 996 and not the single
    // root of about 289 that sobel returns.
    EXPECT_EQ(sobel2(&src, &b.destX, &b.destY), 12 * 83);
}

// With a side below 3 no pixel has a full neighbourhood. Unlike for an empty image, the
// destinations do have elements, and these must be cleared to 0.
TEST(Sobel, NoInteriorPixel) {
    for (const auto& [w, h] : std::vector<std::pair<uint64_t, uint64_t>>{{2, 5}, {5, 2}, {1, 1}, {3, 1}}) {
        std::vector<uint8_t> pixels(w * h);
        for (uint64_t i = 0; i < w * h; ++i) {
            // The step of 97, wrapped to a byte, makes neighbouring pixels differ, so a response
            // computed by mistake would seldom be 0.
            pixels[i] = static_cast<uint8_t>(i * 97);
        }
        Image src = makeImage(w, h, pixels.data());
        Pair32 d(w, h, 777);
        Pair8 b(w, h, 99);
        EXPECT_EQ(sobel(&src, &d.destX, &d.destY), 0.0);
        EXPECT_EQ(sobel2(&src, &b.destX, &b.destY), 0);
        EXPECT_EQ(d.x, std::vector<int32_t>(w * h, 0));
        EXPECT_EQ(d.y, std::vector<int32_t>(w * h, 0));
        EXPECT_EQ(b.x, std::vector<uint8_t>(w * h, 0));
        EXPECT_EQ(b.y, std::vector<uint8_t>(w * h, 0));
    }
}

TEST(Conversions, ElementWise) {
    std::vector<int32_t> wide = {-1, 0, 255, 256, 300, -256};
    std::vector<uint8_t> narrow(6, 7);
    // 2 x 3 and 3 x 2: paired in buffer order.
    Image32 src32 = makeImage32(2, 3, wide.data());
    // Only the element count has to agree, 6 on both sides; the shapes may differ.
    Image dest8 = makeImage(3, 2, narrow.data());
    convI32toU8(&src32, &dest8);
    // Values outside 0 to 255 keep their low 8 bits and are not clamped: 300 - 256 = 44, and -1
    // becomes 255.
    EXPECT_EQ(narrow, (std::vector<uint8_t>{255, 0, 255, 0, 44, 0}));

    std::vector<uint8_t> bytes = {0, 128, 255};
    std::vector<int32_t> widened(3, -9);
    Image src8 = makeImage(3, 1, bytes.data());
    Image32 dest32 = makeImage32(1, 3, widened.data());
    convU8toI32(&src8, &dest32);
    // Bytes widen as unsigned values, so 255 stays 255 and does not become -1.
    EXPECT_EQ(widened, (std::vector<int32_t>{0, 128, 255}));

    std::vector<double> values = {4.0, 0.0, 2.25, -1.0}, roots(4, 9.0);
    ImageDouble srcDouble = makeImageDouble(2, 2, values.data());
    ImageDouble destDouble = makeImageDouble(4, 1, roots.data());
    imageSqrt(&srcDouble, &destDouble);
    EXPECT_EQ(roots[0], 2.0);
    EXPECT_EQ(roots[1], 0.0);
    EXPECT_EQ(roots[2], 1.5);
    EXPECT_TRUE(std::isnan(roots[3]));
    // Source and destination may be the same image, since each result depends only on the element
    // it replaces.
    imageSqrt(&srcDouble, &srcDouble);  // in place
    EXPECT_EQ(values[2], 1.5);
}

TEST(GradientDeathTest, DerivativeDestinationsOfTheWrongSize) {
    // In this style GoogleTest runs the test program again for each death statement instead of
    // continuing in a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<uint8_t> pixels(12, 1);
    std::vector<int32_t> x(12), y(12);
    std::vector<uint8_t> bx(12), by(12);
    Image src = makeImage(4, 3, pixels.data());
    Image32 good = makeImage32(4, 3, x.data()), goodY = makeImage32(4, 3, y.data());
    // These records share the buffers of the matching ones and differ only in the size they state,
    // which is what the checks compare.
    Image32 narrowX = makeImage32(3, 3, x.data()), narrowY = makeImage32(3, 3, y.data());
    Image32 shortY = makeImage32(4, 2, y.data());
    Image goodByte = makeImage(4, 3, bx.data()), goodByteY = makeImage(4, 3, by.data());
    Image narrowByteX = makeImage(3, 3, bx.data()), shortByteY = makeImage(4, 2, by.data());
    // The pattern is searched for in the error output of the dying process. It repeats the text of
    // the asserted condition, so rewording that condition, even just its spacing, breaks these
    // tests.
    const char* xFails = "src->h == destX->h && src->w == destX->w";
    const char* yFails = "src->h == destY->h && src->w == destY->w";

    EXPECT_DEATH(gradient(&src, &good, &narrowY), yFails);
    EXPECT_DEATH(gradient(&src, &narrowX, &narrowY), xFails);  // destX is checked first
    EXPECT_DEATH(absGradient(&src, &good, &shortY), yFails);
    EXPECT_DEATH(absGradient(&src, &narrowX, &goodY), xFails);
    EXPECT_DEATH(sobel(&src, &good, &shortY), yFails);
    // Both destinations are wrong here as well, and the report must be the one for destX.
    EXPECT_DEATH(sobel(&src, &narrowX, &shortY), xFails);
    EXPECT_DEATH(sobel2(&src, &goodByte, &shortByteY), yFails);
    EXPECT_DEATH(sobel2(&src, &narrowByteX, &goodByteY), xFails);
    // The report names the operation.
    EXPECT_DEATH(gradient(&src, &narrowX, &goodY), "gradient.*Assertion");
}

TEST(GradientDeathTest, ElementCountsThatDiffer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<uint8_t> bytes(6);
    std::vector<int32_t> wide(6);
    std::vector<double> values(6, 1.0), out(6);
    // 2 * 3 = 6 elements against 2 * 2 = 4: the conversions compare the products and not the
    // sides.
    Image src8 = makeImage(2, 3, bytes.data()), small8 = makeImage(2, 2, bytes.data());
    Image32 src32 = makeImage32(2, 3, wide.data()), small32 = makeImage32(2, 2, wide.data());
    ImageDouble srcDouble = makeImageDouble(2, 3, values.data()), smallDouble = makeImageDouble(2, 2, out.data());
    // The stars are escaped because the text is a regular expression. The missing space after the
    // second one belongs to the asserted text.
    const char* countFails = "src->w \\* src->h == dest->w \\*dest->h";
    EXPECT_DEATH(convU8toI32(&src8, &small32), countFails);
    EXPECT_DEATH(convI32toU8(&src32, &small8), countFails);
    EXPECT_DEATH(imageSqrt(&srcDouble, &smallDouble), countFails);
}

namespace {

// The destX buffer of a call that must fail on destY before writing anything; the abort
// handler of the dying child reports whether it is still untouched (status 3) or not (4).
std::vector<int32_t> guardedX(9, 5);

// A signal handler receives only the signal number, so the buffer it inspects has to be global.
// _Exit ends the process at once with the chosen status; if the handler returned, abort would
// still end the process by signal and the expected exit code would not appear.
void exitWithGuardState(int) { std::_Exit(guardedX == std::vector<int32_t>(9, 5) ? 3 : 4); }

}  // namespace

TEST(GradientDeathTest, NothingIsWrittenBeforeTheCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<uint8_t> pixels(9, 1);
    std::vector<int32_t> y(9, 5);
    Image src = makeImage(3, 3, pixels.data());
    // destX has the right size and only destY is too short. An operation that filled destX before
    // checking destY would change the guard and exit with 4.
    Image32 destX = makeImage32(3, 3, guardedX.data()), destY = makeImage32(3, 2, y.data());
    for (auto* op : {gradient, absGradient}) {
        // The handler is installed inside the tested statement, so it takes effect only in the
        // child process. The assertion text must appear too, which ties the abort to the destY
        // check.
        EXPECT_EXIT(
            {
                std::signal(SIGABRT, exitWithGuardState);
                op(&src, &destX, &destY);
            },
            testing::ExitedWithCode(3), "src->h == destY->h && src->w == destY->w");
    }
    // The same guard for sobel, whose returned energy is of no interest here because the call must
    // not return.
    EXPECT_EXIT(
        {
            std::signal(SIGABRT, exitWithGuardState);
            sobel(&src, &destX, &destY);
        },
        testing::ExitedWithCode(3), "src->h == destY->h && src->w == destY->w");
}
