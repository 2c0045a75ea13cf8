// The image toolkit: three plain image records and the operations the metrics are built from.
//
// Records are small values (two sizes and a buffer pointer), returned by value from their
// constructors and passed to operations by pointer. A copy shares the buffer of the record it was
// copied from; a buffer is released exactly once, by whoever made it.
//
// Operations never allocate (apart from the constructors) and keep no state: the caller creates
// every destination with the right size. Grid operations read the grid size from the grid record,
// never from the source, and the accumulating ones add to what the grid already holds.
#pragma once

#include <cstdint>

// Row-major images, row stride `w`: element (x, y) is data[y * w + x].
struct Image {
    uint64_t w;
    uint64_t h;
    uint8_t* data;
};

struct Image32 {
    uint64_t w;
    uint64_t h;
    int32_t* data;
};

struct ImageDouble {
    uint64_t w;
    uint64_t h;
    double* data;
};

// ---- Records ---------------------------------------------------------------------------------
// make*: wraps the caller's buffer. alloc*: new uninitialised buffer. calloc*: new zeroed buffer.
// free*: releases the buffer only; the fields are left as they are. A failed allocation reports
// itself on standard error and ends the program with status -1.

Image makeImage(uint64_t w, uint64_t h, uint8_t* data);
Image allocImage(uint64_t w, uint64_t h);
Image callocImage(uint64_t w, uint64_t h);
void freeImage(Image* image);

Image32 makeImage32(uint64_t w, uint64_t h, int32_t* data);
Image32 allocImage32(uint64_t w, uint64_t h);
Image32 callocImage32(uint64_t w, uint64_t h);
void freeImage32(Image32* image);

ImageDouble makeImageDouble(uint64_t w, uint64_t h, double* data);
ImageDouble allocImageDouble(uint64_t w, uint64_t h);
ImageDouble callocImageDouble(uint64_t w, uint64_t h);
void freeImageDouble(ImageDouble* image);

// Console dumps: (yTo - yFrom + 1) lines of (xTo - xFrom + 1) values, taken in buffer order from
// the first element. printRange writes "%03i ", printRange32 writes "%i  ".
void printRange(const Image* src, int32_t xFrom, int32_t xTo, int32_t yFrom, int32_t yTo);
void printRange32(const Image32* src, int32_t xFrom, int32_t xTo, int32_t yFrom, int32_t yTo);

// ---- Activity measures -----------------------------------------------------------------------

// Square root of the Sobel gradient energy (Gx^2 + Gy^2) summed over the interior pixels.
double spatialAct(const Image* src);
// Square root of the sum of squared pixel differences of the newer image `a` and the older `b`.
double temporalAct(const Image* a, const Image* b);
// Pixel sum and sum of squared pixels, accumulated in 64 bits; returns the pixel sum.
int64_t sumAndSquareSum(const Image* src, int64_t* sum, int64_t* squareSum);

// ---- Pixel arithmetic ------------------------------------------------------------------------
// Element-wise operations take their element count from src1 (w * h as a 32-bit product) and
// check nothing else; the destination may be one of the sources.

int32_t sumPixels(const Image* src);
int64_t sumPixels32(const Image32* src);
void addSquares(const Image* src1, const Image* src2, Image32* dest);
void addSquares32(const Image32* src1, const Image32* src2, Image32* dest);
void multiply(const Image32* src1, const Image32* src2, Image32* dest);
void divide(const Image32* src1, const Image32* src2, ImageDouble* dest);
void divideDouble(const ImageDouble* src1, const ImageDouble* src2, ImageDouble* dest);
// 1 when both images have the same size and bytes, else 0.
int32_t areEqual(const Image* a, const Image* b);
// dest(x, y) = 1 where src at flat index y * src.w + x equals src `shift` elements further on.
void compareShifted(const Image* src, Image* dest, int32_t shift);

// ---- Roberts cross ---------------------------------------------------------------------------
// X = upper-left neighbour minus the pixel, Y = upper neighbour minus left neighbour; row 0 and
// column 0 are 0.

