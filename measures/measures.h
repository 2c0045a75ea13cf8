// The reference functions of the measures after the fifteen columns of the fixed tables. Each is a
// plain value function over luma images, stateless, written for clarity rather than speed: the
// oracle that its fast kernel (kernels/) is tested against bit for bit.
#pragma once

#include "tools/definitions.h"
