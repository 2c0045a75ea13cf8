#include <cmath>

#include "analyzer/analyzer.h"

// Root-mean-square pixel difference between the current and the previous frame.
double temporalActivity(const Image* current, const Image* previous) {
    const double t = temporalAct(current, previous);
    const double n = static_cast<double>(current->h * current->w);
    return t / std::sqrt(n);
}
