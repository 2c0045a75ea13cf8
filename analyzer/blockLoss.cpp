#include "analyzer/analyzer.h"

// Not measured yet: the column keeps its initial value.
void* blockLoss(void* /*arg*/) { return nullptr; }