void roberts(const Image* src, Image32* destX, Image32* destY);
// The cross at source pixel (j * stepX, i * stepY) for output (j, i); the grid is destX's size.
void robertsSkip(const Image* src, Image32* destX, Image32* destY, int32_t stepX, int32_t stepY);

// ---- Run counting ----------------------------------------------------------------------------
// A run of elements strictly above `threshold` is counted once per block when it reaches
// `minLength`.

void countSeqsH(const Image32* src, Image32* dest, uint64_t blockWidth, uint64_t blockHeight,
                double threshold, int32_t minLength);
// `counters` holds one run counter per source column; zero on entry and again on return.
void countSeqsV(const Image32* src, Image32* dest, Image32* counters, uint64_t blockWidth,
                uint64_t blockHeight, double threshold, int32_t minLength);
// Whole-image counters; the arguments named unused are accepted and not read.
int32_t tempCountSeqsH(const Image32* src, Image32* unused, int32_t threshold, uint64_t unused2,
                       uint64_t unused3, int32_t minLength);
int32_t tempCountSeqsH2(const Image32* src, Image32* unused, int32_t threshold);

// ---- Block sums and integral images ----------------------------------------------------------

// Adds each bw x bh block's pixel sum into its cell of the grid `dest`.
void blockSums(const Image* src, Image32* dest, uint64_t blockWidth, uint64_t blockHeight);
int32_t sumH(const uint8_t* data, int32_t width, int32_t height);
int32_t sumV(const uint8_t* data, int32_t width, int32_t height);
// Summed-area table: dest(x, y) = sum of src over x' <= x, y' <= y.
void integrate(const Image* src, Image32* dest);
void onlyCopy(const Image* src, Image* dest);
// Block sums read from a summed-area table; every grid cell is overwritten.
void blockSumsInteg(const Image32* src, Image32* dest, uint64_t blockWidth, uint64_t blockHeight);
void blockSumsInteg2(const Image32* src, Image32* dest, uint64_t blockWidth, uint64_t blockHeight);

// ---- Gradient and Sobel ----------------------------------------------------------------------
// Destinations of the wrong size are programming errors, stopped by assertions.

// Backward differences to the left (X) and upper (Y) neighbour; row 0 and column 0 are 0.
void gradient(const Image* src, Image32* destX, Image32* destY);
void absGradient(const Image* src, Image32* destX, Image32* destY);
// Sobel responses; returns the square root of the interior gradient energy.
double sobel(const Image* src, Image32* destX, Image32* destY);
// Sobel responses kept as their low 8 bits; returns the sum of the wrapped magnitudes.
int32_t sobel2(const Image* src, Image* destX, Image* destY);
void imageSqrt(const ImageDouble* src, ImageDouble* dest);
void convU8toI32(const Image* src, Image32* dest);
void convI32toU8(const Image32* src, Image* dest);

// ---- Deviation statistics and filtering ------------------------------------------------------

// Sample standard deviation of every block; sums and squareSums are accumulated into.
void calculateStdDevs(const Image* src, Image32* sums, Image32* squareSums, ImageDouble* stdDevs,
                      uint64_t blockWidth, uint64_t blockHeight);
// Applies `kernel` inside each of `blockCount` blocks laid side by side; 0, or -1 after a message.
int32_t filter(const Image* src, ImageDouble* dest, const ImageDouble* kernel, uint32_t blockCount,
               uint32_t blockWidth, uint32_t blockHeight);
// Sample standard deviation of each block's inner region (the kernel's margin left out).
void calculateStdDevsDouble_ommitZeros(const ImageDouble* src, ImageDouble* sums,
                                       ImageDouble* squareSums, ImageDouble* stdDevs,
                                       const ImageDouble* kernel, uint64_t blockWidth,
                                       uint64_t blockHeight);
// Per-block still/changing state machine between two frames, counting its transitions.
void calculateFlickering(const Image* current, const Image* previous, Image* flickerCounts,
                         Image* flickerFlags, ImageDouble* meanDiffs, int32_t blockSide,
                         double threshold);
