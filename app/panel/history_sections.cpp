/*
 * Builds the sections of the history views as one flat JSON array, in the order they are shown.
 * build_history_sections picks the builder for the view, and that builder appends to the array it
 * is handed. BY DATE and GROUPS first read the set of open folds: a closed fold still gives a
 * section with its head and totals, but no rows. The rows and their colours come from the shared
 * row context, which has to match the model it points into.
 */
#include "app/panel/history_sections.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/panel/view_records.hpp"
#include "core/history_changes.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

using core::JsonValue;

namespace {

// A section of the history views has no heading: its fold, year mark or empty line stands in.
JsonValue headless_section(JsonValue::Array rows, std::string_view key, JsonValue value) {
    // The key names what stands in for the heading: "fold", "yearmark" or "empty".
    JsonValue section = make_section(std::nullopt, "", std::move(rows));
    section.set(key, std::move(value));
    return section;
}

JsonValue show_button(std::string_view fold_key) {
    JsonValue args = JsonValue::object();
    // This is the same key the fold head carries, so the button names its fold without a lookup of
    // its own.
    args.set("key", fold_key);
    return make_button("SHOW", "history_show", std::move(args));
}

std::string count_and_km(std::size_t count, double km) {
    return fmt::format("{}{}{} KM", count, part_joiner, history_km_text(km));
}

// Needed for groups and ungrouped tracks, which come as bare lists; years and months bring their
// own sums. An empty list gives 0.
double summed_km(std::span<const core::HistoryEntry* const> tracks) {
    double km = 0;
    for (const core::HistoryEntry* track : tracks)
        km += track->length_km;
    return km;
}

// The fold head's common part; the caller adds what its kind has further.
JsonValue fold_head(std::string_view kind, std::string_view key, std::string_view title, bool open,
                    std::string note) {
    JsonValue fold = JsonValue::object();
    fold.set("kind", kind);
    fold.set("key", key);
    fold.set("title", title);
    fold.set("open", open);
    fold.set("note", std::move(note));
    return fold;
}

// Months are not nested in their year: each is a section of its own that follows the year's
// section, so the order of the pushes is what ties them together.
void push_by_date(const HistoryRowContext& context, const std::set<HistoryFoldKey>& open_folds,
                  JsonValue::Array& sections) {
    for (const HistoryYear& year :
         group_history_months_by_year(*context.model, context.clock.zone)) {
        const bool year_open = open_folds.contains(year.key);
        JsonValue fold =
            fold_head("year", year.key, year.key, year_open, count_and_km(year.tracks, year.km));
        // Bars are made for closed folds too, so a closed year still shows in which months its
        // chosen tracks lie.
        fold.set("bars",
                 make_fold_bars(year.month_km, 12, months_with_chosen_tracks(context, year)));
        fold.set("show", show_button(year.key));
        sections.push_back(headless_section({}, "fold", std::move(fold)));
        // A closed year hides its months whatever their own state: a month key left in open_folds
        // has no effect until the year is opened.
        if (!year_open) continue;
        for (const HistoryMonth& month : year.months) {
            const bool month_open = open_folds.contains(month.key);
            std::string note = count_and_km(month.tracks.size(), month.km);
            // The hours join the note only while the month is open; a closed month shows its count
            // and distance alone.
            if (month_open)
                note += fmt::format("{}{}", part_joiner, history_hours_text(month.seconds));
            JsonValue month_fold =
                fold_head("month", month.key, month.title, month_open, std::move(note));
            // The month's own length sets the number of slots, so February gets 28 or 29 bars and
            // March 31.
            month_fold.set("bars", make_fold_bars(month.day_km, month.days,
                                                  days_with_chosen_tracks(context, month)));
            month_fold.set("show", show_button(month.key));
            JsonValue::Array rows;
            if (month_open)
                rows = make_history_rows(context, month.tracks, HistoryRowStyle::weekday);
            sections.push_back(headless_section(std::move(rows), "fold", std::move(month_fold)));
        }
    }
}

JsonValue delete_group_button(const core::HistoryGroup& group) {
    JsonValue args = JsonValue::object();
    args.set("id", group.id);
    JsonValue button = make_button("DELETE", "history_delete_group", std::move(args));
    const std::size_t members = group.members.size();
    // Only a count of exactly one takes the singular wording. The count is that of the group's
    // member list, not of the tracks looked up for the fold's note.
    const std::string text = members == 1 ? std::string("Its track stays in the history.")
                                          : fmt::format(
                                                "Its {} tracks stay in the history, in any other "
                                                "groups they are in, and under BY DATE.",
                                                members);
    button.set("confirm",
               make_confirm(fmt::format("Delete the group {}?", core::shown_name(group.name)), text,
                            "Delete the group"));
    return button;
}

void push_groups(const HistoryRowContext& context, const std::set<HistoryFoldKey>& open_folds,
                 JsonValue::Array& sections) {
    const AppModel& model = *context.model;
    const std::vector<core::HistoryGroup> groups = core::sorted_history_groups(model.history.index);
    if (groups.empty()) {
        // There is no return after this hint: the tracks in no group still follow below it.
        sections.push_back(headless_section(
            {}, "empty",
            "No groups yet. Choose tracks in any view (click, Ctrl-click, Shift-click, or a "
            "month's SHOW), then ADD TO GROUP… at the bottom."));
    }
    for (const core::HistoryGroup& group : groups) {
        // One string serves as the lookup in open_folds, the fold's key and the SHOW argument. The
        // three have to stay equal, or a group's fold would not be found open again.
        const std::string key = "g:" + group.id;
        const bool open = open_folds.contains(key);
        const HistoryEntryRefs tracks = list_group_member_tracks(model, group);
        JsonValue fold = fold_head("group", key, group.name, open,
                                   count_and_km(tracks.size(), summed_km(tracks)));
        // A group without tracks has nothing to show, so its button is null; the member is set all
        // the same.
        fold.set("show", tracks.empty() ? JsonValue() : show_button(key));
        JsonValue rename = JsonValue::object();
        rename.set("id", group.id);
        rename.set("name", group.name);
        fold.set("rename", std::move(rename));
        fold.set("delete", delete_group_button(group));
        JsonValue::Array rows;
        // Passing the group id is what gives these rows their TAKE OUT button; the ungrouped rows
        // below are made without one.
        if (open) rows = make_history_rows(context, tracks, HistoryRowStyle::monthYear, group.id);
        sections.push_back(headless_section(std::move(rows), "fold", std::move(fold)));
    }
    // A track can be in several groups and is then listed under each of them; this last section
    // gathers those left over and is dropped when there are none.
    const HistoryEntryRefs ungrouped = list_ungrouped_history_tracks(model);
    if (ungrouped.empty()) return;
    const bool open = open_folds.contains(std::string(no_group_fold));
    JsonValue fold = fold_head("ungrouped", no_group_fold, "NOT IN A GROUP", open,
                               count_and_km(ungrouped.size(), summed_km(ungrouped)));
    fold.set("show", show_button(no_group_fold));
    JsonValue::Array rows;
    if (open) rows = make_history_rows(context, ungrouped, HistoryRowStyle::monthYear);
    sections.push_back(headless_section(std::move(rows), "fold", std::move(fold)));
}

void push_list(const HistoryRowContext& context, JsonValue::Array& sections) {
    // Runs have no folds, so their rows are made every time. The mark's totals are the year
    // figures the run carries, not sums over its rows.
    for (const HistoryYearRun& run : list_history_year_runs(*context.model, context.clock)) {
        JsonValue yearmark = JsonValue::object();
        yearmark.set("title", fmt::format("{}", run.year));
        yearmark.set("note", count_and_km(run.year_tracks, run.year_km));
        sections.push_back(
            headless_section(make_history_rows(context, run.tracks, HistoryRowStyle::month),
                             "yearmark", std::move(yearmark)));
    }
}

}  // namespace

