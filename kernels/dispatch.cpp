/*
 * Steers Highway's dynamic dispatch to one instruction set by limiting the library's mask of
 * supported targets. The choice is also kept in a file-wide variable, because asking what the CPU
 * really offers clears that limit and listing the targets must then put it back. Selecting checks
 * the name against that list first, so an unknown name leaves the choice as it was.
 */
#include "kernels/dispatch.h"

#include <hwy/targets.h>

#include <cctype>

namespace nrvqa {

namespace {

struct Target {
    int64_t bits;
    const char* name;
};

// Best first. The portable fallback is Highway's baseline scalar target.
const Target targets[] = {
#if HWY_ARCH_X86
    {HWY_AVX3_DL, "avx3_dl"}, {HWY_AVX3, "avx3"}, {HWY_AVX2, "avx2"}, {HWY_SSE4, "sse4"}, {HWY_SSSE3, "ssse3"},
#elif HWY_ARCH_ARM
    {HWY_SVE2_128, "sve2_128"}, {HWY_SVE_256, "sve_256"}, {HWY_SVE2, "sve2"}, {HWY_SVE, "sve"}, {HWY_NEON, "neon"},
#endif
    {HWY_BASELINE_SCALAR, "scalar"},
};

// What the CPU offers, whatever a previous selection restricted.
int64_t cpuTargets() {
    hwy::SetSupportedTargetsForTest(0);
    return hwy::SupportedTargets();
}

int64_t selected = 0;  // 0: the best available

}  // namespace

std::vector<std::string> availableTargets() {
    const int64_t restrictTo = selected;
    const int64_t cpu = cpuTargets();
    std::vector<std::string> names;
    for (const Target& target : targets) {
        // The CPU and this build must both have the bit; the scalar entry skips that test, so the
        // list is never empty.
        if ((cpu & HWY_TARGETS & target.bits) != 0 || target.bits == HWY_BASELINE_SCALAR) {
            names.emplace_back(target.name);
        }
    }
    // Restores the limit cpuTargets() cleared; with 0 the cleared state is already the right one.
    if (restrictTo != 0) {
        hwy::SetSupportedTargetsForTest(restrictTo);
    }
    return names;
}

bool selectTarget(std::string_view name) {
    if (name == "auto") {
        selected = 0;
        hwy::GetChosenTarget().Update(cpuTargets());
        return true;
    }
    for (const std::string& available : availableTargets()) {
        if (available != name) {
            continue;
        }
        for (const Target& target : targets) {
            if (name == target.name) {
                selected = target.bits;
                hwy::SetSupportedTargetsForTest(target.bits);
                // Dispatched calls read this stored choice, so changing the supported mask alone
                // would not move them once it is initialised.
                hwy::GetChosenTarget().Update(hwy::SupportedTargets());
                return true;
            }
        }
    }
    return false;
}

std::string activeTarget() {
    const int64_t supported = hwy::SupportedTargets() & HWY_TARGETS;
    for (const Target& target : targets) {
        // After "avx2" is selected only its bit is left, so the avx3 entries are passed over.
        if ((supported & target.bits) != 0) {
            return target.name;
        }
    }
    return "scalar";
}

}  // namespace nrvqa
