#include "analyzer/analyzer.h"

// Not measured yet: the column keeps its initial value.
void* blockiness(void* /*arg*/) { return nullptr; }
