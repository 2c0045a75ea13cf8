/*
 * Passes each call on to a list of sinks and remembers which of them have failed. One sink's
 * failure does not keep the others from getting the same call, but it makes the combined result
 * false.
 */
#include "sinks/fanout.h"

namespace nrvqa {

void Fanout::add(std::shared_ptr<RowSink> sink) { sinks_.push_back(Entry{std::move(sink)}); }

template <typename Call>
bool Fanout::each(Call call) {
    bool fine = true;
    for (Entry& entry : sinks_) {
        // The failed flag is tested first, so a sink that has failed is not called again here.
        if (!entry.failed && !call(*entry.sink)) {
            entry.failed = true;
        }
        // Counts earlier failures too, so the result stays false on later calls.
        fine = fine && !entry.failed;
    }
    return fine;
}

bool Fanout::begin(const RunInfo& info) {
    return each([&](RowSink& sink) { return sink.begin(info); });
}

void Fanout::watchEvents(const EventDetector& detector) {
    for (Entry& entry : sinks_) {
        entry.sink->watchEvents(detector);
    }
}

bool Fanout::row(const Row& row, const LumaView& luma) {
    return each([&](RowSink& sink) { return sink.row(row, luma); });
}

bool Fanout::event(const Event& event) {
    return each([&](RowSink& sink) { return sink.event(event); });
}

bool Fanout::end(const RunOutcome& outcome) {
    bool fine = true;
    // Does not go through each(), which would skip failed sinks and leave their outputs open.
    for (Entry& entry : sinks_) {
        if (!entry.sink->end(outcome)) {
            entry.failed = true;
        }
        fine = fine && !entry.failed;
    }
    return fine;
}

std::string Fanout::error() const {
    for (const Entry& entry : sinks_) {
        if (entry.failed) {
            return entry.sink->error();
        }
    }
    // Empty when no sink has failed.
    return {};
}

}  // namespace nrvqa
