/*
 * Passes each row through the event detector before the fanout, so the events a row sets off go
 * out ahead of it.
 */
#include "cli/eventStage.h"

namespace nrvqa {

EventStage::EventStage(const Profile& profile, double fps, Fanout& fanout)
    : fanout_(fanout), detector_(profile, fps, [this](const Event& event) {
          if (!worst_ || event.severity == Severity::error) {
              worst_ = event.severity;
          }
          // The call stands first, so an earlier failure does not keep later events from being
          // sent.
          fine_ = fanout_.event(event) && fine_;
      }) {}

bool EventStage::row(const Row& row, const LumaView& luma) {
    detector_.row(row);
    return fanout_.row(row, luma) && fine_;
}

void EventStage::finish() { detector_.end(); }

}  // namespace nrvqa
