// The precondition checks below guard against programming errors and stay on in every build.
#undef NDEBUG

#include "tools/definitions.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// ==== Records ==================================================================================

namespace {

// The analyzer cannot go on without its buffers: report and stop. Called from worker threads
// too, so the process ends with _Exit after flushing what was already written.
[[noreturn]] void outOfMemory(uint64_t w, uint64_t h, uint64_t elementSize) {
    std::fprintf(stderr, "Out of memory: cannot allocate an image of %llu x %llu elements of %llu bytes\n",
                 static_cast<unsigned long long>(w), static_cast<unsigned long long>(h),
                 static_cast<unsigned long long>(elementSize));
    std::fflush(nullptr);
    std::_Exit(255);
}

void* allocBuffer(uint64_t w, uint64_t h, uint64_t elementSize) {
    uint64_t count = 0;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(w, h, &count) || __builtin_mul_overflow(count, elementSize, &bytes)) {
        outOfMemory(w, h, elementSize);
    }
    void* data = std::malloc(bytes);
    if (data == nullptr && bytes != 0) {
        outOfMemory(w, h, elementSize);
    }
    return data;
}

void* callocBuffer(uint64_t w, uint64_t h, uint64_t elementSize) {
    uint64_t count = 0;
    if (__builtin_mul_overflow(w, h, &count)) {
        outOfMemory(w, h, elementSize);
    }
    void* data = std::calloc(count, elementSize);
    if (data == nullptr && count != 0) {
        outOfMemory(w, h, elementSize);
    }
    return data;
}

}  // namespace

Image makeImage(uint64_t w, uint64_t h, uint8_t* data) { return Image{w, h, data}; }

Image allocImage(uint64_t w, uint64_t h) {
    return Image{w, h, static_cast<uint8_t*>(allocBuffer(w, h, sizeof(uint8_t)))};
}

Image callocImage(uint64_t w, uint64_t h) {
    return Image{w, h, static_cast<uint8_t*>(callocBuffer(w, h, sizeof(uint8_t)))};
}

void freeImage(Image* image) { std::free(image->data); }

Image32 makeImage32(uint64_t w, uint64_t h, int32_t* data) { return Image32{w, h, data}; }

Image32 allocImage32(uint64_t w, uint64_t h) {
    return Image32{w, h, static_cast<int32_t*>(allocBuffer(w, h, sizeof(int32_t)))};
}

Image32 callocImage32(uint64_t w, uint64_t h) {
    return Image32{w, h, static_cast<int32_t*>(callocBuffer(w, h, sizeof(int32_t)))};
}

void freeImage32(Image32* image) { std::free(image->data); }

ImageDouble makeImageDouble(uint64_t w, uint64_t h, double* data) { return ImageDouble{w, h, data}; }

ImageDouble allocImageDouble(uint64_t w, uint64_t h) {
    return ImageDouble{w, h, static_cast<double*>(allocBuffer(w, h, sizeof(double)))};
}

ImageDouble callocImageDouble(uint64_t w, uint64_t h) {
    return ImageDouble{w, h, static_cast<double*>(callocBuffer(w, h, sizeof(double)))};
}

void freeImageDouble(ImageDouble* image) { std::free(image->data); }

void printRange(const Image* src, int32_t xFrom, int32_t xTo, int32_t yFrom, int32_t yTo) {
    const uint8_t* next = src->data;
    for (int64_t y = yFrom; y <= yTo; ++y) {
        for (int64_t x = xFrom; x <= xTo; ++x) {
            std::printf("%03i ", static_cast<int>(*next++));
        }
        std::printf("\n");
    }
}

void printRange32(const Image32* src, int32_t xFrom, int32_t xTo, int32_t yFrom, int32_t yTo) {
    const int32_t* next = src->data;
    for (int64_t y = yFrom; y <= yTo; ++y) {
        for (int64_t x = xFrom; x <= xTo; ++x) {
            std::printf("%i  ", static_cast<int>(*next++));
        }
        std::printf("\n");
    }
}

// ==== Activity measures ========================================================================

