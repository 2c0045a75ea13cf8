#include "analyzer/analyzer.h"

// Not measured yet: the column keeps its initial value.
void* blackout(void* /*arg*/) { return nullptr; }
