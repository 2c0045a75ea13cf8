// Compiled in front of every file of core/ (-include): the interface's declarations come first and
// with default visibility, so that the shared library exports them and nothing else; the layers are
// compiled with hidden visibility.
#pragma GCC visibility push(default)
#include "nrvqa/nrvqa.h"
#pragma GCC visibility pop
