/*
 * Exercises the notes reader, the two ways of choosing sections and the lookup of the last version
 * on plain values, with no App or model lock involved. Most tests share one sample document whose
 * odd lines each reach a different branch of the reader; the last reads the built-in document
 * instead. Results are compared as lists of versions, so the order counts as well as the
 * membership.
 */
#include "app/main/whats_new.hpp"

#include <gtest/gtest.h>

#include "app/shell/settings.hpp"

namespace tarnwick::app {
namespace {

// Newest first, with a section prepared ahead of its release and one heading that is no version.
constexpr std::string_view notes =
    "# What is new\r\n"
    "- a maintainer's note, never shown\r\n"
    "## 0.3.0\r\n"
    "- Not released yet.\r\n"
    "## 0.2.38\r\n"
    "- EDIT POINTS keeps the\r\n"
    "   point you chose.\r\n"
    "\r\n"
    "# a comment inside a section\r\n"
    "- HISTORY sorts by date.\r\n"
    "## Unreleased ideas\r\n"
    "- dropped with its heading\r\n"
    "## 0.2.37\r\n"
    "## 0.2.36\r\n"
    "text before any change is dropped\r\n"
    "- GRAPH shows speeds.\r\n"
    "## 0.2.30\r\n"
    "- ON THE GPS lists courses.";

std::vector<std::string> versions(const std::vector<WhatsNewSection>& sections) {
    std::vector<std::string> out;
    for (const auto& section : sections)
        out.push_back(section.version);
    return out;
}

TEST(WhatsNew, TheDocumentReadsIntoSectionsOfJoinedChanges) {
    const auto sections = read_whats_new_document(notes);
    // 0.2.37 has no change; the heading without a version takes its lines with it.
    EXPECT_EQ(versions(sections),
              (std::vector<std::string>{"0.3.0", "0.2.38", "0.2.36", "0.2.30"}));
    // The indented line is trimmed and joined to its change with a single space. The blank line
    // and the "# " line neither end the section nor add to a change.
    EXPECT_EQ(sections[1].items, (std::vector<std::string>{"EDIT POINTS keeps the point you chose.",
                                                           "HISTORY sorts by date."}));
    // Text ahead of the first "- " line has no change to continue, so it leaves no item.
    EXPECT_EQ(sections[2].items, (std::vector<std::string>{"GRAPH shows speeds."}));
    // The sample ends without a line feed, so this also covers the last line and the section still
    // open at the end.
    EXPECT_EQ(sections[3].items, (std::vector<std::string>{"ON THE GPS lists courses."}));
}

TEST(WhatsNew, AfterAnUpdateOnlyTheVersionsBetweenShowNewestFirst) {
    struct Case {
        std::optional<std::string> last;
        std::string running;
        std::vector<std::string> shown;  // empty: no record
    };
    // From 0.2.35 to 0.2.38, 0.2.30 is too old and 0.3.0 lies beyond the running version, which
    // leaves two sections. From 0.2.38 to 0.2.39 is a real update but still gives no record, as no
    // section lies in between.
    const Case cases[] = {
        {std::nullopt, "0.2.38", {}},  // the first start ever
        {"0.2.29", "0.2.38", {"0.2.38", "0.2.36", "0.2.30"}},
        {"0.2.35", "0.2.38", {"0.2.38", "0.2.36"}},  // from a version without a section
        {"0.2.38", "0.2.38", {}},                    // the same version again
        {"0.2.38", "0.2.36", {}},                    // a downgrade
        {"0.2.38", "0.2.39", {}},                    // nothing written since
        {"0.2.37", "0.3.0", {"0.3.0", "0.2.38"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last.value_or("none") + " to " + c.running);
        const auto record = whats_new_after_update(c.last, notes, c.running);
        if (c.shown.empty()) {
            EXPECT_FALSE(record);
            continue;
        }
        ASSERT_TRUE(record);
        EXPECT_EQ(record->earlier_version, c.last);
        EXPECT_EQ(versions(record->notes), c.shown);
    }
}

TEST(WhatsNew, TheCommandShowsEverySectionUpToTheRunningVersion) {
    const WhatsNewRecord record = whats_new_for_command(notes, "0.2.38");
    EXPECT_FALSE(record.earlier_version);
    EXPECT_EQ(versions(record.notes), (std::vector<std::string>{"0.2.38", "0.2.36", "0.2.30"}));
}

TEST(WhatsNew, TheLastVersionIsTheSettingElseTheLogsStartLine) {
    SettingsStore settings;
    EXPECT_EQ(find_last_version_run(settings, std::nullopt), std::nullopt);
    EXPECT_EQ(find_last_version_run(settings, "0.2.30"), "0.2.30");
    // A number under the key is not a text, so the log's version still wins; the text stored next
    // takes precedence over the log.
    settings.values["lastVersionRun"] = core::JsonValue(2.0);
    EXPECT_EQ(find_last_version_run(settings, "0.2.30"), "0.2.30");
    settings.values["lastVersionRun"] = core::JsonValue("0.2.36");
    EXPECT_EQ(find_last_version_run(settings, "0.2.30"), "0.2.36");
}

TEST(WhatsNew, TheBuiltInDocumentHasTheRunningVersionsNotes) {
    const auto sections = read_whats_new_document(whats_new_document());
    // Stops here on an empty result, since the loop below would then pass without checking
    // anything.
    ASSERT_FALSE(sections.empty());
    for (const auto& section : sections) {
        EXPECT_GE(section.items.size(), 1u) << section.version;
        EXPECT_LE(section.items.size(), 6u) << section.version;
    }
}

}  // namespace
}  // namespace tarnwick::app
