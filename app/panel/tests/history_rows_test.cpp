/*
 * Checks the pieces a history row is made of: rounded distances and hours, the local day and
 * month, and the colour of a chosen track. read_history_row_context works out the view order and
 * colours once from the model and a clock, and the rows are then made from that context. The
 * selection, the view and the sort order must therefore be set before it is read. The slots it
 * gives are compared with those of color_of_chosen_history_track, which answers for one track at a
 * time.
 */
#include "app/panel/history_rows.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/panel/tests/history_view_fixture.hpp"
#include "core/json.hpp"

namespace tarnwick::app {
namespace {

using testing::at;
using testing::history_entry;

TEST(HistoryRowTexts, KmRoundedAndHours) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value;
        double border;
        const char* km;
    };
    // The border is compared with the value before rounding: 9.96 lies below 10, so it keeps its
    // decimal and reads 10.0, while 10.4 reads 10. Halves round up, 12.5 to 13. Not-a-number gives
    // 0, and a value too large for a 64-bit integer stops at the largest one.
    for (const Case& c :
         {Case{7.44, 10, "7.4"}, Case{9.96, 10, "10.0"}, Case{10.4, 10, "10"},
          Case{123.5, 10, "124"}, Case{12.5, 10, "13"}, Case{99.96, 100, "100.0"},
          Case{100, 100, "100"}, Case{nan, 10, "0"}, Case{1e300, 10, "9223372036854775807"}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(history_km_text(c.value, c.border), c.km);
    }
    // A negative half rounds away from zero, and the lower end stops at the smallest 64-bit
    // integer.
    EXPECT_EQ(rounded_number_text(-2.5), "-3");
    EXPECT_EQ(rounded_number_text(-1e300), "-9223372036854775808");

    struct Hours {
        double seconds;
        const char* text;
    };
    // Time is rounded to whole minutes before it is split: 29.9 s is still 0 H 00, 30 s already 0
    // H 01, and 3900 s is 65 minutes, 1 H 05.
    for (const Hours& c : {Hours{2700, "0 H 45"}, Hours{3900, "1 H 05"}, Hours{43200, "12 H 00"},
                           Hours{5400, "1 H 30"}, Hours{29.9, "0 H 00"}, Hours{30, "0 H 01"}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(history_hours_text(c.seconds), c.text);
    }
}

AppModel eight_tracks() {
    AppModel model = testing::march_days(8, 1);
    // t2 is in a group and t8 is not, so in the groups view the older t2 comes first.
    model.history.index.groups = std::vector<core::HistoryGroup>{{"g", "Only", {"t2", "t7"}}};
    return model;
}

// Writes "id=colour " for each entry in the index's order, whatever the view, with a dash for no
// colour. The space after the last one is part of the expected strings.
std::string row_colors(const AppModel& model, const LocalClock& clock) {
    const HistoryRowContext context = read_history_row_context(model, clock);
    std::string text;
    for (const core::HistoryEntry& entry : model.history.index.entries) {
        const auto color = history_row_color(context, entry.id);
        text += entry.id + "=" + std::string(color.value_or("-")) + " ";
    }
    return text;
}

// The colours worked out once a build agree with the slot the views give one track at a time.
TEST(HistoryRowTexts, ColourSlotsFollowTheViewOrder) {
    // A fixed offset keeps these cases independent of the machine's zone.
    const LocalClock clock{at("2025-06-01T00:00:00Z"), core::TimeZone::fixed_offset(0)};
    struct Case {
        const char* name;
        const char* view;
        bool oldest_first;
        std::vector<std::string> chosen;
        bool gps_file_too;
        const char* colors;
    };
    // Slots count chosen tracks in view order. Newest first, t5 gets the first colour and t3 the
    // second; oldest first swaps them. The palette has five colours, so of six chosen tracks t1
    // takes the first one again. A chosen GPS file takes no slot here.
    const Case cases[] = {
        {"alone", "byDate", false, {"t3"}, false, "t8=- t7=- t6=- t5=- t4=- t3=#e8501a t2=- t1=- "},
        {"alone beside a file on the GPS",
         "byDate",
         false,
         {"t3"},
         true,
         "t8=- t7=- t6=- t5=- t4=- t3=#e8501a t2=- t1=- "},
        {"two",
         "byDate",
         false,
         {"t3", "t5"},
         false,
         "t8=- t7=- t6=- t5=#e8501a t4=- t3=#e6b021 t2=- t1=- "},
        {"six: the sixth starts the palette again",
         "byDate",
         false,
         {"t1", "t2", "t3", "t4", "t5", "t6"},
         false,
         "t8=- t7=- t6=#e8501a t5=#e6b021 t4=#2d9695 t3=#b0393b t2=#5c7dd3 t1=#e8501a "},
        {"oldest first",
         "list",
         true,
         {"t3", "t5"},
         false,
         "t8=- t7=- t6=- t5=#e6b021 t4=- t3=#e8501a t2=- t1=- "},
        {"groups first",
         "groups",
         false,
         {"t2", "t8"},
         false,
         "t8=#e6b021 t7=- t6=- t5=- t4=- t3=- t2=#e8501a t1=- "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppModel model = eight_tracks();
        model.settings.values.insert_or_assign("historyView", core::JsonValue(c.view));
        if (c.oldest_first)
            model.settings.values.insert_or_assign("historyNewestFirst", core::JsonValue(false));
        for (const std::string& id : c.chosen)
            model.selection.insert(ItemKey::of_text(ItemList::HistoryTracks, id));
        if (c.gps_file_too) model.selection.insert(ItemKey::of_text(ItemList::GpsFiles, "f"));
        EXPECT_EQ(row_colors(model, clock), c.colors);

        const HistoryRowContext context = read_history_row_context(model, clock);
        // Goes over the tracks that are not chosen too, so both ways must also agree on having no
        // slot.
        for (const core::HistoryEntry& entry : model.history.index.entries) {
            EXPECT_EQ(context.color_slot(entry.id),
                      color_of_chosen_history_track(
                          model, ItemKey::of_text(ItemList::HistoryTracks, entry.id), clock))
                << entry.id;
        }
    }
}

TEST(HistoryRowTexts, DayAndMonthWordAreLocal) {
    testing::ZoneRule zone("Europe/Berlin");
    AppModel model;
    // 23:30 UTC on 31 May is 01:30 on 1 June in Berlin's summer time, so the row must say 1 and
    // JUN.
    model.history.index.entries = {
        history_entry("late", "2025-05-31T23:30:00Z", "2025-06-01T00:30:00Z", 2)};
    const HistoryRowContext context =
        read_history_row_context(model, {at("2025-06-01T00:00:00Z"), core::TimeZone::local()});
    const core::JsonValue row =
        make_history_row(context, model.history.index.entries[0], HistoryRowStyle::month);
    EXPECT_EQ(*row.find("day"), core::JsonValue("1"));
    EXPECT_EQ(*row.find("weekday"), core::JsonValue("JUN"));
    // In this style the field is absent, not null.
    EXPECT_EQ(row.find("takeOut"), nullptr);
}

// Every colour comes from one walk of the view order, so a long list of chosen tracks stays cheap.
TEST(HistoryRowTexts, FiveThousandChosenRows) {
    AppModel model;
    const auto first = at("2010-01-01T00:00:00Z");
    // Counts down so that the entries are stored newest first, one day apart.
    for (int index = 4999; index >= 0; --index) {
        core::HistoryEntry entry;
        entry.id = fmt::format("t{}", index);
        entry.start = first + std::chrono::hours(24 * index);
        entry.end = entry.start + std::chrono::hours(1);
        entry.length_km = 12;
        model.history.index.entries.push_back(std::move(entry));
        model.selection.insert(
            ItemKey::of_text(ItemList::HistoryTracks, fmt::format("t{}", index)));
    }
    model.settings.values.insert_or_assign("historyView", core::JsonValue("list"));
    const HistoryRowContext context = read_history_row_context(
        model, {at("2025-06-01T00:00:00Z"), core::TimeZone::fixed_offset(0)});
    const core::JsonValue::Array rows =
        make_history_rows(context, context.view_order, HistoryRowStyle::month);
    ASSERT_EQ(rows.size(), 5000u);
    // The slot is the position modulo five: row 5 is back at the first colour, and row 4999, with
    // remainder 4, has the fifth.
    EXPECT_EQ(*rows[5].find("color"), core::JsonValue("#e8501a"));
    EXPECT_EQ(*rows[4999].find("color"), core::JsonValue("#5c7dd3"));
}

}  // namespace
}  // namespace tarnwick::app
