/*
 * Measures one frame by running a thread per workerTable entry alongside the temporal metrics,
 * then joins them and copies Results into the row.
 */
#include <pthread.h>

#include "analyzer/driver.h"

bool analyseFrame(Image* current, const Image* previous, TemporalState* state, TableRow* row) {
    pthread_t threads[workerCount];
    int started = 0;
    while (started < workerCount &&
           pthread_create(&threads[started], nullptr, workerTable[started].entry, current) == 0) {
        ++started;
    }
    // Skipped after a failed start, so flickering's call count does not advance for a frame
    // without a row.
    if (started == workerCount && previous != nullptr) {
        row->temporalActivity = temporalActivity(current, previous);
        row->flickering = flickering(current, previous, &state->flickerCounts, &state->flickerFlags);
    }
    // Must precede every return, since running workers still read current and write Results.
    for (int i = 0; i < started; ++i) {
        pthread_join(threads[i], nullptr);
    }
    if (started < workerCount) {
        return false;
    }
    // The blackout flag of this very frame, stored by its worker before the join.
    if (previous != nullptr) {
        row->freezing = freezing(row->temporalActivity, Results.blackout, state->fps);
    }
    // Noise and slice may carry over an earlier frame's value, as their workers store nothing when
    // unmeasured.
    row->results = Results;
    return true;
}
