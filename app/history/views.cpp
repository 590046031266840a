/*
 * Turns the flat history index into the orders, month and year groups, folds and choices that the
 * history views show. The view, the order and the open folds live in the model's settings, which
 * are read afresh on each call and saved by the functions that change them.
 * list_history_in_view_order is the common base: year runs, anchors and colour slots follow it.
 * Choices by fold are first collected as a set of ids, then put in view order, and finally replace
 * the selection. The lists hold pointers into the index entries, so they must not be kept across a
 * change of those entries.
 */
#include "app/history/views.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "app/history/table.hpp"
#include "app/shell/settings.hpp"
#include "core/history_changes.hpp"
#include "core/history_store.hpp"

namespace tarnwick::app {

namespace {

constexpr const SettingKey& view_key = setting::history_view;
constexpr const SettingKey& newest_first_key = setting::history_newest_first;
constexpr const SettingKey& open_folds_key = setting::history_open;

// Returns null when the key is absent, which lets callers tell a missing setting from one of the
// wrong type.
const core::JsonValue* find_setting(const AppModel& model, std::string_view key) {
    const auto found = model.settings.values.find(key);
    return found == model.settings.values.end() ? nullptr : &found->second;
}

HistoryEntryRefs all_in_history_order(const AppModel& model) {
    HistoryEntryRefs refs;
    refs.reserve(model.history.index.entries.size());
    for (const core::HistoryEntry& entry : model.history.index.entries)
        refs.push_back(&entry);
    return refs;
}

// The local calendar fields of a start; the epoch's when the zone cannot place it.
std::tm local_start(const core::HistoryEntry& entry, const core::TimeZone& zone) {
    // Rounding down keeps a start with a fraction of a second in its own second, also before 1970,
    // where cutting off the fraction would move it forward.
    const auto seconds =
        std::chrono::floor<std::chrono::seconds>(entry.start).time_since_epoch().count();
    if (auto fields = zone.local_fields(seconds)) return *fields;
    std::tm epoch{};
    epoch.tm_mday = 1;
    // tm_year counts from 1900, so 70 is 1970; the zeroed month already means January.
    epoch.tm_year = 70;
    return epoch;
}

std::string month_key(const std::tm& fields) {
    // The fixed widths matter: callers take the first four characters as the year and everything
    // from the sixth as the month. A tm_year of 124 with tm_mon 4 gives "2024-05". The year is
    // widened before 1900 is added, so the sum cannot overflow an int.
    return fmt::format("{:04}-{:02}", std::int64_t{fields.tm_year} + 1900, fields.tm_mon + 1);
}

// Counts the days from the first of the month to the first of the next, which covers leap years
// and December alike: 1 February to 1 March 2024 is 29. Dates outside the calendar type's range
// give 31.
std::uint32_t days_in_month(const std::tm& fields) {
    using namespace std::chrono;
    const year_month first{year{fields.tm_year + 1900}, month{unsigned(fields.tm_mon + 1)}};
    const year_month_day start{first / 1};
    const year_month_day next{(first + months{1}) / 1};
    if (!start.ok() || !next.ok()) return 31;
    return static_cast<std::uint32_t>((sys_days{next} - sys_days{start}).count());
}

std::set<std::string, std::less<>> member_ids(const core::HistoryGroup& group) {
    return {group.members.begin(), group.members.end()};
}

std::vector<ItemKey> history_keys(const HistoryEntryRefs& entries) {
    std::vector<ItemKey> keys;
    keys.reserve(entries.size());
    for (const core::HistoryEntry* entry : entries)
        keys.push_back(ItemKey::of_text(ItemList::HistoryTracks, entry->id));
    return keys;
}

// Replaces the whole selection, including keys of other lists, and makes the first key the anchor.
// An empty choice changes nothing. The anchor is copied before the keys are moved into the set, as
// the moved-from keys no longer hold their text.
void choose_keys(AppModel& model, std::vector<ItemKey> keys) {
    if (keys.empty()) return;
    model.anchor = keys.front();
    model.selection = std::set<ItemKey>(std::make_move_iterator(keys.begin()),
                                        std::make_move_iterator(keys.end()));
}

std::set<HistoryFoldKey> default_open_folds(const AppModel& model, const core::TimeZone& zone) {
    const auto& entries = model.history.index.entries;
    // Without entries there is no newest month, and front() below needs at least one entry.
    if (entries.empty()) return {};
    // The newest year and its newest month: both come from the first entry.
    const std::string month = month_key(local_start(entries.front(), zone));
    return {month.substr(0, 4), month};
}

}  // namespace

HistoryView read_history_view_setting(const AppModel& model) {
    const auto word = read_setting_text(model.settings, view_key.name);
    if (word == "list") return HistoryView::list;
    if (word == "table") return HistoryView::table;
    if (word == "groups") return HistoryView::groups;
    return HistoryView::byDate;
}

void set_history_view(AppModel& model, std::string_view word) {
    const bool kept = word == "list" || word == "table" || word == "groups";
    // Any other word is stored as byDate, so the setting ends up holding one of the four known
    // words.
    store_setting_text_and_save(model.settings, view_key, kept ? word : "byDate");
}

bool history_newest_first(const AppModel& model) {
    const core::JsonValue* value = find_setting(model, newest_first_key.name);
    // A missing value or one of another type also means newest first.
    return !(value && *value == core::JsonValue(false));
}

void flip_history_order(AppModel& model) {
    const core::JsonValue* value = find_setting(model, newest_first_key.name);
    const bool* flag = value ? std::get_if<bool>(&value->data) : nullptr;
    // Without a stored boolean the list shows newest first, so the first flip has to store false.
    store_setting_flag_and_save(model.settings, newest_first_key, flag ? !*flag : false);
}

HistoryEntryRefs list_history_in_view_order(const AppModel& model, const LocalClock& clock) {
    switch (read_history_view_setting(model)) {
        case HistoryView::byDate:
            // The stored order setting has no effect here; only the list view below reads it.
            return all_in_history_order(model);
        case HistoryView::list: {
            HistoryEntryRefs refs = all_in_history_order(model);
            if (!history_newest_first(model)) std::ranges::reverse(refs);
            return refs;
        }
        case HistoryView::table:
            return sort_history_for_table(model, clock);
        case HistoryView::groups:
            // The groups view is built after the switch.
            break;
    }
    HistoryEntryRefs refs;
    // The views point to ids inside the model's entries, which stay in place while the list is
    // built. A track in several groups is listed under the first of them.
    std::set<std::string_view> added;
    for (const core::HistoryGroup& group : core::sorted_history_groups(model.history.index)) {
        for (const core::HistoryEntry* entry : list_group_member_tracks(model, group)) {
            if (added.insert(entry->id).second) refs.push_back(entry);
        }
    }
    for (const core::HistoryEntry* entry : list_ungrouped_history_tracks(model))
        refs.push_back(entry);
    return refs;
}

// Starts a new month whenever the local year or month differs from that of the entry before.
// Entries are neither sorted nor merged, so one month can appear twice if its entries are not next
// to each other.
std::vector<HistoryMonth> group_history_by_month(std::span<const core::HistoryEntry* const> entries,
                                                 const core::TimeZone& zone) {
    std::vector<HistoryMonth> months;
    int last_year = 0;
    int last_month = -1;
    for (const core::HistoryEntry* entry : entries) {
        const std::tm fields = local_start(*entry, zone);
        if (months.empty() || fields.tm_year != last_year || fields.tm_mon != last_month) {
            HistoryMonth month;
            month.key = month_key(fields);
            month.title = full_month_names[static_cast<std::size_t>(fields.tm_mon % 12)];
            month.days = days_in_month(fields);
            months.push_back(std::move(month));
            last_year = fields.tm_year;
            last_month = fields.tm_mon;
        }
        HistoryMonth& month = months.back();
        month.km += entry->length_km;
        month.seconds += core::history_entry_duration_seconds(*entry);
        // A day seen for the first time starts at zero, so several tracks on one day add up.
        month.day_km[static_cast<std::uint32_t>(fields.tm_mday)] += entry->length_km;
        month.tracks.push_back(entry);
    }
    return months;
}

// Gathers neighbouring months of the same year and sums their totals. Years keep the order of the
// history, so they come out newest first only if the entries are.
std::vector<HistoryYear> group_history_months_by_year(const AppModel& model,
                                                      const core::TimeZone& zone) {
    const HistoryEntryRefs entries = all_in_history_order(model);
    std::vector<HistoryYear> years;
    for (HistoryMonth& month : group_history_by_month(entries, zone)) {
        const std::string_view year_key = std::string_view(month.key).substr(0, 4);
        if (years.empty() || years.back().key != year_key) {
            years.emplace_back();
            years.back().key = year_key;
        }
        HistoryYear& year = years.back();
        year.km += month.km;
        year.seconds += month.seconds;
        year.tracks += month.tracks.size();
        std::uint32_t number = 0;
        // "2024-05" leaves "05", which reads as 5. If the rest is not wholly digits, the distance
        // goes under month 0.
        const std::string_view digits = std::string_view(month.key).substr(5);
        if (std::from_chars(digits.data(), digits.data() + digits.size(), number).ptr !=
            digits.data() + digits.size()) {
            number = 0;
        }
        year.month_km[number] += month.km;
        // The month is moved last, since its totals and the views into its key are used above.
        year.months.push_back(std::move(month));
    }
    return years;
}

// Follows the order of the index rather than that of the member list, and member ids without an
// entry are left out.
HistoryEntryRefs list_group_member_tracks(const AppModel& model, const core::HistoryGroup& group) {
    const auto members = member_ids(group);
    HistoryEntryRefs refs;
    for (const core::HistoryEntry& entry : model.history.index.entries) {
        if (members.contains(entry.id)) refs.push_back(&entry);
    }
    return refs;
}

// When the index has no groups at all, every track counts as ungrouped.
HistoryEntryRefs list_ungrouped_history_tracks(const AppModel& model) {
    std::set<std::string, std::less<>> grouped;
    if (model.history.index.groups) {
        for (const core::HistoryGroup& group : *model.history.index.groups)
            grouped.insert(group.members.begin(), group.members.end());
    }
    HistoryEntryRefs refs;
    for (const core::HistoryEntry& entry : model.history.index.entries) {
        if (!grouped.contains(entry.id)) refs.push_back(&entry);
    }
    return refs;
}

// Cuts the view order into runs of one local year. A year can have several runs when the order is
// not by date: 2024, 2025, 2024 gives three, and both 2024 runs carry the totals of the whole
// year.
std::vector<HistoryYearRun> list_history_year_runs(const AppModel& model, const LocalClock& clock) {
    std::vector<HistoryYearRun> runs;
    std::map<std::int64_t, std::pair<std::uint64_t, double>> totals;
    for (const core::HistoryEntry* entry : list_history_in_view_order(model, clock)) {
        const std::int64_t year = std::int64_t{local_start(*entry, clock.zone).tm_year} + 1900;
        if (runs.empty() || runs.back().year != year) {
            runs.emplace_back();
            runs.back().year = year;
        }
        runs.back().tracks.push_back(entry);
        auto& [count, km] = totals[year];
        ++count;
        km += entry->length_km;
    }
    // The totals are complete only after the last entry, so the runs get them in a second pass.
    for (HistoryYearRun& run : runs)
        std::tie(run.year_tracks, run.year_km) = totals[run.year];
    return runs;
}

std::set<HistoryFoldKey> read_history_open_folds(const AppModel& model,
                                                 const core::TimeZone& zone) {
    const core::JsonValue* value = find_setting(model, open_folds_key.name);
    // Only a missing setting gives the defaults. A stored empty list means that the user closed
    // everything, and a value that is no array also opens nothing.
    if (!value) return default_open_folds(model, zone);
    std::set<HistoryFoldKey> open;
    if (const auto* elements = value->as_array()) {
        for (const core::JsonValue& element : *elements) {
            if (const auto* text = std::get_if<std::string>(&element.data)) open.insert(*text);
        }
    }
    return open;
}

bool is_history_fold_open(const AppModel& model, std::string_view key, const core::TimeZone& zone) {
    return read_history_open_folds(model, zone).contains(std::string(key));
}

// Stores the complete set of open folds, so the first toggle also writes down the defaults. After
// that, a newer year does not open by itself.
void toggle_history_fold(AppModel& model, std::string_view key, const core::TimeZone& zone) {
    std::set<HistoryFoldKey> open = read_history_open_folds(model, zone);
    // erase returns 0 when the fold was not open, and only then is it added.
    if (!open.erase(std::string(key))) open.insert(std::string(key));
    store_setting_sorted_list_and_save(model.settings, open_folds_key,
                                       std::vector<std::string>(open.begin(), open.end()));
}

// The ids come as an unordered wish; walking the view order decides which of them becomes the
// anchor. Ids without an entry are ignored, and if none match, the selection stays.
void choose_history_tracks(AppModel& model, const std::set<std::string, std::less<>>& ids,
                           const LocalClock& clock) {
    HistoryEntryRefs chosen;
    for (const core::HistoryEntry* entry : list_history_in_view_order(model, clock)) {
        if (ids.contains(entry->id)) chosen.push_back(entry);
    }
    choose_keys(model, history_keys(chosen));
}

// A key starting with "g:" names a group or the ungrouped tracks, four characters name a year, and
// anything else has to equal a full month key. A key that matches nothing leaves the selection
// alone.
void show_history_fold_on_map(AppModel& model, std::string_view key, const LocalClock& clock) {
    std::set<std::string, std::less<>> ids;
    if (key.size() >= 2 && key.starts_with("g:")) {
        if (key == no_group_fold) {
            for (const core::HistoryEntry* entry : list_ungrouped_history_tracks(model))
                ids.insert(entry->id);
        } else if (model.history.index.groups) {
            const std::string_view id = key.substr(2);
            for (const core::HistoryGroup& group : *model.history.index.groups) {
                if (group.id == id) {
                    ids = member_ids(group);
                    break;
                }
            }
        }
    } else {
        for (const core::HistoryEntry& entry : model.history.index.entries) {
            const std::string month = month_key(local_start(entry, clock.zone));
            // "2024" matches each month of that year, while "2024-5" matches none, because month
            // keys have two digits.
            if (key.size() == 4 ? month.starts_with(key) : month == key) ids.insert(entry.id);
        }
    }
    choose_history_tracks(model, ids, clock);
}

// Takes the first run with this key, and its tracks stay in index order. The anchor is therefore
// the first one in the index, whatever view is shown.
void choose_history_month(AppModel& model, std::string_view key, const core::TimeZone& zone) {
    const HistoryEntryRefs entries = all_in_history_order(model);
    for (const HistoryMonth& month : group_history_by_month(entries, zone)) {
        if (month.key == key) {
            choose_keys(model, history_keys(month.tracks));
            return;
        }
    }
}

void choose_all_history_tracks(AppModel& model, const LocalClock& clock) {
    std::set<std::string, std::less<>> ids;
    // In the groups view only group members are chosen; ungrouped tracks are left out although
    // that view lists them too.
    if (read_history_view_setting(model) == HistoryView::groups) {
        if (model.history.index.groups) {
            for (const core::HistoryGroup& group : *model.history.index.groups)
                ids.insert(group.members.begin(), group.members.end());
        }
    } else {
        for (const core::HistoryEntry& entry : model.history.index.entries)
            ids.insert(entry.id);
    }
    choose_history_tracks(model, ids, clock);
}

// Keys of other lists and the anchor are kept.
void deselect_history_tracks(AppModel& model) {
    std::erase_if(model.selection,
                  [](const ItemKey& key) { return key.list == ItemList::HistoryTracks; });
}

// The slot is the number of chosen tracks that come before this one in the view, so changing the
// view or its order can change a track's colour. With a, d and h chosen and a first, d gets 1.
std::optional<std::uint32_t> color_of_chosen_history_track(const AppModel& model,
                                                           const ItemKey& key,
                                                           const LocalClock& clock) {
    // The size counts keys of all lists, so one track and one item from elsewhere are enough for a
    // colour.
    if (model.selection.size() < 2 || !model.selection.contains(key)) return std::nullopt;
    std::uint32_t slot = 0;
    for (const core::HistoryEntry* entry : list_history_in_view_order(model, clock)) {
        const ItemKey entry_key = ItemKey::of_text(ItemList::HistoryTracks, entry->id);
        if (entry_key == key) return slot;
        if (model.selection.contains(entry_key)) ++slot;
    }
    // Reached when the key is selected but belongs to no track of the current view, such as an
    // item of another list.
    return std::nullopt;
}

}  // namespace tarnwick::app