JsonValue::Array build_history_sections(const HistoryRowContext& context, HistoryView view) {
    JsonValue::Array sections;
    if (view == HistoryView::table) return sections;
    // LIST is done before the open folds are read, as it has none.
    if (view == HistoryView::list) {
        push_list(context, sections);
        return sections;
    }
    // One reading of the open folds serves every fold of this build.
    const std::set<HistoryFoldKey> open_folds =
        read_history_open_folds(*context.model, context.clock.zone);
    if (view == HistoryView::groups) {
        push_groups(context, open_folds, sections);
    } else {
        push_by_date(context, open_folds, sections);
    }
    return sections;
}

// Worked example: values {1: 20, 3: 5, 4: 1} with 4 slots have 20 as the largest and give the
// heights 1, null, 0.25 and 0.15, the last raised from 0.05.
JsonValue::Array make_fold_bars(const std::map<std::uint32_t, double>& values, std::uint32_t slots,
                                const std::set<std::uint32_t>& on) {
    // Starting above zero keeps the division below defined when every value is 0, and keeps a tiny
    // lone value from filling the full height: 0.05 gives 0.5.
    double largest = 0.1;
    for (const auto& [slot, value] : values) {
        // Values outside the slots draw no bar, so they must not scale down the ones that do.
        if (slot >= 1 && slot <= slots && value > largest) largest = value;
    }
    JsonValue::Array bars;
    bars.reserve(slots);
    for (std::uint32_t slot = 1; slot <= slots; ++slot) {
        const auto found = values.find(slot);
        if (found == values.end()) {
            // The null holds the place, so that the bar of slot n stays at index n - 1.
            bars.emplace_back();
            continue;
        }
        JsonValue bar = JsonValue::object();
        bar.set("h", std::clamp(found->second / largest, 0.15, 1.0));
        bar.set("on", on.contains(slot));
        bars.push_back(std::move(bar));
    }
    return bars;
}

