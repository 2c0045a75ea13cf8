#include "analyzer/analyzer.h"

// Not measured yet: the column keeps its initial value.
void* interlace(void* /*arg*/) { return nullptr; }
