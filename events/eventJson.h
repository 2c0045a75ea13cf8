// The JSON form of an event, one object per line in the --events file and the --json stream:
//   {"type":"event","kind":"freeze","start_frame":16,"end_frame":23,"start_s":0.64,"end_s":0.96,
//    "severity":"warning","peak":1}
// Numbers in their shortest form that reads back to the same double; a peak that is not a number
// is null, an infinite one the string "inf" or "-inf".
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "events/event.h"
#include "sources/source.h"

namespace nrvqa {

// The object, without a line end; with the SMPTE timecode of its start and end after the seconds
// ("start_tc", "end_tc") when the input states a start timecode.
std::string eventJson(const Event& event, const Timecode* timecode = nullptr);

// The event an object of that form describes, or nothing when `object` is not one.
std::optional<Event> eventFromJson(const nlohmann::json& object);

}  // namespace nrvqa
