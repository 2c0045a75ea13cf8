// Scene cuts: a single frame whose temporal activity towers over that of its neighbours. Motion
// that starts or stops changes the activity for many frames; a flash or a flicker raises it on the
// frame after as well (the picture changes back); a cut raises it on one frame only.
#include <cmath>

#include "events/rules.h"

namespace nrvqa {

bool SceneCutJudge::isCut(double before, double current, double after) const {
    if (!settings_.enabled || !(current >= settings_.threshold)) {
        return false;
    }
    const bool aboveBefore = std::isnan(before) || current >= settings_.ratio * before;
    const bool aboveAfter = std::isnan(after) || current >= settings_.ratio * after;
    return aboveBefore && aboveAfter;
}

}  // namespace nrvqa
