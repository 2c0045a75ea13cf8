// The profile (TOML over the built-in default) and the JSON form of events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "events/eventJson.h"
#include "events/profile.h"
#include "runAnalyzer.h"

namespace {

using namespace nrvqa;

// A rule whose threshold the default leaves unset would never fire.
TEST(EventProfile, DefaultSetsEveryKeyItsRulesUse) {
    const Profile& profile = defaultProfile();
    EXPECT_EQ(profile.source, "built-in default");
    // The cast relies on the kinds being numbered from 0 without gaps.
    for (size_t i = 0; i < eventKindCount; ++i) {
        const KindInfo& info = kindInfo(static_cast<EventKind>(i));
        SCOPED_TRACE(info.name);
        EXPECT_EQ(kindByName(info.name), info.kind);
        const RuleSettings& rule = profile.rule(info.kind);
        // The keys of a kind are a set of bits, and a setting is checked where the kind takes it.
        // An unset value is NaN, which isfinite rejects.
        if ((info.keys & keyThreshold) != 0) {
            EXPECT_TRUE(std::isfinite(rule.threshold));
        }
        if ((info.keys & keyRelease) != 0) {
            EXPECT_TRUE(std::isfinite(rule.release));
        }
        // A window of no length or a minimum below one swing would leave the rule nothing to
        // count.
        if ((info.keys & keyWindowSeconds) != 0) {
            EXPECT_GT(rule.windowSeconds, 0.0);
            EXPECT_GE(rule.minSwings, 1.0);
        }
    }
    // Reporting of scene cuts is off by default; a profile turns it on with "report = true", as
    // one of the changes further down does.
    EXPECT_FALSE(profile.rule(EventKind::sceneCut).report);
}

// Parses small profiles over a copy of the default and compares the values they name, and a sample
// of those they don't, with the built-in ones.
TEST(EventProfile, FileOverridesOnlyTheKeysItNames) {
    Profile profile = defaultProfile();
    std::string error;
    ASSERT_TRUE(parseProfile("# stricter blur\n[blur]\nthreshold = 8.5\n\n[black]\nenabled = false\n", "mine.toml",
                             &profile, &error))
        << error;
    EXPECT_EQ(profile.source, "mine.toml");
    const RuleSettings& blur = profile.rule(EventKind::blur);
    EXPECT_EQ(blur.threshold, 8.5);
    EXPECT_EQ(blur.release, 8.5);  // a threshold of its own without a release has no hysteresis
    EXPECT_EQ(blur.errorThreshold, defaultProfile().rule(EventKind::blur).errorThreshold);
    EXPECT_EQ(blur.minSeconds, defaultProfile().rule(EventKind::blur).minSeconds);
    EXPECT_FALSE(profile.rule(EventKind::black).enabled);
    EXPECT_EQ(profile.rule(EventKind::noise).threshold, defaultProfile().rule(EventKind::noise).threshold);

    // With both keys given, the release keeps its own value instead of following the threshold.
    ASSERT_TRUE(parseProfile("[blur]\nthreshold = 9\nrelease = 7\n", "mine.toml", &profile, &error)) << error;
    EXPECT_EQ(profile.rule(EventKind::blur).threshold, 9.0);  // integers are numbers too
    EXPECT_EQ(profile.rule(EventKind::blur).release, 7.0);
}

// Each text must be refused with a message that says where and why, and must leave the profile it
// was to change as it was.
TEST(EventProfile, RefusesWhatItCannotUse) {
    struct Refused {
        const char* text;
        const char* message;
    };
    // The column in a message is that of the value, not the key: "treshold = " takes 11
    // characters, so the error is at 2:12. The two release cases go opposite ways because blur is
    // released at or below its threshold and dark at or above it. For the broken table header just
    // the position is compared, as the rest of the text is the TOML parser's.
    const Refused refused[] = {
        {"[blurr]\nthreshold = 1\n", "p.toml:1:1: unknown event kind [blurr]"},
        {"[blur]\ntreshold = 1\n", "p.toml:2:12: unknown key \"treshold\" in [blur]"},
        {"[blur]\nwindow_seconds = 1\n", "unknown key \"window_seconds\" in [blur]"},
        {"[freeze]\nthreshold = 1\n", "unknown key \"threshold\" in [freeze]"},
        {"[blur]\nthreshold = \"high\"\n", "p.toml:2:13: [blur] threshold must be a number"},
        {"[blur]\nthreshold = nan\n", "[blur] threshold must be a finite number"},
        {"[blur]\nenabled = 1\n", "[blur] enabled must be true or false"},
        {"[blur]\nmin_seconds = -1\n", "[blur] min_seconds must be a finite number of seconds, 0 or more"},
        {"[flicker]\nwindow_seconds = 0\n", "[flicker] window_seconds must be a finite number of seconds above 0"},
        {"[flicker]\nmin_swings = 2.5\n", "[flicker] min_swings must be a whole number, 1 or more"},
        {"[scene_cut]\nratio = 0.5\n", "[scene_cut] ratio must be a finite number, 1 or more"},
        {"[blur]\nrelease = 7\n", "[blur] release must not be above the threshold"},
        {"[dark]\nrelease = 40\n", "[dark] release must not be below the threshold"},
        {"blur = 3\n", "p.toml:1:8: blur must be a table: [blur]"},
        {"[blur\nthreshold = 1\n", "p.toml:1:"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.text);
        // A fresh copy for each case, so a change that slipped through in one cannot hide in the
        // next.
        Profile profile = defaultProfile();
        std::string error;
        EXPECT_FALSE(parseProfile(r.text, "p.toml", &profile, &error));
        // Looks for the message as a part of the error, which lets some cases leave out the file
        // and position.
        EXPECT_NE(error.find(r.message), std::string::npos) << error;
        // A refusal must not leave half of a file applied: the threshold and the source name are
        // still the default's.
        EXPECT_EQ(profile.rule(EventKind::blur).threshold, defaultProfile().rule(EventKind::blur).threshold);
        EXPECT_EQ(profile.source, "built-in default");
    }
}

// Loads a profile from disk, then checks the errors for a missing file and for a directory, and
// last that the printed default loads back as the default.
TEST(EventProfile, LoadsAFileOrSaysWhyNot) {
    ScratchDir dir;
    std::ofstream(dir.file("p.toml")) << "[noise]\nthreshold = 12\nrelease = 10\n";
    // Not a copy of defaultProfile(): the blur check below shows that values the file does not
    // name still come out as the built-in ones.
    Profile profile;
    std::string error;
    ASSERT_TRUE(loadProfile(dir.file("p.toml"), &profile, &error)) << error;
    EXPECT_EQ(profile.rule(EventKind::noise).threshold, 12.0);
    EXPECT_EQ(profile.rule(EventKind::blur).threshold, defaultProfile().rule(EventKind::blur).threshold);
    EXPECT_EQ(profile.source, dir.file("p.toml"));

    EXPECT_FALSE(loadProfile(dir.file("missing.toml"), &profile, &error));
    EXPECT_EQ(error, "profile " + dir.file("missing.toml") + ": No such file or directory");
    // Opening or reading a directory can fail in different ways, so the test fixes the start of
    // the message and not the reason.
    EXPECT_FALSE(loadProfile(dir.path.string(), &profile, &error));
    EXPECT_NE(error.find("profile " + dir.path.string() + ": "), std::string::npos);

    // The printed default is a profile file that gives the default.
    std::ofstream(dir.file("default.toml")) << defaultProfileText();
    // Loads into the profile that already holds the noise values from above; they must give way to
    // the built-in ones.
    ASSERT_TRUE(loadProfile(dir.file("default.toml"), &profile, &error)) << error;
    for (size_t i = 0; i < eventKindCount; ++i) {
        for (const ProfileKeyInfo& key : profileKeys()) {
            const double loaded = profileValue(profile.rules[i], key.key);
            const double builtIn = profileValue(defaultProfile().rules[i], key.key);
            // NaN marks an unset value and is unequal even to itself, so two unset values need a
            // test of their own.
            EXPECT_TRUE(loaded == builtIn || (std::isnan(loaded) && std::isnan(builtIn)));
        }
    }
}

// Every value of two profiles, the flags too, as text.
std::string valuesOf(const Profile& profile) {
    // Text makes two unset values compare equal, which the doubles would not, and lets a failed
    // comparison show which kind and value differ. The source name is left out, since profiles
    // read from different places are compared.
    std::string text;
    for (size_t i = 0; i < eventKindCount; ++i) {
        const RuleSettings& rule = profile.rules[i];
        text += kindName(static_cast<EventKind>(i));
        text += rule.enabled ? " on" : " off";
        text += rule.report ? " reported:" : ":";
        for (const ProfileKeyInfo& key : profileKeys()) {
            char value[32];
            // 17 significant digits tell any two doubles apart. The longest result is a space, a
            // sign, 18 characters of digits and point, and an exponent such as e-308: 25
            // characters and the terminating zero, within the 32.
            std::snprintf(value, sizeof value, " %.17g", profileValue(rule, key.key));
            text += value;
        }
        text += "\n";
    }
    return text;
}

// The profile in effect, printed, is a file that reads back to it: changed values in their lines,
// values the built-in text does not name added to their tables, the built-in comments kept, and
// each change marked with the file that made it.
TEST(EventProfile, PrintedProfileInEffectReadsBackToIt) {
    // Apart from the blur and freeze cases, each value must differ from the built-in one: the
    // count of marks below expects one for every key written here.
    const std::string changes[] = {
        "[blur]\nthreshold = 4.5\n",  // the release follows the threshold
        "[black]\nenabled = false\nerror_seconds = inf\n[letterbox]\nerror_threshold = 0.5\n",
        "[scene_cut]\nreport = true\nratio = 2.75\n[flicker]\nmin_swings = 9\n[bright]\nerror_threshold = -inf\n",
        "[dark]\nthreshold = 1e-7\nrelease = 0.0001\n[noise]\nmin_seconds = 0.1\ngap_seconds = 3\n",
        "[freeze]\nmin_seconds = 0.25\n",  // the built-in value again: nothing changes
    };
    for (const std::string& change : changes) {
        SCOPED_TRACE(change);
        Profile profile = defaultProfile();
        std::string error;
        // The line break in the file name is deliberate. Printed as it is, it would end the
        // comment and leave the rest of the name as broken TOML.
        ASSERT_TRUE(parseProfile(change, "my\nfile.toml", &profile, &error)) << error;
        const std::string text = profileText(profile);
        Profile again = defaultProfile();
        // The printed text is read over a fresh default, so a changed value missing from it would
        // show as a difference.
        ASSERT_TRUE(parseProfile(text, "printed", &again, &error)) << error << "\n" << text;
        EXPECT_EQ(valuesOf(again), valuesOf(profile));
        // The first line names the file, escaped so that it stays one comment line.
        EXPECT_EQ(text.substr(0, text.find('\n')),
                  "# The profile in effect: the built-in one below, with the values that my\\nfile.toml changes, "
                  "each marked \"set by my\\nfile.toml\".");
        // After the heading the built-in text follows; its first 200 characters stand for the
        // comments that must be kept.
        EXPECT_NE(text.find(std::string(defaultProfileText()).substr(0, 200)), std::string::npos);
        size_t marks = 0;
        // The two spaces, the comment sign and the line break in the pattern match marks at the
        // end of a value's line. The heading also says "set by", but inside quotes, and is not
        // counted.
        for (size_t at = text.find("  # set by my\\nfile.toml\n"); at != std::string::npos;
             at = text.find("  # set by my\\nfile.toml\n", at + 1)) {
            ++marks;
        }
        // Counts the keys of the change by their equals signs; "[black]" with two keys and
        // "[letterbox]" with one make 3.
        size_t keys = 0;
        for (const char c : change) {
            keys += c == '=' ? 1 : 0;
        }
        const bool blur = change.rfind("[blur]", 0) == 0, freeze = change.rfind("[freeze]", 0) == 0;
        // Blur writes one key but gets two marks, as its release moves with the threshold. Freeze
        // writes the built-in value again and gets none.
        EXPECT_EQ(marks, freeze ? 0 : blur ? 2 : keys) << text;
    }
    // With nothing changed, the built-in text comes out as it is, without the heading.
    EXPECT_EQ(profileText(defaultProfile()), defaultProfileText());
}

// The man page's PROFILE section gives every kind a TOML block of all the keys it takes with their
// defaults ("# key: none" for one without a value): read as a profile, each block changes nothing.
TEST(EventProfile, ManualPageListsEveryKindAndKeyWithItsDefault) {
    // Goes up from this source file through events and tests to the root of the tree, so the test
    // needs the sources in place when it runs.
    const std::string page = readWholeFile(
        (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "docs" / "nrvqa.1").string());
    ASSERT_NE(page.find("\n.SH PROFILE\n"), std::string::npos);
    for (size_t i = 0; i < eventKindCount; ++i) {
        const KindInfo& info = kindInfo(static_cast<EventKind>(i));
        SCOPED_TRACE(info.name);
        // The macro before the table name ties the match to an example block, so a mention of the
        // kind in running text is not taken for it.
        const size_t from = page.find(".EX\n[" + std::string(info.name) + "]\n");
        ASSERT_NE(from, std::string::npos);
        // Skips the four characters of ".EX" and its line break, and stops before ".EE", which
        // leaves plain TOML.
        std::string block = page.substr(from + 4, page.find(".EE\n", from) - from - 4);
        for (size_t at = block.find("\\-"); at != std::string::npos; at = block.find("\\-", at)) {
            // Removes the backslash and keeps the minus. The position then points at that minus,
            // so the search can go on from there.
            block.erase(at, 1);  // the man page's \- is a minus
        }
        Profile read = defaultProfile();
        std::string error;
        // The "# key: none" lines are TOML comments and pass unread; they are checked one by one
        // below.
        ASSERT_TRUE(parseProfile(block, "nrvqa.1", &read, &error)) << error << "\n" << block;
        EXPECT_EQ(valuesOf(read), valuesOf(defaultProfile())) << block;
        for (const ProfileKeyInfo& key : profileKeys()) {
            const std::string name = key.name;
            // The line break in front makes the key begin its line; without it "threshold" would
            // also be found inside "error_threshold".
            const bool listed = block.find('\n' + name + " = ") != std::string::npos;
            const bool none = block.find("\n# " + name + ": none\n") != std::string::npos;
            const bool takes = (info.keys & key.key) != 0;
            // Works both ways: a key the kind takes must appear, with a value or as none, and a
            // key it does not take must not appear at all.
            EXPECT_EQ(listed || none, takes) << key.name;
            if (none) {
                EXPECT_TRUE(std::isnan(profileValue(defaultProfile().rule(info.kind), key.key))) << key.name;
            }
        }
    }
}

// Fixes the exact text of one event, then sends peaks that are hard to write through the JSON and
// back, and last gives the reader objects it must turn down.
TEST(EventJson, WritesTheDocumentedObjectAndReadsItBack) {
    Event event;
    event.kind = "freeze";
    event.startFrame = 16;
    event.endFrame = 23;
    event.startSeconds = 16 / 25.0;
    // The end time is where the last frame stops, not where it starts: frame 23 at 25 frames a
    // second ends at 24 / 25 = 0.96 s.
    event.endSeconds = 24 / 25.0;
    event.severity = Severity::warning;
    event.peak = 1.0;
    EXPECT_EQ(eventJson(event),
              R"({"type":"event","kind":"freeze","start_frame":16,"end_frame":23,"start_s":0.64,"end_s":0.96,)"
              R"("severity":"warning","peak":1})");

    struct Peak {
        double value;
        const char* text;
    };
    // 0.1 + 0.2 is not the double nearest to 0.3 and needs all 17 digits to come back unchanged.
    // JSON has no number for NaN or the infinities, so they travel as null and as strings.
    for (const Peak& p : {Peak{0.1 + 0.2, "0.30000000000000004"}, Peak{NAN, "null"}, Peak{INFINITY, "\"inf\""},
                          Peak{-INFINITY, "\"-inf\""}}) {
        event.peak = p.value;
        event.severity = Severity::error;
        const std::string text = eventJson(event);
        // The closing brace in the pattern shows that the number is not cut short and that the
        // peak stays the last member.
        EXPECT_NE(text.find(std::string("\"peak\":") + p.text + "}"), std::string::npos) << text;
        const std::optional<Event> back = eventFromJson(nlohmann::json::parse(text));
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(back->kind, "freeze");
        EXPECT_EQ(back->startFrame, 16);
        EXPECT_EQ(back->endFrame, 23);
        // Exact equality is meant: the times must survive the trip through text without rounding.
        EXPECT_EQ(back->startSeconds, event.startSeconds);
        EXPECT_EQ(back->endSeconds, event.endSeconds);
        EXPECT_EQ(back->severity, Severity::error);
        EXPECT_TRUE(back->peak == p.value || (std::isnan(back->peak) && std::isnan(p.value)));
    }

    // Turned down are another type of line, a row without a type, an unknown severity, an event
    // without its start frame, and an array. Each gives an empty result, not an exception.
    for (const char* other : {R"({"type":"summary","kind":"freeze"})", R"({"frame":3,"blur":2.5})",
                              R"({"type":"event","kind":"freeze","start_frame":1,"end_frame":2,"severity":"fatal"})",
                              R"({"type":"event","kind":"freeze","end_frame":2,"severity":"error"})", R"([1,2])"}) {
        EXPECT_FALSE(eventFromJson(nlohmann::json::parse(other)).has_value()) << other;
    }
}

}  // namespace
