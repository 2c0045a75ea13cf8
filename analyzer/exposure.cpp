#include "analyzer/analyzer.h"

// Not measured yet: the column keeps its initial value.
void* exposure(void* /*arg*/) { return nullptr; }
