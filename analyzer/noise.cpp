#include "analyzer/analyzer.h"

// Not measured yet: the column keeps its initial value.
void* noise(void* /*arg*/) { return nullptr; }
