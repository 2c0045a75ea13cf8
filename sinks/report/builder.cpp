/*
 * Gathers a run into per-indicator envelopes and statistics, a list of events and a list of
 * properties, then renders them as one HTML page. Each row updates the running totals and is not
 * kept, so memory for rows stays bounded, while events and properties are stored in the order they
 * arrive. The first row fixes the frame that the envelopes count from, so rows must come in
 * increasing order. Rendering only reads the gathered state: it builds one JSON object, escapes it
 * and puts it in place of a marker in the compiled-in page.
 */
#include "sinks/report/builder.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "engine/registry.h"
#include "sources/escapedText.h"

namespace nrvqa {

// The page, compiled in from sinks/report/page.html.
extern const char reportPageHtml[];
extern const size_t reportPageHtmlSize;

namespace {

// The thumbnails of a page: about 70 of the largest kind; later events go without.
constexpr size_t thumbnailBudget = 768 * 1024;

// A number for the charts: six significant digits are plenty for a plot.
nlohmann::json plotNumber(double value) {
    // The value must be finite, since "nan" or "inf" would not parse as JSON; html() checks a
    // count of finite values first. Going through text makes the stored number short: 0.123456789
    // becomes 0.123457.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return nlohmann::json::parse(std::string(buffer, result.ptr));
}

// NaN as null and infinities as strings, as in the JSON Lines outputs.
nlohmann::json exactNumber(double value) {
    if (std::isnan(value)) {
        return nullptr;
    }
    // Handled here because nlohmann's own output writes an infinity as null, which would make it
    // look like a missing value.
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    return value;
}

// Gives the shortest digits that read back as the same double: 25.0 becomes "25" and 0.1 becomes
// "0.1". Such text takes at most 24 characters, so the buffer is large enough.
std::string settingText(double value) {
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Without a profile, "kinds" is still present as an empty array, and only the source sentence
// changes.
nlohmann::json profileJson(const Profile* profile) {
    nlohmann::json out;
    out["source"] = profile != nullptr ? "Events found with the profile: " + profile->source
                                       : "The profile the events were found with is not recorded in the input.";
    out["kinds"] = nlohmann::json::array();
    if (profile == nullptr) {
        return out;
    }
    for (size_t i = 0; i < eventKindCount; ++i) {
        const KindInfo& info = kindInfo(static_cast<EventKind>(i));
        const RuleSettings& rule = profile->rules[i];
        // Made an array from the start, so that a kind with no settings to show gives [] and not
        // null.
        nlohmann::json settings = nlohmann::json::array();
        for (const ProfileKeyInfo& key : profileKeys()) {
            // Keys are bits: a kind's mask says which settings apply to it, and the others are
            // left out.
            if ((info.keys & key.key) == 0) {
                continue;
            }
            std::string value;
            if (key.key == keyEnabled) {
                value = rule.enabled ? "true" : "false";
            } else if (key.key == keyReport) {
                value = rule.report ? "true" : "false";
            } else {
                const double number = profileValue(rule, key.key);
                // NaN marks a setting without a value, so it gets no entry.
                if (std::isnan(number)) {
                    continue;
                }
                value = settingText(number);
            }
            settings.push_back({key.name, value});
        }
        out["kinds"].push_back({{"name", info.name},
                                {"indicator", info.indicator},
                                {"summary", info.summary},
                                {"settings", settings}});
    }
    return out;
}

}  // namespace

void Envelope::add(int64_t index, double value) {
    // A loop, because a skip in frame numbers can need several merges. With a span of 1, index
    // 5000 takes three: the span becomes 8 and the bucket 5000 / 8 = 625. The index must not be
    // negative.
    while (index / span_ >= static_cast<int64_t>(capacity)) {
        merge();
    }
    const size_t bucket = static_cast<size_t>(index / span_);
    // Buckets passed over by skipped frames are created with zero counts, which html() writes as
    // nulls.
    if (buckets_.size() <= bucket) {
        buckets_.resize(bucket + 1);
    }
    Bucket& b = buckets_[bucket];
    // NaN matches neither branch: its bucket exists but counts nothing.
    if (std::isinf(value)) {
        ++b.infinite;
    } else if (std::isfinite(value)) {
        if (b.values == 0) {
            b.min = value;
            b.max = value;
        } else {
            b.min = std::fmin(b.min, value);
            b.max = std::fmax(b.max, value);
        }
        ++b.values;
    }
}

// Halves the number of buckets, rounding up so that an odd last one is kept: five become three.
void Envelope::merge() {
    std::vector<Bucket> merged((buckets_.size() + 1) / 2);
    for (size_t i = 0; i < buckets_.size(); ++i) {
        Bucket& into = merged[i / 2];
        const Bucket& from = buckets_[i];
        // The min and max of a bucket without finite values are only initial zeros and must not
        // enter the result.
        if (from.values > 0) {
            into.min = into.values > 0 ? std::fmin(into.min, from.min) : from.min;
            into.max = into.values > 0 ? std::fmax(into.max, from.max) : from.max;
        }
        // Added after the min and max, which use the old count to tell whether the target already
        // holds a value.
        into.values += from.values;
        into.infinite += from.infinite;
    }
    buckets_ = std::move(merged);
    // Must change together with the buckets: frame 6 sat in bucket 6, which moved to 3, and 6 / 2
    // now finds it there.
    span_ *= 2;
}

ReportBuilder::ReportBuilder(std::string name, std::vector<std::pair<std::string, std::string>> properties, double fps,
                             const Profile* profile)
    : name_(std::move(name)),
      properties_(std::move(properties)),
      fps_(fps),
      haveProfile_(profile != nullptr),
      profile_(profile != nullptr ? *profile : Profile{}) {}

void ReportBuilder::values(const Row& row) {
    const int64_t frame = row.frame;
    if (frames_ == 0) {
        firstFrame_ = frame;
    }
    ++frames_;
    lastFrame_ = frame;
    for (const MetricDescriptor& metric : metricRegistry()) {
        // When a metric's mark is itself NaN the comparison below is false, and a NaN value simply
        // passes through as missing.
        const size_t i = indexOf(metric.metric);
        // A metric's own mark of no value (-1 for block loss and flickering) counts as missing.
        const double value = metric.noValue == row.values[i] ? std::nan("") : row.values[i];
        envelopes_[i].add(frame - firstFrame_, value);
        IndicatorStats& s = stats_[i];
        // Infinities and NaN stay out of the sum, as a single one would spoil the mean.
        if (std::isinf(value)) {
            ++s.infinite;
        } else if (std::isnan(value)) {
            ++s.missing;
        } else {
            // The first finite value seeds both extremes; otherwise values of 3 and 5 would give a
            // minimum of 0. The count therefore goes up last.
            s.min = s.values == 0 ? value : std::fmin(s.min, value);
            s.max = s.values == 0 ? value : std::fmax(s.max, value);
            s.sum += value;
            ++s.values;
        }
    }
}

// An event is kept even when its thumbnail is dropped. Dropped bytes are not counted, so a smaller
// thumbnail may still fit later.
void ReportBuilder::event(const Event& event, std::string thumbnail) {
    if (!thumbnail.empty() && thumbnailFits(thumbnail.size())) {
        thumbnailBytes_ += thumbnail.size();
    } else {
        thumbnail.clear();
    }
    events_.push_back({event, std::move(thumbnail)});
}

void ReportBuilder::property(std::string label, std::string value) {
    properties_.emplace_back(std::move(label), std::move(value));
}

// With nullptr the earlier copy stays in place, but the flag keeps html() from showing it.
void ReportBuilder::setProfile(const Profile* profile) {
    haveProfile_ = profile != nullptr;
    if (profile != nullptr) {
        profile_ = *profile;
    }
}

bool ReportBuilder::thumbnailFits(size_t bytes) const { return thumbnailBytes_ + bytes <= thumbnailBudget; }

std::string ReportBuilder::html() const {
    nlohmann::json data;
    data["name"] = name_;
    data["fps"] = fps_;
    data["start_s"] = static_cast<double>(firstFrame_) / fps_;
    // One past the last frame, so that its duration is included: frames 0 to 249 at 25 per second
    // end at 10 s. Without rows, start and end are equal.
    data["end_s"] = static_cast<double>(frames_ == 0 ? firstFrame_ : lastFrame_ + 1) / fps_;
    data["input"] = nlohmann::json::array();
    for (const auto& [label, value] : properties_) {
        data["input"].push_back({label, value});
    }
    // The order needs its own array, because nlohmann's default objects sort their keys by name.
    data["kind_order"] = nlohmann::json::array();
    data["kind_indicator"] = nlohmann::json::object();
    for (size_t i = 0; i < eventKindCount; ++i) {
        const KindInfo& info = kindInfo(static_cast<EventKind>(i));
        data["kind_order"].push_back(info.name);
        data["kind_indicator"][info.name] = info.indicator;
    }

    data["events"] = nlohmann::json::array();
    size_t withoutThumbnail = 0;
    for (const ReportedEvent& reported : events_) {
        const Event& e = reported.event;
        nlohmann::json item = {{"kind", e.kind},
                               {"severity", severityName(e.severity)},
                               {"start_frame", e.startFrame},
                               {"end_frame", e.endFrame},
                               {"start_s", exactNumber(e.startSeconds)},
                               {"end_s", exactNumber(e.endSeconds)},
                               {"peak", exactNumber(e.peak)}};
        if (!reported.thumbnail.empty()) {
            item["thumbnail"] = reported.thumbnail;
        } else {
            ++withoutThumbnail;
        }
        data["events"].push_back(std::move(item));
    }
    std::string note = "Times are the frame number over " + settingText(fps_) +
                       " frames per second; an event ends with the end of its last frame.";
    if (!events_.empty() && withoutThumbnail > 0) {
        note += " " + std::to_string(withoutThumbnail) + " of " + std::to_string(events_.size()) +
                " events have no thumbnail (the input gave no pictures, or the page's share for thumbnails was used up).";
    }
    data["events_note"] = note;

    data["indicators"] = nlohmann::json::array();
    for (const MetricDescriptor& metric : metricRegistry()) {
        const size_t i = indexOf(metric.metric);
        const Envelope& envelope = envelopes_[i];
        const IndicatorStats& s = stats_[i];
        nlohmann::json mins = nlohmann::json::array();
        nlohmann::json maxes = nlohmann::json::array();
        nlohmann::json infinite = nlohmann::json::array();
        // The three arrays run in parallel, one entry per bucket, so a bucket's position times the
        // span gives its first frame relative to the start.
        for (const Envelope::Bucket& b : envelope.buckets()) {
            mins.push_back(b.values > 0 ? plotNumber(b.min) : nullptr);
            maxes.push_back(b.values > 0 ? plotNumber(b.max) : nullptr);
            infinite.push_back(b.infinite > 0 ? 1 : 0);
        }
        std::string caption = envelope.span() > 1
                                  ? "min and max of every " + std::to_string(envelope.span()) + " frames"
                                  : "every frame";
        if (s.infinite > 0) {
            caption += "; marks on top: infinite values";
        }
        nlohmann::json stats = {{"min", s.values > 0 ? exactNumber(s.min) : nullptr},
                                {"max", s.values > 0 ? exactNumber(s.max) : nullptr},
                                {"mean", s.values > 0 ? exactNumber(s.sum / static_cast<double>(s.values)) : nullptr},
                                {"values", s.values},
                                {"infinite", s.infinite},
                                {"missing", s.missing}};
        // The range is rounded just like the plotted extremes, so the two agree, while the
        // statistics keep full precision.
        data["indicators"].push_back(
            {{"name", metric.column},
             {"title", metric.title},
             {"caption", caption},
             {"scale", metric.chart == ChartScale::log ? "log" : "linear"},
             {"span", envelope.span()},
             {"range", s.values > 0 ? nlohmann::json::array({plotNumber(s.min), plotNumber(s.max)})
                                    : nlohmann::json::array({nullptr, nullptr})},
             {"min", mins},
             {"max", maxes},
             {"inf", infinite},
             {"stats", stats}});
    }
    data["profile"] = profileJson(haveProfile_ ? &profile_ : nullptr);

    // The data sits in a script element, which "</script" or "<!--" in a name would upset: every
    // '<' (only ever inside a string) is written as its escape.
    const std::string json = jsonText(data);
    std::string safe;
    safe.reserve(json.size());
    for (char c : json) {
        if (c == '<') {
            // The doubled backslash writes the six characters of a JSON escape, which a parser
            // turns back into '<'.
            safe += "\\u003c";
        } else {
            safe += c;
        }
    }
    std::string page(reportPageHtml, reportPageHtmlSize);
    const std::string placeholder = "@REPORT_DATA@";
    // The marker is looked up before the data goes in, so the same text inside a name does no
    // harm. The page must contain it: replace throws std::out_of_range when find returns npos.
    page.replace(page.find(placeholder), placeholder.size(), safe);
    return page;
}

}  // namespace nrvqa