double spatialAct(const Image* src) {
    const uint64_t w = src->w;
    const uint64_t h = src->h;
    if (w < 3 || h < 3) {
        return 0.0;
    }
    double energy = 0.0;
    for (uint64_t y = 1; y + 1 < h; ++y) {
        const uint8_t* above = src->data + (y - 1) * w;
        const uint8_t* row = above + w;
        const uint8_t* below = row + w;
        for (uint64_t x = 1; x + 1 < w; ++x) {
            const int32_t gx = (above[x + 1] + 2 * row[x + 1] + below[x + 1]) -
                               (above[x - 1] + 2 * row[x - 1] + below[x - 1]);
            const int32_t gy = (below[x - 1] + 2 * below[x] + below[x + 1]) -
                               (above[x - 1] + 2 * above[x] + above[x + 1]);
            energy += static_cast<double>(gx * gx + gy * gy);
        }
    }
    return std::sqrt(energy);
}

double temporalAct(const Image* a, const Image* b) {
    const uint64_t n = a->w * a->h;
    int64_t sum = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const int32_t d = static_cast<int32_t>(a->data[i]) - static_cast<int32_t>(b->data[i]);
        sum += d * d;
    }
    return std::sqrt(static_cast<double>(sum));
}

int64_t sumAndSquareSum(const Image* src, int64_t* sum, int64_t* squareSum) {
    *sum = 0;
    *squareSum = 0;
    // The pixel count as the signed 32-bit product of the low 32 bits of w and h.
    const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(src->w) * static_cast<uint32_t>(src->h));
    int64_t s = 0;
    int64_t q = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t p = src->data[i];
        s += p;
        q += p * p;
    }
    *sum = s;
    *squareSum = q;
    return s;
}

// ==== Wrapping 32-bit arithmetic ===============================================================

namespace {

// 32-bit signed sums and products that wrap around modulo 2^32 instead of overflowing: the
// arithmetic is done on the unsigned twins and the bits are taken back as a signed value.
int32_t addWrap32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t subWrap32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t mulWrap32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The element count of the element-wise operations: w * h formed in 32-bit arithmetic and read
// as a signed value, as the callers size their images below 2^31 elements.
int32_t elementCount32(uint64_t w, uint64_t h) {
    return static_cast<int32_t>(static_cast<uint32_t>(w) * static_cast<uint32_t>(h));
}

}  // namespace

// ==== Block sums and integral images ===========================================================

void blockSums(const Image* src, Image32* dest, uint64_t blockWidth, uint64_t blockHeight) {
    for (uint64_t i = 0; i < dest->h; ++i) {
        for (uint64_t y = i * blockHeight; y < (i + 1) * blockHeight; ++y) {
            const uint8_t* row = src->data + y * src->w;
            int32_t* cells = dest->data + i * dest->w;
            for (uint64_t k = 0; k < dest->w; ++k) {
                const uint8_t* pixel = row + k * blockWidth;
                for (uint64_t x = 0; x < blockWidth; ++x) {
                    cells[k] = addWrap32(cells[k], pixel[x]);
                }
            }
        }
    }
}

// The sum of width * height bytes in address order; the count is a 32-bit product.
int32_t sumH(const uint8_t* data, int32_t width, int32_t height) {
    const int32_t n = mulWrap32(width, height);
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        sum = addWrap32(sum, data[i]);
    }
    return sum;
}

// The same sum as sumH, visited column by column.
int32_t sumV(const uint8_t* data, int32_t width, int32_t height) {
    int32_t sum = 0;
    for (int64_t x = 0; x < width; ++x) {
        for (int64_t y = 0; y < height; ++y) {
            sum = addWrap32(sum, data[y * width + x]);
        }
    }
    return sum;
}

// Summed-area table of an 8-bit image, one running row sum added to the cell above.
void integrate(const Image* src, Image32* dest) {
    const uint64_t w = src->w;
    const uint64_t h = src->h;
    for (uint64_t y = 0; y < h; ++y) {
        const uint8_t* row = src->data + y * w;
        int32_t* table = dest->data + y * w;
        const int32_t* tableAbove = (y == 0) ? nullptr : table - w;
        int32_t runningSum = 0;
        for (uint64_t x = 0; x < w; ++x) {
            runningSum = addWrap32(runningSum, row[x]);
            table[x] = (y == 0) ? runningSum : addWrap32(tableAbove[x], runningSum);
        }
    }
}

