/*
 * Gives callers the version string compiled in here, whatever their own headers say.
 */
#include "nrvqa/version.h"

namespace nrvqa {

const char* version() { return NRVQA_VERSION_STRING; }

}  // namespace nrvqa
