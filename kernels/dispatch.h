// Which instruction set the fast kernels run on. Every SIMD kernel is written once with Google
// Highway and compiled for each target of this architecture; at start the best one the CPU
// supports is chosen, for every kernel at once. "scalar" is the portable fallback, plain C++
// without vector instructions, compiled everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nrvqa {

// The targets this build holds and this CPU can run, best first ("avx3", "avx2", "sse4",
// "ssse3", ..., and "scalar" last).
std::vector<std::string> availableTargets();

// Makes every kernel use `name` (one of availableTargets(), or "auto" for the best). False, and
// nothing changed, for a target that is not available. Call before any frame is analysed.
bool selectTarget(std::string_view name);

// The target the kernels use now.
std::string activeTarget();

}  // namespace nrvqa
