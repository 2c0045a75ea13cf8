// The metrics of the analyzer: the per-frame results record, the twelve worker entries that run
// in parallel threads, the temporal operations of the main thread, and the global constants.
#pragma once

#include <cstdint>

#include "tools/definitions.h"

// ---- Global constants ------------------------------------------------------------------------

inline constexpr int DEFAULT_FPS = 25;               // frame rate when none is given
inline constexpr int BLOCKSIZE = 8;                  // coding block: blockiness, exposure,
                                                     // interlace, blackout, flickering
inline constexpr int BLOCKLOSS_BLOCKSIZE = 16;       // blockLoss: block grid
inline constexpr int BLOCKPROC_BLOCKSIZE = 256;      // blockLoss: processing block
inline constexpr int EDGE_LENGTH = 12;               // blockLoss: shortest counted edge run
inline constexpr int BLUR_BLOCKSIZE = 16;            // blur: deviation blocks
inline constexpr int TABSIZE = 10000;                // exposure: list storage
inline constexpr int nBlSum = 4;                     // exposure: darkest and brightest blocks
inline constexpr int INTERLACE_BLOCKSIZE = 4;        // interlace: comb test block
inline constexpr int HISTOGRAM_ENTRIES = 128;        // noise: deviation histogram
inline constexpr int GAUSSIAN_MASK_SIZE = 3;         // noise: smoothing kernel side
inline constexpr int MAX_CONTAINER_WIDTH = 1000;     // noise: most blocks filtered
inline constexpr int SLICE_BLOCKSIZE = 16;           // slice: band height and distance
inline constexpr double THRESHOLD_BLACKOUT = 4.0;    // blackout: largest flat block-mean spread
inline constexpr int framePeriod = 8;                // flickering: calls per report

// ---- Results ---------------------------------------------------------------------------------

// One value per spatial worker; each field has exactly one writer, its worker, and keeps the last
// value stored into it. The driver reads the record only after joining every worker of a frame.
struct FrameResults {
    double blockiness;
    double spatialActivity;
    double letterbox;
    double pillarbox;
    double blockLoss;
    double blur;
    double exposure;
    double interlace;
    double noise;
    double slice;
    double contrast;
    uint8_t blackout;
};

extern FrameResults Results;

// ---- Spatial workers -------------------------------------------------------------------------
// Thread entry points: `arg` points to the frame's luma Image, which they only read. Each stores
// its value in its own field of Results; the returned pointer carries nothing the driver uses.

void* blockiness(void* arg);
void* spatialActivity(void* arg);
void* letterbox(void* arg);
void* pillarbox(void* arg);
void* blockLoss(void* arg);
void* blur(void* arg);
void* exposure(void* arg);
void* interlace(void* arg);
void* noise(void* arg);
void* slice(void* arg);
void* blackout(void* arg);
void* contrastRMS(void* arg);

using WorkerEntry = void* (*)(void*);

struct Worker {
    const char* name;
    WorkerEntry entry;
};

// The spatial workers of a frame, in the order they are started and joined.
inline constexpr Worker workerTable[] = {
    {"blockiness", blockiness}, {"spatialActivity", spatialActivity},
    {"letterbox", letterbox},   {"pillarbox", pillarbox},
    {"blockLoss", blockLoss},   {"blur", blur},
    {"exposure", exposure},     {"interlace", interlace},
    {"noise", noise},           {"slice", slice},
    {"blackout", blackout},     {"contrastRMS", contrastRMS},
};
inline constexpr int workerCount = sizeof(workerTable) / sizeof(workerTable[0]);

// ---- Metric values ---------------------------------------------------------------------------
// Each worker entry is its value function followed by the store into its field of Results. The
// value functions keep no state and store nothing, so several frames may be measured at once.
// noiseValue and sliceValue return false for a frame that has no value (their worker then stores
// nothing) and leave `value` alone.

double blockinessValue(const Image* image);
double spatialActivityValue(const Image* image);
double letterboxValue(const Image* image);
double pillarboxValue(const Image* image);
double blockLossValue(const Image* frame);
double blurValue(const Image* src);
double exposureValue(const Image* image);
double interlaceValue(const Image* image);
bool noiseValue(const Image* src, double* value);
bool sliceValue(const Image* frame, double* value);
uint8_t blackoutValue(const Image* image);
double contrastRMSValue(const Image* image);

// The worker entry of a metric that has no value on some frames: stores the frame's value into
// `field` when it has one, else nothing. The thread result is 0 after storing, else -1.
inline void* storeWhenMeasured(bool (*measure)(const Image*, double*), void* arg, double* field) {
    double value = 0.0;
    if (!measure(static_cast<const Image*>(arg), &value)) {
        return reinterpret_cast<void*>(static_cast<intptr_t>(-1));
    }
    *field = value;
    return nullptr;
}

// ---- Helpers of the workers ------------------------------------------------------------------

double blockToMOS(double x);
double blurToMOS(double x);
// The exposure of its two lists of nBlSum block sums: the mean pixel value of those blocks.
double exposureOfLists(const double* darkest, const double* brightest);
uint32_t checkLetterBar(const uint8_t* data, uint32_t w, uint32_t h, uint32_t k);
uint32_t checkPillarBar(const uint8_t* data, uint32_t w, uint32_t h, uint32_t k);
void minmax(const int32_t* values, uint64_t size, int32_t* min, int32_t* max);
int compare(const void* a, const void* b);
int compare_Double_asc(const void* a, const void* b);
int compareElements(const void* a, const void* b);

// Noise steps. noiseHistogram fills HISTOGRAM_ENTRIES counters of the rounded block deviations
// (those above the last counter share it) and returns the first most frequent value; noiseLevel is
// the typical deviation around that mode; noiseBlockSelected tells whether a block's deviation
// lies at that level.
uint32_t noiseHistogram(const ImageDouble* deviations, uint32_t* histogram);
double noiseLevel(const uint32_t* histogram, uint32_t mode);
bool noiseBlockSelected(double deviation, double level);
// The 3 x 3 Gaussian mask of width `level` (scaled by 1 / (6.28 level^2), not normalised) into
// the 3 x 3 record `kernel`.
void fillGaussianMask(ImageDouble* kernel, int32_t level);

// ---- Temporal operations (main thread, from the second analysed frame on) --------------------

double temporalActivity(const Image* current, const Image* previous);
// Keeps the count of consecutive repeated frames for the whole run.
int freezing(double activity, uint8_t blackoutFlag, double fps);
// Keeps its call count for the whole run; the two work images belong to the caller.
double flickering(const Image* current, const Image* previous, Image* flickerCounts,
                  Image* flickerFlags);
