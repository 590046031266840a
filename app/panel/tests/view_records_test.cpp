/*
 * Compares the panel's record builders with the JSON text they should give, so a renamed key, a
 * missing key or a changed default fails a test. Size texts are checked separately, as a table of
 * byte counts and wordings.
 */
#include "app/panel/view_records.hpp"

#include <gtest/gtest.h>

#include "app/panel/figure_texts.hpp"
#include "app/panel/state_push.hpp"

namespace tarnwick::app {
namespace {

using core::JsonValue;

TEST(ViewRecords, RowWritesEveryKeyWithNullForWhatIsMissing) {
    EXPECT_EQ(state_json_text(make_row(start_row("7", "stage", "Alps", "from alps.gpx"))),
              R"({"action":null,"canDelete":false,"canRename":false,"canSave":false,)"
              R"("color":null,"day":null,"dimmed":false,"distance":null,"facts":null,)"
              R"("glyph":null,"id":"7","kind":"stage","lockedHelp":null,"note":"from alps.gpx",)"
              R"("number":null,"selected":false,"standing":null,"tag":null,"tagSignal":false,)"
              R"("tickHelp":null,"ticked":null,"title":"Alps","unit":"KM","weekday":null})");

    RowView row = start_row("7", "stage", "Alps", "");
    // A tick set to false must come out as false, not as the null that an unset tick gives above.
    row.ticked = false;
    row.action = make_button("SEND", "send");
    row.standing = "IN";
    const JsonValue object = make_row(std::move(row));
    EXPECT_EQ(*object.find("ticked"), JsonValue(false));
    EXPECT_EQ(*object.find("standing"), JsonValue("IN"));
    EXPECT_EQ(state_json_text(*object.find("action")),
              R"({"args":{},"command":"send","title":"SEND"})");
}

TEST(ViewRecords, SectionAndPageShapes) {
    // An unset title is written as null but an unset note as an empty string, and a section
    // without an action has no action key at all, unlike a row.
    SectionView section;
    section.empty = "Nothing here";
    EXPECT_EQ(state_json_text(make_section(std::move(section))),
              R"({"empty":"Nothing here","note":"","rows":[],"title":null})");

    // The page walks `sections` whatever else a page holds.
    PageView quiet;
    quiet.quiet = "Reading the GPS…";
    EXPECT_EQ(state_json_text(make_page(std::move(quiet))),
              R"({"quiet":"Reading the GPS…","sections":[]})");
}

TEST(ViewRecords, DecimalSizeTexts) {
    // The unit follows the raw byte count, before rounding: 999'500 is under a million and so
    // reads 1000 KB, not 1.0 MB. Halves round up in decimal, so 1'005'000'000 gives 1.01 GB,
    // although the double nearest to 1.005 lies just below it and would print as 1.00.
    const std::pair<std::uint64_t, std::string_view> cases[] = {
        {0, "0 KB"},
        {999'499, "999 KB"},
        {999'500, "1000 KB"},
        {999'600, "1000 KB"},
        {1'000'000, "1.0 MB"},
        {2'345'678, "2.3 MB"},
        {1'050'000, "1.1 MB"},
        {999'999'999, "1000.0 MB"},
        {2'500'000'000, "2.50 GB"},
        {1'005'000'000, "1.01 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(decimal_size_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace tarnwick::app