void onlyCopy(const Image* src, Image* dest) {
    const uint64_t w = src->w;
    for (uint64_t y = 0; y < src->h; ++y) {
        const uint8_t* from = src->data + y * w;
        uint8_t* to = dest->data + y * w;
        for (uint64_t x = 0; x < w; ++x) {
            to[x] = from[x];
        }
    }
}

namespace {

// Cell (x, y) of a summed-area table.
int32_t tableAt(const Image32* table, uint64_t x, uint64_t y) { return table->data[y * table->w + x]; }

// A block of no pixels sums to 0: with a block side of 0 every grid cell is set to 0, which is
// what block sums into a zero-filled grid give, and no corner outside the table is read.
bool clearEmptyBlocks(Image32* dest, uint64_t blockWidth, uint64_t blockHeight) {
    if (blockWidth != 0 && blockHeight != 0) {
        return false;
    }
    for (uint64_t i = 0; i < dest->w * dest->h; ++i) {
        dest->data[i] = 0;
    }
    return true;
}

}  // namespace

// Four corners per block; the first block row and column leave out the corners of row -1 and
// column -1. The 32-bit arithmetic wraps, so a block sum is exact even when corners have wrapped.
void blockSumsInteg(const Image32* src, Image32* dest, uint64_t blockWidth, uint64_t blockHeight) {
    if (clearEmptyBlocks(dest, blockWidth, blockHeight)) {
        return;
    }
    for (uint64_t i = 0; i < dest->h; ++i) {
        const uint64_t bottom = (i + 1) * blockHeight - 1;
        int32_t* cells = dest->data + i * dest->w;
        for (uint64_t k = 0; k < dest->w; ++k) {
            const uint64_t right = (k + 1) * blockWidth - 1;
            int32_t sum = tableAt(src, right, bottom);
            if (k > 0) {
                sum = subWrap32(sum, tableAt(src, k * blockWidth - 1, bottom));
            }
            if (i > 0) {
                sum = subWrap32(sum, tableAt(src, right, i * blockHeight - 1));
            }
            if (i > 0 && k > 0) {
                sum = addWrap32(sum, tableAt(src, k * blockWidth - 1, i * blockHeight - 1));
            }
            cells[k] = sum;
        }
    }
}

// As blockSumsInteg, but the right-hand corners of each block are kept as the left-hand corners
// of the next one, so each block reads only its bottom-right (and top-right) cell.
void blockSumsInteg2(const Image32* src, Image32* dest, uint64_t blockWidth, uint64_t blockHeight) {
    if (clearEmptyBlocks(dest, blockWidth, blockHeight)) {
        return;
    }
    for (uint64_t i = 0; i < dest->h; ++i) {
        const uint64_t bottom = (i + 1) * blockHeight - 1;
        int32_t* cells = dest->data + i * dest->w;
        int32_t leftBottom = 0;
        int32_t leftTop = 0;
        for (uint64_t k = 0; k < dest->w; ++k) {
            const uint64_t right = (k + 1) * blockWidth - 1;
            const int32_t rightBottom = tableAt(src, right, bottom);
            if (i == 0) {
                cells[k] = subWrap32(rightBottom, leftBottom);
            } else {
                const int32_t rightTop = tableAt(src, right, i * blockHeight - 1);
                cells[k] = addWrap32(subWrap32(subWrap32(rightBottom, leftBottom), rightTop), leftTop);
                leftTop = rightTop;
            }
            leftBottom = rightBottom;
        }
    }
}

// ==== Pixel arithmetic =========================================================================
// The element-wise operations take their count from src1 and read element k of every source
// before writing element k of dest, so dest may be one of the sources.

int32_t sumPixels(const Image* src) {
    const uint64_t n = src->w * src->h;
    int32_t sum = 0;
    for (uint64_t i = 0; i < n; ++i) {
        sum = addWrap32(sum, src->data[i]);
    }
    return sum;
}

int64_t sumPixels32(const Image32* src) {
    const uint64_t n = src->w * src->h;
    int64_t sum = 0;
    for (uint64_t i = 0; i < n; ++i) {
        sum += src->data[i];
    }
    return sum;
}

