/*
 * Puts the detector between the engine's rows and the sinks; its callback keeps the run's tally of
 * events and remembers any refusal.
 */
#include "events/stage.h"

#include <algorithm>

namespace nrvqa {

EventStage::EventStage(const Profile& profile, double fps, RowsAndEvents& sinks)
    : sinks_(sinks), detector_(profile, fps, [this](const Event& event) {
          if (!worst_ || event.severity == Severity::error) {
              worst_ = event.severity;
          }
          if (std::find(kinds_.begin(), kinds_.end(), event.kind) == kinds_.end()) {
              kinds_.push_back(event.kind);
          }
          // The sink is called before `fine_` is tested, so later events still reach it after a
          // refusal.
          fine_ = sinks_.event(event) && fine_;
      }) {
    sinks_.watchEvents(detector_);
}

bool EventStage::row(const Row& row, const LumaView& luma) {
    detector_.row(row);
    return sinks_.row(row, luma) && fine_;
}

void EventStage::finish() { detector_.end(); }

}  // namespace nrvqa
