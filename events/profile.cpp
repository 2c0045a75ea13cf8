/*
 * Holds the table of event kinds and their permitted keys, and converts rule settings from TOML
 * text and back. Loading a file copies the compiled-in default, overlays the tables found in the
 * text, and hands the result to the caller only when every value has passed its checks. Writing
 * goes the other way: the default text is copied line by line and the values that differ are
 * substituted or added. Both directions rely on the same key list and on the key mask of each
 * kind, so a new key has to be known to the list, the masks and the field lookup together.
 */
#include "events/profile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>

#include <toml++/toml.h>

#include "sources/bytes.h"
#include "sources/escapedText.h"

namespace nrvqa {

// The default profile's text, compiled in from events/defaultProfile.toml.
extern const char defaultProfileToml[];
// The length is passed along with the pointer, so reading the text does not depend on a
// terminating zero.
extern const size_t defaultProfileTomlSize;

namespace {

// The largest profile file read: the built-in one, with all its comments, is some 5 KB.
constexpr size_t largestProfile = size_t{1} << 20;

// These masks decide what a table may contain: parseTable refuses a key outside its kind's mask,
// and changedKeys ignores it.
constexpr unsigned levelKeys = keyEnabled | keyThreshold | keyRelease | keyErrorThreshold | keyMinSeconds |
                               keyGapSeconds | keyErrorSeconds;
constexpr unsigned runKeys = keyEnabled | keyMinSeconds | keyErrorSeconds;

// clang-format off
const KindInfo kinds[eventKindCount] = {
    {EventKind::freeze,      "freeze",       "freezing",          Direction::above, runKeys,
     "the picture repeats exactly"},
    {EventKind::black,       "black",        "blackout",          Direction::above, runKeys,
     "flat fields: black, grey or white frames"},
    {EventKind::letterbox,   "letterbox",    "letterbox",         Direction::above, levelKeys,
     "flat rows at the top and bottom"},
    {EventKind::pillarbox,   "pillarbox",    "pillarbox",         Direction::above, levelKeys,
     "identical columns at the left edge"},
    {EventKind::blocking,    "blocking",     "blockiness",        Direction::below, levelKeys,
     "visible coding blocks"},
    {EventKind::blockLoss,   "block_loss",   "block_loss",        Direction::above, levelKeys,
     "lost blocks"},
    {EventKind::blur,        "blur",         "blur",              Direction::above, levelKeys,
     "wide, soft edges"},
    {EventKind::noise,       "noise",        "noise",             Direction::above, levelKeys,
     "random noise"},
    {EventKind::dark,        "dark",         "exposure",          Direction::below, levelKeys,
     "underexposed picture"},
    {EventKind::bright,      "bright",       "exposure",          Direction::above, levelKeys,
     "overexposed picture"},
    {EventKind::lowContrast, "low_contrast", "contrast",          Direction::below, levelKeys,
     "flat tonal range"},
    {EventKind::interlace,   "interlace",    "interlace",         Direction::above, levelKeys,
     "combing between fields"},
    {EventKind::flicker,     "flicker",      "exposure",          Direction::above,
     keyEnabled | keyThreshold | keyErrorThreshold | keyWindowSeconds | keyMinSwings | keyMinSeconds |
         keyGapSeconds | keyErrorSeconds,
     "brightness swinging back and forth"},
    {EventKind::slice,       "slice",        "slice",             Direction::above, levelKeys | keyInfSeconds,
     "lost slices"},
    {EventKind::sceneCut,    "scene_cut",    "temporal_activity", Direction::above,
     keyEnabled | keyThreshold | keyRatio | keyReport,
     "a cut between shots"},
    {EventKind::damaged,     "damaged",      "",                  Direction::above,
     keyEnabled | keyMinSeconds | keyGapSeconds | keyErrorSeconds,
     "frames the decoder found damaged"},
    {EventKind::timestampGap, "timestamp_gap", "",                Direction::above,
     keyEnabled | keyThreshold | keyErrorThreshold,
     "timestamps missing (lost frames) or jumping back"},
    {EventKind::truncated,   "truncated",    "",                  Direction::above, keyEnabled,
     "the input ends before its end"},
};

// Parsing finds a key by its name here, and profileText adds missing keys in this order. Each
// numeric key also needs a case in numericField, whose result parseTable dereferences without a
// test.
const std::array<ProfileKeyInfo, 12> keys = {{
    {keyEnabled,        "enabled",         ""},
    {keyThreshold,      "threshold",       ""},
    {keyRelease,        "release",         ""},
    {keyErrorThreshold, "error_threshold", ""},
    {keyMinSeconds,     "min_seconds",     "s"},
    {keyGapSeconds,     "gap_seconds",     "s"},
    {keyErrorSeconds,   "error_seconds",   "s"},
    {keyWindowSeconds,  "window_seconds",  "s"},
    {keyMinSwings,      "min_swings",      ""},
    {keyInfSeconds,     "inf_seconds",     "s"},
    {keyRatio,          "ratio",           ""},
    {keyReport,         "report",          ""},
}};
// clang-format on

double* numericField(RuleSettings& settings, ProfileKey key) {
    // The two boolean keys have no double behind them and yield null. parseTable handles them
    // before it gets here, and profileValue turns the null into NaN.
    switch (key) {
        case keyThreshold: return &settings.threshold;
        case keyRelease: return &settings.release;
        case keyErrorThreshold: return &settings.errorThreshold;
        case keyMinSeconds: return &settings.minSeconds;
        case keyGapSeconds: return &settings.gapSeconds;
        case keyErrorSeconds: return &settings.errorSeconds;
        case keyWindowSeconds: return &settings.windowSeconds;
        case keyMinSwings: return &settings.minSwings;
        case keyInfSeconds: return &settings.infSeconds;
        case keyRatio: return &settings.ratio;
        default: return nullptr;
    }
}

std::string where(const std::string& source, const toml::source_region& region) {
    return source + ":" + std::to_string(region.begin.line) + ":" + std::to_string(region.begin.column) + ": ";
}

// Checks a numeric value against what its key allows; empty when it is acceptable.
std::string checkValue(ProfileKey key, double value) {
    // An empty string means success, and parseTable puts any other result after the key's label in
    // its error message. Only the value itself is checked here; the relation between release and
    // threshold is checked once the whole table is read.
    switch (key) {
        case keyThreshold:
        case keyRelease:
            return std::isfinite(value) ? "" : "must be a finite number";
        // Infinity is allowed so that a finite peak can never make an event an error: with
        // direction above and +inf, only an infinite peak reaches it.
        case keyErrorThreshold:
            return std::isnan(value) ? "must be a number or +inf/-inf" : "";
        case keyMinSeconds:
        case keyGapSeconds:
        case keyInfSeconds:
            return std::isfinite(value) && value >= 0.0 ? "" : "must be a finite number of seconds, 0 or more";
        // Infinity passes here, unlike for the other durations, and means that no finite length
        // makes the event an error.
        case keyErrorSeconds:
            return !std::isnan(value) && value >= 0.0 ? "" : "must be a number of seconds, 0 or more, or inf";
        case keyWindowSeconds:
            return std::isfinite(value) && value > 0.0 ? "" : "must be a finite number of seconds above 0";
        case keyMinSwings:
            // Comparing with the floor rejects fractions: 2.5 has floor 2 and fails, 3.0 passes.
            return std::isfinite(value) && value >= 1.0 && value == std::floor(value) && value <= 1e6
                       ? ""
                       : "must be a whole number, 1 or more";
        case keyRatio:
            return std::isfinite(value) && value >= 1.0 ? "" : "must be a finite number, 1 or more";
        default:
            return "";
    }
}

// Writes into settings as it goes, so a failure can leave some keys already changed. parseProfile
// therefore passes a rule of its working copy, not of the caller's profile.
bool parseTable(const toml::table& table, const KindInfo& kind, const std::string& source, RuleSettings* settings,
                std::string* error) {
    // TOML keys may come in any order, so these flags record what the table named and the release
    // is settled after the loop.
    bool thresholdSet = false;
    bool releaseSet = false;
    for (const auto& [name, node] : table) {
        const ProfileKeyInfo* key = nullptr;
        for (const ProfileKeyInfo& candidate : keys) {
            if (name.str() == candidate.name) {
                key = &candidate;
            }
        }
        // A key that exists but does not apply to this kind is refused like a misspelt one: ratio
        // belongs to scene_cut and is unknown in [blur].
        if (key == nullptr || (kind.keys & key->key) == 0) {
            *error = where(source, node.source()) + "unknown key \"" + std::string(name.str()) + "\" in [" +
                     kind.name + "]";
            return false;
        }
        std::string label = "[";
        label.append(kind.name).append("] ").append(key->name);
        if (key->key == keyEnabled || key->key == keyReport) {
            // The exact form does no conversion, so enabled = 1 is an error rather than true.
            const std::optional<bool> value = node.value_exact<bool>();
            if (!value) {
                *error = where(source, node.source()) + label + " must be true or false";
                return false;
            }
            (key->key == keyEnabled ? settings->enabled : settings->report) = *value;
            continue;
        }
        if (!node.is_number()) {
            *error = where(source, node.source()) + label + " must be a number";
            return false;
        }
        // Integers count as numbers too: threshold = 3 is read as 3.0.
        const double value = *node.value<double>();
        const std::string problem = checkValue(key->key, value);
        if (!problem.empty()) {
            *error = where(source, node.source()) + label + " " + problem;
            return false;
        }
        *numericField(*settings, key->key) = value;
        thresholdSet = thresholdSet || key->key == keyThreshold;
        releaseSet = releaseSet || key->key == keyRelease;
    }
    // A new threshold without a release of its own has no hysteresis: the default's release could
    // lie on the wrong side of it.
    if (thresholdSet && !releaseSet && (kind.keys & keyRelease) != 0) {
        // With direction above, a default release of 5 and a new threshold of 4, keeping the 5
        // would fail the check below although the file never mentioned release.
        settings->release = settings->threshold;
    }
    // Equal values pass and simply mean no hysteresis. This also catches a file that sets only the
    // release and puts it beyond the inherited threshold.
    const bool releaseWrongSide = kind.direction == Direction::above ? settings->release > settings->threshold
                                                                     : settings->release < settings->threshold;
    if ((kind.keys & keyRelease) != 0 && releaseWrongSide) {
        *error = where(source, table.source()) + "[" + kind.name + "] release " +
                 (kind.direction == Direction::above ? "must not be above" : "must not be below") +
                 " the threshold";
        return false;
    }
    return true;
}

// The value of `key` as TOML writes it: true or false, or the shortest decimal that reads back to
// the same double, with a point or an exponent so that it reads as a float ("inf" for infinity).
std::string valueText(const RuleSettings& settings, ProfileKey key) {
    if (key == keyEnabled || key == keyReport) {
        return (key == keyEnabled ? settings.enabled : settings.report) ? "true" : "false";
    }
    // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308,
    // so the conversion fits and its error code is not examined.
    char buffer[32];
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, profileValue(settings, key)).ptr;
    std::string text(buffer, static_cast<size_t>(end - buffer));
    // The letters cover exponents, inf and nan. So 3 becomes 3.0, while 0.5, 1e+20 and inf stay as
    // they are.
    if (text.find_first_of(".ein") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// The keys of `kind` whose values differ between two profiles, as ProfileKey bits.
unsigned changedKeys(const Profile& profile, const Profile& base, EventKind kind) {
    unsigned changed = 0;
    for (const ProfileKeyInfo& key : keys) {
        // Comparing the written texts instead of the doubles lets an unset NaN match another NaN,
        // which == on the numbers would report as a change.
        if ((kindInfo(kind).keys & key.key) != 0 &&
            valueText(profile.rule(kind), key.key) != valueText(base.rule(kind), key.key)) {
            changed |= key.key;
        }
    }
    return changed;
}

// The compiled-in text is part of the program: if it does not parse, the build is broken.
Profile parseBuiltInDefault() {
    // Parsing starts from the bare struct, whose thresholds are NaN, so usable thresholds have to
    // come from the text itself.
    Profile profile;
    std::string error;
    if (!parseProfile(defaultProfileText(), "built-in default", &profile, &error)) {
        std::fprintf(stderr, "the built-in default profile does not parse: %s\n", error.c_str());
        std::abort();
    }
    return profile;
}

}  // namespace

// Indexes by the enum's value, so the rows of kinds must stay in the order of EventKind.
const KindInfo& kindInfo(EventKind kind) { return kinds[static_cast<size_t>(kind)]; }

// Matches the table name exactly, case included; parseProfile reports an empty result as an
// unknown event kind, while profileText copies such a table unchanged.
std::optional<EventKind> kindByName(std::string_view name) {
    for (const KindInfo& info : kinds) {
        if (name == info.name) {
            return info.kind;
        }
    }
    return std::nullopt;
}

const std::array<ProfileKeyInfo, 12>& profileKeys() { return keys; }

double profileValue(const RuleSettings& settings, ProfileKey key) {
    // The cast only lets numericField serve both reading and writing; nothing is written through
    // the pointer here.
    double* field = numericField(const_cast<RuleSettings&>(settings), key);
    return field != nullptr ? *field : std::numeric_limits<double>::quiet_NaN();
}

std::string_view defaultProfileText() { return {defaultProfileToml, defaultProfileTomlSize}; }

const Profile& defaultProfile() {
    // Parsed once, on first use, and shared from then on. C++ makes this initialisation safe when
    // several threads arrive together.
    static const Profile profile = parseBuiltInDefault();
    return profile;
}

std::string profileText(const Profile& profile) {
    const Profile& base = defaultProfile();
    // The source string alone decides this: a profile changed in code but still carrying the
    // built-in source prints as the unmodified default.
    if (profile.source == base.source) {
        return std::string(defaultProfileText());
    }
    // The source ends up inside TOML comments, where a raw line break would end the comment and
    // spoil the output.
    const std::string source = escapedText(profile.source);
    const std::string mark = "  # set by " + source;
    std::vector<std::string> lines = {"# The profile in effect: the built-in one below, with the values that " + source +
                                      " changes, each marked \"set by " + source + "\"."};
    // The built-in text line by line; a changed value takes its line's place, one the text does
    // not name is added after the last key of its table.
    std::optional<EventKind> table;
    // named collects the key bits the current table's text has mentioned, and lastKey is the index
    // in lines of its last key, or of its header while no key has been seen.
    unsigned named = 0;
    size_t lastKey = 0;
    // Has to run while table, named and lastKey still describe the table being left: before each
    // new header, and once more after the last line.
    const auto addUnnamed = [&] {
        if (!table) {
            return;
        }
        std::vector<std::string> added;
        for (const ProfileKeyInfo& key : keys) {
            // Keeps a key only if it differs from the default and the text had no line for it; one
            // that had a line was already replaced in place.
            if ((changedKeys(profile, base, *table) & key.key & ~named) != 0) {
                added.push_back(std::string(key.name) + " = " + valueText(profile.rule(*table), key.key) + mark);
            }
        }
        // Inserting right after the last key keeps the additions ahead of any blank lines and
        // comments that lead up to the next header.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastKey + 1), added.begin(), added.end());
    };
    const std::string_view text = defaultProfileText();
    for (size_t at = 0; at < text.size();) {
        // The last line may lack a newline: find then returns npos and min cuts it to the end of
        // the text.
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string line(text.substr(at, end - at));
        at = end + 1;
        if (!line.empty() && line[0] == '[') {
            addUnnamed();
            // For [blur] the bracket is at index 5, so four characters from index 1 give blur. A
            // header that names no kind leaves table empty, and its lines are copied as they are.
            table = kindByName(line.substr(1, line.find(']') - 1));
            named = 0;
            // The header is pushed further down, so its index will be the current size. It is
            // taken after addUnnamed, whose insertions shift the end of the list.
            lastKey = lines.size();
        } else if (table && !line.empty() && line[0] != '#' && line.find(" = ") != std::string::npos) {
            const std::string name = line.substr(0, line.find(" = "));
            for (const ProfileKeyInfo& key : keys) {
                if (name == key.name) {
                    named |= key.key;
                    if ((changedKeys(profile, base, *table) & key.key) != 0) {
                        // The whole line is replaced, including any comment after the value:
                        // threshold = 5.0 becomes threshold = 6.5 followed by the mark.
                        line = name + " = " + valueText(profile.rule(*table), key.key) + mark;
                    }
                }
            }
            lastKey = lines.size();
        }
        lines.push_back(std::move(line));
    }
    // No header follows the last table, so its additions are made here.
    addUnnamed();
    std::string result;
    for (const std::string& line : lines) {
        result += line + "\n";
    }
    return result;
}

// The overrides apply to whatever the profile holds on entry, so the caller chooses the base: the
// bare struct for the built-in text, the default for a file.
bool parseProfile(std::string_view text, const std::string& source, Profile* profile, std::string* error) {
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& failure) {
        *error = where(source, failure.source()) + std::string(failure.description());
        return false;
    }
    // All changes go to a copy that replaces the caller's profile only at the end, so an error in
    // a late table leaves no earlier one applied.
    Profile result = *profile;
    result.source = source;
    for (const auto& [name, node] : root) {
        // Every top-level name has to be a kind, so a stray threshold = 3 above the first table is
        // reported as an unknown kind.
        const std::optional<EventKind> kind = kindByName(name.str());
        if (!kind) {
            *error = where(source, node.source()) + "unknown event kind [" + std::string(name.str()) + "]";
            return false;
        }
        // Catches a kind's name used as a plain key, such as blur = 3.
        const toml::table* table = node.as_table();
        if (table == nullptr) {
            *error = where(source, node.source()) + std::string(name.str()) + " must be a table: [" +
                     std::string(name.str()) + "]";
            return false;
        }
        if (!parseTable(*table, kindInfo(*kind), source, &result.rule(*kind), error)) {
            return false;
        }
    }
    *profile = std::move(result);
    return true;
}

bool loadProfile(const std::string& path, Profile* profile, std::string* error) {
    // A FIFO waits for its writer, and the read for its bytes: a stop ends either wait.
    const FileDescriptor file(openInterruptibly(path, O_RDONLY | O_CLOEXEC));
    // errno is read at once, before another call can overwrite it.
    int failure = file.get() < 0 ? errno : 0;
    std::string text;
    if (failure == 0) {
        // One byte more than the limit is requested, so a file of exactly 1048576 bytes passes and
        // a longer one shows itself by filling the extra byte, without being read to its end.
        text.resize(largestProfile + 1);
        // Shrinks the buffer to the bytes that arrived; otherwise the parser would see the zeros
        // that filled the rest.
        text.resize(readFully(file.get(), reinterpret_cast<uint8_t*>(text.data()), text.size(), &failure));
    }
    if (failure != 0) {
        *error = "profile " + path + ": " + std::strerror(failure);
        return false;
    }
    if (text.size() > largestProfile) {
        *error = "profile " + path + ": larger than 1 MiB, more than a profile can be";
        return false;
    }
    // Starts from the built-in default, not from what the caller's profile held, so loading two
    // files in turn does not combine them.
    Profile result = defaultProfile();
    if (!parseProfile(text, path, &result, error)) {
        return false;
    }
    *profile = std::move(result);
    return true;
}

}  // namespace nrvqa
