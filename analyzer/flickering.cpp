#include "analyzer/analyzer.h"

// Not measured yet: the column shows 0.
double flickering(const Image* /*current*/, const Image* /*previous*/, Image* /*flickerCounts*/,
                  Image* /*flickerFlags*/) {
    return 0.0;
}