void addSquares(const Image* src1, const Image* src2, Image32* dest) {
    const int32_t n = elementCount32(src1->w, src1->h);
    for (int32_t k = 0; k < n; ++k) {
        const int32_t a = src1->data[k];
        const int32_t b = src2->data[k];
        dest->data[k] = a * a + b * b;
    }
}

void addSquares32(const Image32* src1, const Image32* src2, Image32* dest) {
    const int32_t n = elementCount32(src1->w, src1->h);
    for (int32_t k = 0; k < n; ++k) {
        const int32_t a = src1->data[k];
        const int32_t b = src2->data[k];
        dest->data[k] = addWrap32(mulWrap32(a, a), mulWrap32(b, b));
    }
}

void multiply(const Image32* src1, const Image32* src2, Image32* dest) {
    const int32_t n = elementCount32(src1->w, src1->h);
    for (int32_t k = 0; k < n; ++k) {
        dest->data[k] = mulWrap32(src1->data[k], src2->data[k]);
    }
}

void divide(const Image32* src1, const Image32* src2, ImageDouble* dest) {
    const int32_t n = elementCount32(src1->w, src1->h);
    for (int32_t k = 0; k < n; ++k) {
        dest->data[k] = static_cast<double>(src1->data[k]) / static_cast<double>(src2->data[k]);
    }
}

void divideDouble(const ImageDouble* src1, const ImageDouble* src2, ImageDouble* dest) {
    const int32_t n = elementCount32(src1->w, src1->h);
    for (int32_t k = 0; k < n; ++k) {
        dest->data[k] = src1->data[k] / src2->data[k];
    }
}

int32_t areEqual(const Image* a, const Image* b) {
    if (a == b) {
        return 1;
    }
    if (a->w != b->w || a->h != b->h) {
        return 0;
    }
    if (a->data == b->data) {
        return 1;
    }
    const uint64_t n = a->w * a->h;
    for (uint64_t i = 0; i < n; ++i) {
        if (a->data[i] != b->data[i]) {
            return 0;
        }
    }
    return 1;
}

// dest is the map; its width decides how much of each source row is compared, and the source
// rows are stepped with the source's own stride.
void compareShifted(const Image* src, Image* dest, int32_t shift) {
    for (uint64_t y = 0; y < dest->h; ++y) {
        const int64_t rowStart = static_cast<int64_t>(y * src->w);
        uint8_t* marks = dest->data + y * dest->w;
        for (uint64_t x = 0; x < dest->w; ++x) {
            const int64_t k = rowStart + static_cast<int64_t>(x);
            marks[x] = (src->data[k] == src->data[k + shift]) ? 1 : 0;
        }
    }
}

// ==== Roberts cross ============================================================================

namespace {

// The two diagonal differences at source pixel (x, y), x >= 1 and y >= 1, of an image of
// row stride w.
void robertsAt(const uint8_t* data, uint64_t w, uint64_t x, uint64_t y, int32_t* gx, int32_t* gy) {
    const uint8_t* above = data + (y - 1) * w;
    const uint8_t* row = data + y * w;
    *gx = static_cast<int32_t>(above[x - 1]) - static_cast<int32_t>(row[x]);
    *gy = static_cast<int32_t>(above[x]) - static_cast<int32_t>(row[x - 1]);
}

}  // namespace

void roberts(const Image* src, Image32* destX, Image32* destY) {
    assert(src->h == destX->h && src->w == destX->w);
    assert(src->h == destY->h && src->w == destY->w);
    const uint64_t w = src->w;
    for (uint64_t y = 0; y < src->h; ++y) {
        int32_t* x0 = destX->data + y * w;
        int32_t* y0 = destY->data + y * w;
        for (uint64_t x = 0; x < w; ++x) {
            if (y == 0 || x == 0) {
                x0[x] = 0;
                y0[x] = 0;
            } else {
                robertsAt(src->data, w, x, y, &x0[x], &y0[x]);
            }
        }
    }
}

