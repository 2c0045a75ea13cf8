#include "analyzer/analyzer.h"

// Not measured yet: the column keeps its initial value.
void* pillarbox(void* /*arg*/) { return nullptr; }
