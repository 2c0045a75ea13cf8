// The profile: every threshold, duration and severity the event rules use, as data. A built-in
// default (events/defaultProfile.toml, compiled in) and TOML files that override it key by key.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace nrvqa {

// The kinds of event, in the order the detector judges them and a report lists them.
enum class EventKind {
    freeze,       // the picture repeats exactly (Freezing)
    black,        // flat fields (Blackout)
    letterbox,    // flat rows at the top and bottom (Letterbox)
    pillarbox,    // identical columns at the left edge (Pillarbox)
    blocking,     // visible coding blocks (Blockiness)
    blockLoss,    // lost blocks (Blockloss)
    blur,         // wide edges (Blur)
    noise,        // random noise (Noise)
    dark,         // underexposed (Exposure)
    bright,       // overexposed (Exposure)
    lowContrast,  // flat tonal range (Contrast)
    interlace,    // combing between fields (Interlace)
    flicker,      // brightness that swings back and forth (Exposure over time)
    slice,        // lost slices (Slice)
    sceneCut,     // a single jump of the temporal activity: a cut between shots
    // What reading the input found, from the rows' marks and the run's end rather than the picture:
    damaged,       // frames the decoder marked damaged or complained about
    timestampGap,  // timestamps missing (lost frames) or jumping back
    truncated,     // the input ends inside a frame or before the end it states
};
inline constexpr size_t eventKindCount = 18;

// Which way a level rule's indicator moves when the picture gets worse.
enum class Direction { above, below };

// The parameters of one rule. Each kind uses some of them (kindInfo says which); the others keep
// their defaults and are refused in a profile file.
struct RuleSettings {
    bool enabled = true;
    double threshold = std::numeric_limits<double>::quiet_NaN();  // a frame at or beyond it is impaired
    double release = std::numeric_limits<double>::quiet_NaN();    // an open interval goes on while
                                                                  // frames stay at or beyond it
    double errorThreshold = std::numeric_limits<double>::quiet_NaN();  // a peak at or beyond it makes
                                                                       // the event an error
    double minSeconds = 0.0;    // shorter intervals are dropped
    double gapSeconds = 0.0;    // shorter interruptions are bridged
    double errorSeconds = std::numeric_limits<double>::infinity();  // longer intervals are errors
    double windowSeconds = 0.0;  // flicker: the sliding window over which swings are counted
    double minSwings = 0.0;      // flicker: swings in the window that make a frame flicker
    double infSeconds = 0.0;     // slice: the longest run of infinite values that may be a loss
    double ratio = 0.0;          // scene cut: how many times its neighbours' activity a cut has
    bool report = true;          // scene cut: whether cuts are events, or only inform other rules
};

// The keys of a rule table in a profile file.
enum ProfileKey : unsigned {
    keyEnabled = 1u << 0,
    keyThreshold = 1u << 1,
    keyRelease = 1u << 2,
    keyErrorThreshold = 1u << 3,
    keyMinSeconds = 1u << 4,
    keyGapSeconds = 1u << 5,
    keyErrorSeconds = 1u << 6,
    keyWindowSeconds = 1u << 7,
    keyMinSwings = 1u << 8,
    keyRatio = 1u << 9,
    keyReport = 1u << 10,
    keyInfSeconds = 1u << 11,
};

struct KindInfo {
    EventKind kind;
    const char* name;       // "block_loss": the event's kind and the profile's table name
    const char* indicator;  // the column the rule starts from: "block_loss"
    Direction direction;    // for level rules; the others read it as above
    unsigned keys;          // the ProfileKey bits the kind accepts
    const char* summary;    // one line for the report
};

const KindInfo& kindInfo(EventKind kind);
std::optional<EventKind> kindByName(std::string_view name);
inline const char* kindName(EventKind kind) { return kindInfo(kind).name; }

struct ProfileKeyInfo {
    ProfileKey key;
    const char* name;  // "min_seconds"
    const char* unit;  // "s", "" ...
};
// Every key, in the order a report shows them.
const std::array<ProfileKeyInfo, 12>& profileKeys();
// The value of a numeric key (all but enabled and report) in `settings`.
double profileValue(const RuleSettings& settings, ProfileKey key);

struct Profile {
    std::string source = "built-in default";  // where it came from: a path, or the built-in default
    std::array<RuleSettings, eventKindCount> rules{};

    RuleSettings& rule(EventKind kind) { return rules[static_cast<size_t>(kind)]; }
    const RuleSettings& rule(EventKind kind) const { return rules[static_cast<size_t>(kind)]; }
};

// The text of the built-in default profile, with its comments: what --print-profile prints.
std::string_view defaultProfileText();

// The built-in default profile.
const Profile& defaultProfile();

// The text of `profile` as a file that reads back to it: the built-in profile's text with its
// comments, each value that differs from the built-in one put in its place (or added to its
// table) and marked with the profile's source, under a first line that names the source. The
// built-in profile itself gives defaultProfileText().
std::string profileText(const Profile& profile);

// Reads a profile from TOML text: every table overrides the keys it names of the default profile,
// the rest stays. False with `error` set ("profile.toml:4:1: unknown key \"treshold\" in [blur]")
// when the text is not TOML, names an unknown kind or key, gives a value of the wrong type or one
// out of range.
bool parseProfile(std::string_view text, const std::string& source, Profile* profile, std::string* error);

// Reads a profile file of at most 1 MiB. False with `error` set when it cannot be read, is larger,
// or does not parse. A FIFO's wait for its writer, and the read, end at a stop (sources/bytes.h).
bool loadProfile(const std::string& path, Profile* profile, std::string* error);

}  // namespace nrvqa