void robertsSkip(const Image* src, Image32* destX, Image32* destY, int32_t stepX, int32_t stepY) {
    const uint64_t gridW = destX->w;
    const uint64_t gridH = destX->h;
    const uint64_t sx = static_cast<uint64_t>(stepX);
    const uint64_t sy = static_cast<uint64_t>(stepY);
    for (uint64_t i = 0; i < gridH; ++i) {
        int32_t* outX = destX->data + i * gridW;
        int32_t* outY = destY->data + i * gridW;
        for (uint64_t j = 0; j < gridW; ++j) {
            if (i == 0 || j == 0) {
                outX[j] = 0;
                outY[j] = 0;
            } else {
                robertsAt(src->data, src->w, j * sx, i * sy, &outX[j], &outY[j]);
            }
        }
    }
}

// ==== Run counting =============================================================================

namespace {

bool aboveThreshold(int32_t value, double threshold) { return static_cast<double>(value) > threshold; }

}  // namespace

// Runs along each row, cut at every block edge; a run is counted when its length reaches
// minLength.
void countSeqsH(const Image32* src, Image32* dest, uint64_t blockWidth, uint64_t blockHeight,
                double threshold, int32_t minLength) {
    for (uint64_t i = 0; i < dest->h; ++i) {
        int32_t* cells = dest->data + i * dest->w;
        for (uint64_t y = i * blockHeight; y < (i + 1) * blockHeight; ++y) {
            const int32_t* row = src->data + y * src->w;
            for (uint64_t k = 0; k < dest->w; ++k) {
                int32_t run = 0;
                for (uint64_t x = k * blockWidth; x < (k + 1) * blockWidth; ++x) {
                    if (aboveThreshold(row[x], threshold)) {
                        run = addWrap32(run, 1);
                        if (run == minLength) {
                            cells[k] = addWrap32(cells[k], 1);
                        }
                    } else {
                        run = 0;
                    }
                }
            }
        }
    }
}

// Runs down each column, followed through the rows of one block row with one counter per column
// and cut at the block row's lower edge, where every counter is reset.
void countSeqsV(const Image32* src, Image32* dest, Image32* counters, uint64_t blockWidth,
                uint64_t blockHeight, double threshold, int32_t minLength) {
    int32_t* c = counters->data;
    for (uint64_t i = 0; i < dest->h; ++i) {
        int32_t* cells = dest->data + i * dest->w;
        const uint64_t lastRow = (i + 1) * blockHeight - 1;
        for (uint64_t y = i * blockHeight; y < (i + 1) * blockHeight; ++y) {
            const int32_t* row = src->data + y * src->w;
            for (uint64_t k = 0; k < dest->w; ++k) {
                for (uint64_t x = k * blockWidth; x < (k + 1) * blockWidth; ++x) {
                    if (aboveThreshold(row[x], threshold)) {
                        c[x] = addWrap32(c[x], 1);
                        if (c[x] == minLength) {
                            cells[k] = addWrap32(cells[k], 1);
                        }
                    } else {
                        c[x] = 0;
                    }
                    if (y == lastRow) {
                        c[x] = 0;
                    }
                }
            }
        }
    }
}

// Scans the buffer as one flat sequence. A run is measured only while the scan stays inside the
// first row, and its measured length includes the element that ends it; from the second row on
// every element above the threshold has a measured length of 1.
int32_t tempCountSeqsH(const Image32* src, Image32* unused, int32_t threshold, uint64_t unused2,
                       uint64_t unused3, int32_t minLength) {
    (void)unused;
    (void)unused2;
    (void)unused3;
    const uint64_t n = src->w * src->h;
    int32_t count = 0;
    uint64_t i = 0;
    while (i < n) {
        if (src->data[i] <= threshold) {
            ++i;
            continue;
        }
        uint64_t j = i + 1;
        while (j < src->w) {
            const int32_t value = src->data[j];
            ++j;
            if (value <= threshold) {
                break;
            }
        }
        if (static_cast<int64_t>(j - i) >= minLength) {
            count = addWrap32(count, 1);
        }
        i = j;
    }
    return count;
}

// Counts the horizontal runs of the image: maximal stretches of elements strictly above
// `threshold` within one row, whatever their length, each row ending any run it holds. An
// image with no elements has no runs.
int32_t tempCountSeqsH2(const Image32* src, Image32* unused, int32_t threshold) {
    (void)unused;
    int32_t count = 0;
    for (uint64_t y = 0; y < src->h; ++y) {
        const int32_t* row = src->data + y * src->w;
        bool inRun = false;
        for (uint64_t x = 0; x < src->w; ++x) {
            const bool above = row[x] > threshold;
            if (above && !inRun) {
                count = addWrap32(count, 1);
            }
            inRun = above;
        }
    }
    return count;
}

