#include "analyzer/analyzer.h"

// Not measured yet: the column keeps its initial value.
void* slice(void* /*arg*/) { return nullptr; }
