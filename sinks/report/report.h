// The HTML report: one self-contained page (no network, no external scripts or fonts) with the
// input's properties, the profile, the events as a table and as bands on a shared time axis, one
// chart per indicator and a summary table. Charts of long inputs are decimated to a min/max
// envelope of about one bucket per horizontal pixel, so the page stays small whatever the length.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "events/profile.h"
#include "sinks/output.h"
#include "sinks/sink.h"

namespace nrvqa {

// The report of a run, written to `out` at its end, which closes it. `profile` is the one the
// run's events are found with: the page shows it, and the sink follows the same rules to keep a
// thumbnail of each event's first frame until the event comes.
std::unique_ptr<RowSink> makeReportSink(std::shared_ptr<Output> out, const Profile& profile);

// The report's rows of what the input states of itself (its layout, field order, stated length,
// timecode, size), after its name, format, size and rate.
void addStatedProperties(const SourceInfo& source, std::vector<std::pair<std::string, std::string>>* properties);

// A report made later from a saved JSON Lines stream (the --json output, or any stream of row
// objects {"type":"frame","frame":...,"time_s":...,"blockiness":...} and event objects
// {"type":"event",...}; the type of rows may be left out),
// without thumbnails. When the stream holds no events, they are found again from its rows with
// `profile`. `name` names the input on the page. False with `error` set ("NAME:LINE: why") at the
// first line the page cannot show faithfully: not a JSON object, a type that is not a string, a
// row whose frame is not a whole number from 0 to 2^53 - 1 above the one before, a time that makes
// no frame rate, an event without its fields, a line over 1 MiB (but the summary); or
// ("NAME: ...") when it holds no rows. The work per line does not depend on the numbers in it.
bool reportFromJsonLines(std::istream& in, const std::string& name, const Profile& profile, std::string* html,
                         std::string* error);

}  // namespace nrvqa