// ==== Gradient and Sobel =======================================================================
// Every element of both destinations is written; the border where an operation has no
// difference to form is 0.

namespace {

// Backward differences to the left (X) and the upper (Y) neighbour, or their absolute values;
// row 0 and column 0 have no neighbour there and are 0.
void backwardDifferences(const Image* src, Image32* destX, Image32* destY, bool absolute) {
    const uint64_t w = src->w;
    for (uint64_t y = 0; y < src->h; ++y) {
        const uint8_t* row = src->data + y * w;
        const uint8_t* above = (y == 0) ? nullptr : row - w;
        int32_t* outX = destX->data + y * w;
        int32_t* outY = destY->data + y * w;
        for (uint64_t x = 0; x < w; ++x) {
            if (y == 0 || x == 0) {
                outX[x] = 0;
                outY[x] = 0;
                continue;
            }
            const int32_t dx = static_cast<int32_t>(row[x]) - static_cast<int32_t>(row[x - 1]);
            const int32_t dy = static_cast<int32_t>(row[x]) - static_cast<int32_t>(above[x]);
            outX[x] = absolute ? std::abs(dx) : dx;
            outY[x] = absolute ? std::abs(dy) : dy;
        }
    }
}

}  // namespace

void gradient(const Image* src, Image32* destX, Image32* destY) {
    assert(src->h == destX->h && src->w == destX->w);
    assert(src->h == destY->h && src->w == destY->w);
    backwardDifferences(src, destX, destY, false);
}

void absGradient(const Image* src, Image32* destX, Image32* destY) {
    assert(src->h == destX->h && src->w == destX->w);
    assert(src->h == destY->h && src->w == destY->w);
    backwardDifferences(src, destX, destY, true);
}

namespace {

bool isSobelBorder(uint64_t x, uint64_t y, uint64_t w, uint64_t h) {
    return y == 0 || y == h - 1 || x == 0 || x == w - 1;
}

// The two Sobel responses at interior pixel (x, y) of an image of row stride w: right column
// minus left column, lower row minus upper row.
void sobelAt(const uint8_t* data, uint64_t w, uint64_t x, uint64_t y, int32_t* gx, int32_t* gy) {
    const uint8_t* above = data + (y - 1) * w;
    const uint8_t* row = above + w;
    const uint8_t* below = row + w;
    *gx = (above[x + 1] + 2 * row[x + 1] + below[x + 1]) - (above[x - 1] + 2 * row[x - 1] + below[x - 1]);
    *gy = (below[x - 1] + 2 * below[x] + below[x + 1]) - (above[x - 1] + 2 * above[x] + above[x + 1]);
}

}  // namespace

double sobel(const Image* src, Image32* destX, Image32* destY) {
    assert(src->h == destX->h && src->w == destX->w);
    assert(src->h == destY->h && src->w == destY->w);
    const uint64_t w = src->w;
    const uint64_t h = src->h;
    double energy = 0.0;
    for (uint64_t y = 0; y < h; ++y) {
        int32_t* outX = destX->data + y * w;
        int32_t* outY = destY->data + y * w;
        for (uint64_t x = 0; x < w; ++x) {
            if (isSobelBorder(x, y, w, h)) {
                outX[x] = 0;
                outY[x] = 0;
                continue;
            }
            sobelAt(src->data, w, x, y, &outX[x], &outY[x]);
            const double gx = static_cast<double>(outX[x]);
            const double gy = static_cast<double>(outY[x]);
            energy += gx * gx + gy * gy;
        }
    }
    return std::sqrt(energy);
}