std::set<std::uint32_t> months_with_chosen_tracks(const HistoryRowContext& context,
                                                  const HistoryYear& year) {
    std::set<std::uint32_t> months;
    for (const HistoryMonth& month : year.months) {
        const bool any = std::ranges::any_of(month.tracks, [&](const core::HistoryEntry* track) {
            return context.is_chosen(track->id);
        });
        // Keys of five characters or fewer have no month digits after the prefix, and substr would
        // throw on one shorter than five.
        if (!any || month.key.size() <= 5) continue;
        // The month number is read from the key: "2024-03" leaves "03", which gives 3 and so
        // matches the bar slots counted from 1.
        const std::string_view digits = std::string_view(month.key).substr(5);
        std::uint32_t number = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // The whole remainder has to be digits; a key with anything after the number marks no
        // month.
        if (error == std::errc() && end == digits.data() + digits.size()) months.insert(number);
    }
    return months;
}

std::set<std::uint32_t> days_with_chosen_tracks(const HistoryRowContext& context,
                                                const HistoryMonth& month) {
    std::set<std::uint32_t> days;
    for (const core::HistoryEntry* track : month.tracks) {
        if (!context.is_chosen(track->id)) continue;
        // floor rounds towards the past on both sides of 1970, where a plain cast would round
        // times before it forward.
        const auto seconds =
            std::chrono::floor<std::chrono::seconds>(track->start).time_since_epoch().count();
        // The day is the local one: a start at 23:30 UTC in a zone one hour ahead marks the next
        // day. When the zone gives no fields, the track marks no day.
        if (const auto fields = context.clock.zone.local_fields(seconds))
            days.insert(static_cast<std::uint32_t>(fields->tm_mday));
    }
    return days;
}

}  // namespace tarnwick::app
