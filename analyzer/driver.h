// The driver's steps, kept apart so that each can be replaced on its own: read a frame, compute
// its row, write the outputs.
#pragma once

#include <cstdint>
#include <cstdio>

#include "analyzer/analyzer.h"

// ---- Reports ---------------------------------------------------------------------------------

// Everything one row of the table shows.
struct Row {
    int32_t frame;
    FrameResults results;
    double temporalActivity;
    int freezing;
    double flickering;
};

void writeConsoleHeader(FILE* out);
void writeFileHeader(FILE* out);
void writeConsoleRow(FILE* out, const Row* row);
void writeFileRow(FILE* out, const Row* row);

// ---- Input -----------------------------------------------------------------------------------

enum class ReadStatus { complete, incomplete, failed };

struct FrameReader {
    FILE* input;
    int32_t frameSize;   // bytes of one frame, luma and chroma
    int64_t fileLength;  // bytes of the input, or -1 when it cannot be told
};

// Length of a seekable input in bytes, or -1.
int64_t inputLength(FILE* input);
// Reads the luma plane of frame `index` into `luma`, positioning the input absolutely. A frame
// that does not lie whole in the input is incomplete; `bytesRead` tells how much the read gave.
ReadStatus readLuma(const FrameReader* reader, int32_t index, Image* luma, size_t* bytesRead);

// ---- Frame analysis --------------------------------------------------------------------------

// What the temporal metrics keep from frame to frame, besides their own counters.
struct TemporalState {
    Image flickerCounts;
    Image flickerFlags;
    double fps;
};

// Runs the twelve spatial workers on `current` in parallel threads while the main thread computes
// the temporal metrics against `previous` (when there is one), and fills the row. False when a
// worker thread could not be started; the threads that were started have been joined.
bool analyseFrame(Image* current, const Image* previous, TemporalState* state, Row* row);