// The responses are stored as their low 8 bits, and the result adds up the integer parts of the
// magnitudes of those bytes. A total beyond the 32-bit range wraps around modulo 2^32.
int32_t sobel2(const Image* src, Image* destX, Image* destY) {
    assert(src->h == destX->h && src->w == destX->w);
    assert(src->h == destY->h && src->w == destY->w);
    const uint64_t w = src->w;
    const uint64_t h = src->h;
    int64_t total = 0;
    for (uint64_t y = 0; y < h; ++y) {
        uint8_t* outX = destX->data + y * w;
        uint8_t* outY = destY->data + y * w;
        for (uint64_t x = 0; x < w; ++x) {
            if (isSobelBorder(x, y, w, h)) {
                outX[x] = 0;
                outY[x] = 0;
                continue;
            }
            int32_t gx = 0;
            int32_t gy = 0;
            sobelAt(src->data, w, x, y, &gx, &gy);
            outX[x] = static_cast<uint8_t>(gx);
            outY[x] = static_cast<uint8_t>(gy);
            const int32_t bx = outX[x];
            const int32_t by = outY[x];
            total = static_cast<int64_t>(static_cast<double>(total) + std::sqrt(static_cast<double>(bx * bx + by * by)));
        }
    }
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(total)));
}

void imageSqrt(const ImageDouble* src, ImageDouble* dest) {
    assert(src->w * src->h == dest->w *dest->h);
    const uint64_t n = src->w * src->h;
    for (uint64_t i = 0; i < n; ++i) {
        dest->data[i] = std::sqrt(src->data[i]);
    }
}

void convU8toI32(const Image* src, Image32* dest) {
    assert(src->w * src->h == dest->w *dest->h);
    const uint64_t n = src->w * src->h;
    for (uint64_t i = 0; i < n; ++i) {
        dest->data[i] = src->data[i];
    }
}

// Keeps the low 8 bits of every element: no clamping.
void convI32toU8(const Image32* src, Image* dest) {
    assert(src->w * src->h == dest->w *dest->h);
    const uint64_t n = src->w * src->h;
    for (uint64_t i = 0; i < n; ++i) {
        dest->data[i] = static_cast<uint8_t>(src->data[i]);
    }
}

// ==== Deviation statistics and filtering =======================================================
// The grid size of the deviation operations comes from `sums`; the other grid records have the
// same size. Sums are added to, so callers pass zero-filled grids.

void calculateStdDevs(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* stdDevs,
                      uint64_t blockWidth, uint64_t blockHeight) {
    const uint64_t gridW = sums->w;
    const double n = static_cast<double>(blockWidth * blockHeight);
    for (uint64_t i = 0; i < sums->h; ++i) {
        int32_t* s = sums->data + i * gridW;
        int32_t* q = squareSums->data + i * gridW;
        for (uint64_t y = i * blockHeight; y < (i + 1) * blockHeight; ++y) {
            const uint8_t* row = src->data + y * src->w;
            for (uint64_t k = 0; k < gridW; ++k) {
                const uint8_t* pixel = row + k * blockWidth;
                for (uint64_t x = 0; x < blockWidth; ++x) {
                    const int32_t p = pixel[x];
                    s[k] = addWrap32(s[k], p);
                    q[k] = addWrap32(q[k], p * p);
                }
            }
        }
        double* deviations = stdDevs->data + i * gridW;
        for (uint64_t k = 0; k < gridW; ++k) {
            const int64_t sum = s[k];
            const double sumSquared = static_cast<double>(sum * sum);
            deviations[k] = std::sqrt((static_cast<double>(q[k]) - sumSquared / n) / (n - 1.0));
        }
    }
}

// Applies the kernel, unmirrored, to every pixel of each block whose window stays inside the
// block; the kernel's margin of every block keeps what dest held.
int32_t filter(const Image* src, ImageDouble* dest, const ImageDouble* kernel, uint32_t blockCount,
               uint32_t blockWidth, uint32_t blockHeight) {
    if (src->w != dest->w || src->h != dest->h) {
        std::printf("Source and destination images do not match with their size!\n");
        return -1;
    }
    if (src->h < kernel->h) {
        std::printf("Source image is to small for that kernel!\n");
        return -1;
    }
    const uint64_t half = kernel->w / 2;
    const uint64_t bw = blockWidth;
    const uint64_t bh = blockHeight;
    for (uint64_t b = 0; b < blockCount; ++b) {
        for (uint64_t y = half; y + half < bh; ++y) {
            for (uint64_t x = half; x + half < bw; ++x) {
                const uint64_t column = b * bw + x;
                double acc = 0.0;
                for (uint64_t ky = 0; ky < kernel->h; ++ky) {
                    const uint8_t* row = src->data + (y - half + ky) * src->w + (column - half);
                    const double* weights = kernel->data + ky * kernel->w;
                    for (uint64_t kx = 0; kx < kernel->w; ++kx) {
                        acc = acc + static_cast<double>(row[kx]) * weights[kx];
                    }
                }
                dest->data[y * dest->w + column] = acc;
            }
        }
    }
    return 0;
}

