// What the HTML report is made of, gathered row by row in bounded memory, and the page made from
// it. The report sink feeds it from a run, the JSON Lines reader from a saved run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/row.h"
#include "events/event.h"
#include "events/profile.h"

namespace nrvqa {

// The min/max envelope of one indicator: at most `capacity` buckets of `span` frames each; when a
// frame falls beyond the last bucket, neighbouring buckets merge and the span doubles. A long clip
// thus costs as much as a short one, and the chart has about one bucket per horizontal pixel.
class Envelope {
public:
    static constexpr size_t capacity = 1024;

    // The value of the frame `index` frames after the first. NaN (and the indicator's own marks of
    // no value) count as missing, infinities as infinite; neither enters the min and max.
    void add(int64_t index, double value);

    struct Bucket {
        double min = 0.0;
        double max = 0.0;
        uint32_t values = 0;    // finite values
        uint32_t infinite = 0;  // infinite values
    };
    const std::vector<Bucket>& buckets() const { return buckets_; }
    int64_t span() const { return span_; }

private:
    void merge();

    std::vector<Bucket> buckets_;
    int64_t span_ = 1;
};

// The statistics of one indicator over the whole run.
struct IndicatorStats {
    double min = 0.0;
    double max = 0.0;
    double sum = 0.0;
    int64_t values = 0;    // finite values
    int64_t infinite = 0;  // infinite values
    int64_t missing = 0;   // NaN, or the indicator's mark of no value (-1 for block loss and flickering)
};

class ReportBuilder {
public:
    // `properties`: label and value, in the order the page shows them. `profile`: the profile the
    // events were found with, or nullptr when it is not known.
    ReportBuilder(std::string name, std::vector<std::pair<std::string, std::string>> properties, double fps,
                  const Profile* profile);

    // The values of a frame's row. Frames come in order.
    void values(const Row& row);
    // An event, with the data: URI of a thumbnail of its first frame (or empty).
    void event(const Event& event, std::string thumbnail);
    void property(std::string label, std::string value);
    // The profile the events were found with, or nullptr when it is not known.
    void setProfile(const Profile* profile);

    // Whether another thumbnail of `bytes` fits the page's budget for thumbnails.
    bool thumbnailFits(size_t bytes) const;

    int64_t frames() const { return frames_; }
    std::string html() const;

private:
    struct ReportedEvent {
        Event event;
        std::string thumbnail;
    };

    std::string name_;
    std::vector<std::pair<std::string, std::string>> properties_;
    double fps_;
    bool haveProfile_;
    Profile profile_;
    int64_t firstFrame_ = 0;
    int64_t frames_ = 0;
    int64_t lastFrame_ = -1;  // rows may skip frames: the time axis ends with the last one
    std::array<Envelope, metricCount> envelopes_{};
    std::array<IndicatorStats, metricCount> stats_{};
    std::vector<ReportedEvent> events_;
    size_t thumbnailBytes_ = 0;
};

}  // namespace nrvqa
