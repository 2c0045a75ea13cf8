// The driver's steps, kept apart so that each can be replaced on its own: read a frame, compute
// its row, write the outputs.
#pragma once

#include <cstdint>
#include <cstdio>

#include "analyzer/analyzer.h"

// ---- Reports ---------------------------------------------------------------------------------

// Everything one row of the table shows.
struct TableRow {
    int64_t frame;  // index of the frame in the input, from 0
    FrameResults results;
    double temporalActivity;
    int freezing;
    double flickering;
};

void writeConsoleHeader(FILE* out);
void writeFileHeader(FILE* out);
void writeConsoleRow(FILE* out, const TableRow* row);
void writeFileRow(FILE* out, const TableRow* row);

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
bool analyseFrame(Image* current, const Image* previous, TemporalState* state, TableRow* row);
