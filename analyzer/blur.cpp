#include "analyzer/analyzer.h"

// Not measured yet: the column keeps its initial value.
void* blur(void* /*arg*/) { return nullptr; }