// Leaves out each block's margin of half the kernel's width, the part filter cannot reach.
void calculateStdDevsDouble_ommitZeros(const ImageDouble* src, ImageDouble* sums,
                                       ImageDouble* squareSums, ImageDouble* stdDevs,
                                       const ImageDouble* kernel, uint64_t blockWidth,
                                       uint64_t blockHeight) {
    if (kernel->w != kernel->h) {
        std::printf("Provided kernel is not symmetric!");
        return;
    }
    const uint64_t half = kernel->w / 2;
    const double n = static_cast<double>((blockHeight - 2 * half) * (blockWidth - 2 * half));
    const uint64_t gridW = sums->w;
    for (uint64_t i = 0; i < sums->h; ++i) {
        double* s = sums->data + i * gridW;
        double* q = squareSums->data + i * gridW;
        for (uint64_t y = half; y + half < blockHeight; ++y) {
            const double* row = src->data + (i * blockHeight + y) * src->w;
            for (uint64_t k = 0; k < gridW; ++k) {
                const double* block = row + k * blockWidth;
                for (uint64_t x = half; x + half < blockWidth; ++x) {
                    const double v = block[x];
                    s[k] = s[k] + v;
                    q[k] = v * v + q[k];
                }
            }
        }
        double* deviations = stdDevs->data + i * gridW;
        for (uint64_t k = 0; k < gridW; ++k) {
            deviations[k] = std::sqrt((q[k] - s[k] * s[k] / n) / (n - 1.0));
        }
    }
}

// One two-state detector per block: still (0) turns changing (1) when the block's mean absolute
// difference reaches the threshold, changing turns still when the mean is exactly 0; each
// transition is counted in the block's 8-bit counter, which wraps after 255.
void calculateFlickering(const Image* current, const Image* previous, Image* flickerCounts,
                         Image* flickerFlags, ImageDouble* meanDiffs, int32_t blockSide,
                         double threshold) {
    const uint64_t gridW = flickerCounts->w;
    const uint64_t gridH = flickerCounts->h;
    const uint64_t side = blockSide > 0 ? static_cast<uint64_t>(blockSide) : 0;
    const uint64_t stride = current->w;
    for (uint64_t i = 0; i < gridH; ++i) {
        double* means = meanDiffs->data + i * gridW;
        for (uint64_t y = i * side; y < (i + 1) * side; ++y) {
            const uint8_t* now = current->data + y * stride;
            const uint8_t* before = previous->data + y * stride;
            for (uint64_t k = 0; k < gridW; ++k) {
                for (uint64_t x = k * side; x < (k + 1) * side; ++x) {
                    const int32_t difference = std::abs(static_cast<int32_t>(now[x]) - static_cast<int32_t>(before[x]));
                    means[k] = means[k] + static_cast<double>(difference);
                }
            }
        }
    }
    const uint64_t cells = gridW * gridH;
    const double pixelsPerBlock = static_cast<double>(static_cast<int64_t>(blockSide) * blockSide);
    for (uint64_t c = 0; c < cells; ++c) {
        meanDiffs->data[c] = meanDiffs->data[c] / pixelsPerBlock;
    }
    for (uint64_t c = 0; c < cells; ++c) {
        const double mean = meanDiffs->data[c];
        uint8_t& flag = flickerFlags->data[c];
        uint8_t& count = flickerCounts->data[c];
        if (mean >= threshold && flag == 0) {
            flag = 1;
            count = static_cast<uint8_t>(count + 1);
        } else if (mean == 0.0 && flag == 1) {
            flag = 0;
            count = static_cast<uint8_t>(count + 1);
        }
    }
}
