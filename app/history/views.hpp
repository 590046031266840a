// The four views of the HISTORY tab: which tracks each shows and in what order, the BY DATE years
// and months with their totals, the folds that are open, choosing tracks a fold, a month or a view
// at a time, and the colour slot of each chosen track. Everything runs under the model lock; the
// lists point into the model's history and hold while it is unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/history/date_texts.hpp"
#include "app/model/model.hpp"
#include "core/history.hpp"

namespace tarnwick::app {

enum class HistoryView : std::uint8_t { byDate, groups, list, table };

// History order is the store's: newest start first.
using HistoryEntryRefs = std::vector<const core::HistoryEntry*>;

// "%Y" of a year, "%Y-%m" of a month (local start), "g:{group id}" or "g:none".
using HistoryFoldKey = std::string;

inline constexpr std::string_view no_group_fold = "g:none";

struct HistoryMonth {
    std::string key;
    HistoryEntryRefs tracks;
    // The full month name, "May".
    std::string title;
    double km = 0;
    double seconds = 0;
    std::map<std::uint32_t, double> day_km;
    // The days of that calendar month.
    std::uint32_t days = 31;
};

struct HistoryYear {
    std::string key;
    std::vector<HistoryMonth> months;
    double km = 0;
    double seconds = 0;
    std::uint64_t tracks = 0;
    std::map<std::uint32_t, double> month_km;
};

HistoryView read_history_view_setting(const AppModel& model);
// "list", "table" and "groups" are stored as they are, any other word as "byDate".
void set_history_view(AppModel& model, std::string_view word);
// Only a JSON false in `historyNewestFirst` puts the oldest first.
bool history_newest_first(const AppModel& model);
// The `history_order` command: flips the list's order (the first use makes it oldest first).
void flip_history_order(AppModel& model);

HistoryEntryRefs list_history_in_view_order(const AppModel& model,
                                            const LocalClock& clock = LocalClock{});

// Months in the given order; a month that comes back after another starts a month of its own.
std::vector<HistoryMonth> group_history_by_month(std::span<const core::HistoryEntry* const> entries,
                                                 const core::TimeZone& zone);
std::vector<HistoryYear> group_history_months_by_year(const AppModel& model,
                                                      const core::TimeZone& zone);

// In history order; ids that name no entry give nothing.
HistoryEntryRefs list_group_member_tracks(const AppModel& model, const core::HistoryGroup& group);
HistoryEntryRefs list_ungrouped_history_tracks(const AppModel& model);

// A run of the LIST view's tracks that start in one local year, under its year mark, with the
// number and km of all the history's tracks of that year.
struct HistoryYearRun {
    std::int64_t year = 0;
    HistoryEntryRefs tracks;
    std::uint64_t year_tracks = 0;
    double year_km = 0;
};

std::vector<HistoryYearRun> list_history_year_runs(const AppModel& model,
                                                   const LocalClock& clock = LocalClock{});

// Absent `historyOpen`: the newest year and its newest month.
std::set<HistoryFoldKey> read_history_open_folds(const AppModel& model, const core::TimeZone& zone);
bool is_history_fold_open(const AppModel& model, std::string_view key, const core::TimeZone& zone);
void toggle_history_fold(AppModel& model, std::string_view key, const core::TimeZone& zone);

// Choosing replaces the whole selection; an empty choice changes nothing.
void choose_history_tracks(AppModel& model, const std::set<std::string, std::less<>>& ids,
                           const LocalClock& clock = LocalClock{});
void show_history_fold_on_map(AppModel& model, std::string_view key,
                              const LocalClock& clock = LocalClock{});
void choose_history_month(AppModel& model, std::string_view key, const core::TimeZone& zone);
// In the groups view only the tracks of some group.
void choose_all_history_tracks(AppModel& model, const LocalClock& clock = LocalClock{});
// The `history_deselect` command: the other lists' keys and the anchor stay.
void deselect_history_tracks(AppModel& model);

// The track's place among the chosen tracks in view order, when two items or more are chosen.
std::optional<std::uint32_t> color_of_chosen_history_track(const AppModel& model,
                                                           const ItemKey& key,
                                                           const LocalClock& clock = LocalClock{});

inline constexpr std::array<std::string_view, 5> line_palette = {"#e8501a", "#e6b021", "#2d9695",
                                                                 "#b0393b", "#5c7dd3"};

}  // namespace tarnwick::app
