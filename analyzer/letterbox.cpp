#include "analyzer/analyzer.h"

// Not measured yet: the column keeps its initial value.
void* letterbox(void* /*arg*/) { return nullptr; }
