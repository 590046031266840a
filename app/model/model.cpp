/*
 * Builds the application model from the settings and a data folder, and turns what went wrong with
 * the stores into notices for the user. build_app_model fills the model in a set order, because
 * the tell functions it calls read parts filled earlier. Notices go through model.notice, the one
 * shown, and model.notices_waiting, the queue behind it: set_notice shows at once, tell_in_turn
 * queues, and clear_notice brings up the next. Messages about left-out or unreadable stores also
 * share model.left_out_told, which holds by path a value for what was last told. Clearing leftover
 * part files needs no model, so its results come back as a list for tell_leftovers_cleared.
 */
#include "app/model/model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/shell/log.hpp"
#include "app/shell/settings.hpp"
#include "core/cut_off_store.hpp"
#include "core/lines_store.hpp"
#include "core/places_file.hpp"
#include "core/planning_maps.hpp"
#include "core/stored_lines.hpp"
#include "core/text.hpp"
#include "core/trip.hpp"
#include "platform/recycle_bin.hpp"
#include "platform/system_error.hpp"

namespace tarnwick::app {

namespace {

// The default width is also the lower limit, so a stored width can widen the panel but not narrow
// it.
constexpr double narrowest_panel = default_panel_width;
constexpr double closest_spacing_km = 10;
constexpr double widest_spacing_km = 100;

// JSON keeps 12.5 as a double and 12 as a signed or unsigned integer, so three number types are
// tried. A missing key, or a value of another type such as the text "12", gives none, and the
// caller falls back to its default.
std::optional<double> setting_number(const SettingsStore& settings, std::string_view key) {
    const auto found = settings.values.find(key);
    if (found == settings.values.end()) return std::nullopt;
    const auto& data = found->second.data;
    if (const auto* real = std::get_if<double>(&data)) return *real;
    if (const auto* whole = std::get_if<std::int64_t>(&data)) return static_cast<double>(*whole);
    if (const auto* whole = std::get_if<std::uint64_t>(&data)) return static_cast<double>(*whole);
    return std::nullopt;
}

// A width of 0 counts as not set. std::clamp needs its lower limit not above its upper one, so
// widest_panel must stay at or above default_panel_width.
double panel_width_from(const SettingsStore& settings) {
    const std::optional<double> width = setting_number(settings, setting::panel_width.name);
    if (!width || *width == 0) return default_panel_width;
    return std::clamp(*width, narrowest_panel, widest_panel);
}

// Out of range is replaced, not clamped: a spacing of 5 km was never a choice the panel offered.
double spacing_from(const SettingsStore& settings) {
    const std::optional<double> spacing = setting_number(settings, setting::spacing_km.name);
    // Both limits are allowed: 10 and 100 are kept, while 150 gives default_spacing_km and not
    // 100.
    if (!spacing || *spacing < closest_spacing_km || *spacing > widest_spacing_km) {
        return default_spacing_km;
    }
    return *spacing;
}

// As a float-to-integer conversion that saturates: NaN gives 0.
std::int64_t whole_toward_zero(double value) {
    // Comparisons with NaN are false, so without this test NaN would pass both limits below and
    // reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    constexpr double top = 9223372036854775807.0;  // rounds to 2^63
    // The test takes in equality because 2^63 itself is one more than the largest std::int64_t and
    // must not reach the cast.
    if (value >= top) return std::numeric_limits<std::int64_t>::max();
    if (value <= -top) return std::numeric_limits<std::int64_t>::min();
    // The cast drops the fraction: 2.7 gives 2 and -2.7 gives -2.
    return static_cast<std::int64_t>(value);
}

}  // namespace

// Numbers outside 1 to 4 fall back to OutboxRoutes instead of being cast to a value the enum may
// not name: 3 is cast, 0 and 9 give OutboxRoutes.
ItemList item_list_from_number(std::uint64_t number) {
    return number >= 1 && number <= 4 ? static_cast<ItemList>(number) : ItemList::OutboxRoutes;
}

// Which field identifies an item depends on the list: the number for OutboxRoutes, the text for
// the others. The unused field is ignored, so two OutboxRoutes keys with number 7 are equal even
// if their texts differ.
bool ItemKey::operator==(const ItemKey& other) const {
    if (list != other.list) return false;
    return list == ItemList::OutboxRoutes ? number == other.number : text == other.text;
}

// Compares the same fields as operator==, list first, so that keys that are equal also order as
// equal; a change to one operator needs the same change in the other, or sorted containers and
// equality would disagree.
std::strong_ordering ItemKey::operator<=>(const ItemKey& other) const {
    if (const auto by_list = list <=> other.list; by_list != 0) return by_list;
    if (list == ItemList::OutboxRoutes) return number <=> other.number;
    // compare gives an int of which just the sign counts; comparing it with 0 turns it into a
    // std::strong_ordering.
    return text.compare(other.text) <=> 0;
}

bool item_key_eq(const ItemKey& a, const ItemKey& b) {
    return a == b;
}

namespace {

// A text of blanks alone counts as no choice. The trimming serves this test alone: a chosen text
// is returned as stored, with blanks at its ends.
std::optional<std::string> history_folder_setting(const SettingsStore& settings) {
    std::optional<std::string> chosen = read_setting_text(settings, setting::history_folder.name);
    if (chosen && core::trim_blank_characters(*chosen).empty()) return std::nullopt;
    return chosen;
}

}  // namespace

// Must choose the same folder as chosen_history_folder; both ask history_folder_setting. The flag
// tells the loader whose folder it is: false for one the user chose, true for the default one,
// which saving may create.
core::HistoryStore resolve_history_folder(const SettingsStore& settings,
                                          const std::filesystem::path& default_folder) {
    if (const auto chosen = history_folder_setting(settings)) {
        return load_history_and_write_back(*chosen, false);
    }
    return load_history_and_write_back_at(default_folder, true);
}

// Gives the folder without loading its history, for work that has to know the place alone, such as
// clearing leftover part files.
std::filesystem::path chosen_history_folder(const SettingsStore& settings,
                                            const std::filesystem::path& default_folder) {
    if (const auto chosen = history_folder_setting(settings)) return *chosen;
    return default_folder;
}

namespace {

// Turns the platform's error into text, so the model, the planner and the part file clearing can
// share this as their recycle callback without knowing the platform's error type.
std::expected<void, std::string> move_to_system_recycle_bin(const std::filesystem::path& path) {
    if (auto moved = platform::move_path_to_recycle_bin(path); !moved) {
        return std::unexpected(platform::describe_system_error(moved.error()));
    }
    return {};
}

}  // namespace

PlannerState make_planner_base(const std::filesystem::path& data_folder) {
    PlannerState state;
    state.trip_store = core::TripStore{data_folder / "Trips"};
    state.maps_folder = data_folder / "Maps";
    state.recycle = move_to_system_recycle_bin;
    return state;
}

// The local settings are read for the panel, the limits and the history before they are moved into
// the model. The tell functions come after that move, because they read model.settings and
// model.history, not the parameter.
AppModel build_app_model(SettingsStore settings, const std::filesystem::path& data_folder) {
    AppModel model;
    model.panel_width = panel_width_from(settings);
    model.limits = core::RouteBuildSettings{spacing_from(settings), 50, false};
    model.default_history_folder = data_folder / own_history_folder_name;
    model.history = resolve_history_folder(settings, model.default_history_folder);
    // Taken from the loaded store, so it has to follow the line that sets model.history.
    model.history_folder_missing = !core::history_folder_is_usable(model.history);
    model.recycle_bin = move_to_system_recycle_bin;
    model.strays = std::make_shared<StraysCache>(
        core::LinesStore{data_folder / "Lines", data_folder / "fixCounts.json"});
    // The parameter is empty or unspecified after this move; later steps must use model.settings.
    model.settings = std::move(settings);
    // The order of the tell calls is the order the user sees: the first message is shown and later
    // ones wait behind it. This one names model.history.folder, so the history must be loaded by
    // now.
    tell_settings_unreadable(model);
    tell_history_folder_setting_unread(model);
    tell_history_left_out(model);
    model.planner = make_planner_base(data_folder);
    model.places = new_places_store(data_folder);
    model.cut_off = core::CutOffStore::open(data_folder / core::cut_off_replacements_file_name);
    // Reads model.cut_off, so it must follow the opening of that store.
    tell_cut_off_unreadable(model);
    return model;
}

namespace {

// The stores' own readers, by the names they are written under: a temporary file of a store is
// whole when its store's reader reads it and leaves nothing of it out (what is odd but parses is
// kept, as the store's writer writes it back).
std::optional<bool> read_as_data_folder_store(std::string_view name, std::string_view text) {
    // The result has three values: true when the text reads and nothing is left out, false when it
    // does not read or loses something, and none when no reader belongs to the name, as for
    // "places.json.unreadable".
    if (name == "settings.json") {
        const auto store = settings_from_json_text(text);
        return store && store->kept.nothing_left_out();
    }
    if (name == "places.json") {
        const auto file = core::places_file_leaving_out_from_json_text(text);
        return file && file->kept.nothing_left_out();
    }
    if (name == "fixCounts.json") {
        core::KeptBytes kept;
        // The reader fills kept, so it must run first; && guarantees that order and skips the
        // second test when the text does not read.
        return core::fix_counts_leaving_out_from_json_text(text, kept).has_value() &&
               kept.nothing_left_out();
    }
    if (name == core::cut_off_replacements_file_name) {
        const auto file = core::cut_off_replacements_from_json_text(text);
        return file && file->kept.nothing_left_out();
    }
    if (name == "maps.json") {
        const auto file = core::planning_maps_leaving_out_from_json_text(text);
        return file && file->kept.nothing_left_out();
    }
    return std::nullopt;
}

std::optional<bool> read_as_trip(std::string_view, std::string_view text) {
    const auto trip = core::trip_leaving_out_from_json_text(text);
    return trip && trip->kept.bytes.nothing_left_out();
}

std::optional<bool> read_as_lines_file(std::string_view name, std::string_view text) {
    // The longer ending is tested first, since a strays file also ends in .json and would
    // otherwise be read as a stored line.
    if (name.ends_with(".strays.json")) {
        const auto strays = core::parse_stored_strays(text);
        return strays && strays->kept.nothing_left_out();
    }
    const auto line = core::parse_stored_line(text);
    return line && line->kept.nothing_left_out();
}

}  // namespace

std::vector<core::LeftoverTold> clear_leftover_part_files_in_data_folders(
    const std::filesystem::path& data_folder, const std::filesystem::path& local_folder) {
    // Only the program writes in its data folders.
    const auto one_of = [](std::vector<std::string_view> names) {
        // For folders with a fixed set of file names. The lambda owns the vector but not the
        // characters, so the names passed in must outlive it, as string literals do.
        return core::OwnFolderFiles{.is_own_name =
                                        [names = std::move(names)](std::string_view name) {
                                            return std::ranges::find(names, name) != names.end();
                                        },
                                    .recycle = move_to_system_recycle_bin,
                                    .read_store = read_as_data_folder_store,
                                    .only_ours = true};
    };
    const auto json_files = [](core::StoreTextReader read_store) {
        // For folders whose file names vary: a plain name ending in .json counts as the program's
        // own, and the reader passed in decides whether a temporary file is whole.
        return core::OwnFolderFiles{.is_own_name =
                                        [](std::string_view name) {
                                            return core::is_plain_file_name(name) &&
                                                   name.ends_with(".json");
                                        },
                                    .recycle = move_to_system_recycle_bin,
                                    .read_store = std::move(read_store),
                                    .only_ours = true};
    };
    // The names ending in .unreadable are listed too, so part files left from writing those copies
    // are recognised as well.
    core::PartFilesCleared cleared = core::clear_leftover_part_files(
        data_folder, one_of({"settings.json", "places.json", "places.json.unreadable",
                             "fixCounts.json", core::cut_off_replacements_file_name}));
    // The map list is looked for under the local folder, unlike the other stores here. Each +=
    // adds to one result, so the messages of the four folders come back in the order they were
    // cleared.
    cleared += core::clear_leftover_part_files(local_folder / "Maps",
                                               one_of({"maps.json", "maps.json.unreadable"}));
    cleared += core::clear_leftover_part_files(data_folder / "Trips", json_files(read_as_trip));
    cleared +=
        core::clear_leftover_part_files(data_folder / "Lines", json_files(read_as_lines_file));
    return std::move(cleared.told);
}

// Works from the settings alone, so it can run before a model exists, and clears the same folder
// that resolve_history_folder would load.
std::vector<core::LeftoverTold> clear_leftover_history_part_files_at_start_up(
    const SettingsStore& settings, const std::filesystem::path& data_folder) {
    return core::clear_leftover_history_part_files(
               chosen_history_folder(settings, data_folder / own_history_folder_name),
               move_to_system_recycle_bin)
        .told;
}

// A leftover that stays is told as an error, one that was dealt with as plain news.
void tell_leftovers_cleared(AppModel& model, std::span<const core::LeftoverTold> told) {
    for (const core::LeftoverTold& each : told)
        tell_in_turn(model, each.text, each.stays);
}

namespace {

void log_notice(std::string_view text, bool is_error) {
    if (is_error) {
        log_error(text);
    } else {
        write_log_line(text);
    }
}

void show_notice(AppModel& model, Notice notice) {
    // The number is given when a notice is shown, not when it is made, so waiting ones carry 0.
    // With the counter at 4 the next shown gets 5, and a notice put back and shown again gets a
    // new number.
    notice.number = ++model.notice_counter;
    model.notice = std::move(notice);
}

}  // namespace

void set_notice(AppModel& model, std::string_view text, bool is_error,
                std::optional<std::string> copy_path) {
    log_notice(text, is_error);
    // A shown notice that waits its turn goes back to the front of the queue, so it is the next
    // one after this; other shown notices are dropped. With A shown and B waiting, setting C
    // leaves A, B in the queue, and clear_notice then shows A.
    if (model.notice && model.notice->waits) model.notices_waiting.push_front(*model.notice);
    show_notice(model, Notice{std::string(text), std::move(copy_path), 0, is_error});
}

void tell_in_turn(AppModel& model, std::string_view text, bool is_error,
                  std::optional<std::string> copy_path) {
    log_notice(text, is_error);
    // Texts alone decide whether two notices are the same; the path and the error flag are not
    // compared. A repeat is still logged, as logging comes first, and a text whose notice is
    // already gone is told again.
    const auto same = [&](const Notice& other) { return other.text == text; };
    if ((model.notice && same(*model.notice)) || std::ranges::any_of(model.notices_waiting, same))
        return;
    // The last value marks the notice as waiting its turn, which lets set_notice put it back
    // instead of losing it.
    Notice notice{std::string(text), std::move(copy_path), 0, is_error, true};
    if (model.notice) {
        model.notices_waiting.push_back(std::move(notice));
    } else {
        show_notice(model, std::move(notice));
    }
}

// With an empty queue no notice remains. Otherwise the front one is moved out and shown before its
// emptied place is popped.
void clear_notice(AppModel& model) {
    model.notice.reset();
    if (model.notices_waiting.empty()) return;
    show_notice(model, std::move(model.notices_waiting.front()));
    model.notices_waiting.pop_front();
}

// Returns whether the store was set aside, so a caller can skip its further messages. held and so
// are pieces of the sentence: "list" and "the history is made again from the track files" read as
// "held no list that could be read, so the history is made again from the track files".
bool tell_store_set_aside(AppModel& model, const std::string& path,
                          const std::optional<core::SetAside>& aside, std::string_view held,
                          std::string_view so) {
    if (!aside) return false;
    // An empty error means the copy was made, so the notice offers the copy's path; otherwise it
    // offers the path of the file itself.
    if (aside->error.empty()) {
        tell_in_turn(model,
                     fmt::format("{} held no {} that could be read, so {}; the file is kept as {}.",
                                 path, held, so, aside->copy.string()),
                     true, aside->copy.string());
    } else {
        tell_in_turn(model,
                     fmt::format("{} held no {} that could be read, so {}; no copy of it could be "
                                 "kept ({}), so it is not written over until one can be.",
                                 path, held, so, aside->error),
                     true, path);
    }
    return true;
}

void tell_store_copy_made(AppModel& model, const std::optional<core::SetAside>& before,
                          const std::optional<core::SetAside>& now) {
    // Speaks just at the change from no copy to a kept one; a copy that was kept before, or still
    // is not, gives no notice.
    if (!before || before->kept() || !now || !now->kept()) return;
    tell_in_turn(model,
                 fmt::format("The text {} held when it was read is now kept whole as {}, and "
                             "changes are saved to the file again.",
                             before->of.string(), now->copy.string()),
                 false, now->copy.string());
}

void tell_store_left_out(AppModel& model, const StoreLeftOut& left_out) {
    // Forgetting the path once nothing is left out lets a later loss be told, even if it gives the
    // same value as before.
    if (left_out.counts.empty() && left_out.not_json_but_whole == NotJsonButWhole::no) {
        model.left_out_told.erase(left_out.path);
        return;
    }
    // try_emplace leaves a value that is already there, and first says whether the path was new.
    // For values 120, 120 and 300 in turn, the first is told, the second is silent, and the third
    // replaces 120 and is told.
    const auto [told, first] = model.left_out_told.try_emplace(left_out.path, left_out.bytes);
    if (!first) {
        if (told->second == left_out.bytes) return;
        told->second = left_out.bytes;
    }
    tell_in_turn(model, left_out_text(left_out), is_told_as_error(left_out),
                 left_out.copy.value_or(left_out.path));
}

void tell_history_left_out(AppModel& model) {
    const core::HistoryLeftOut& left_out = model.history.index.left_out;
    const std::string path = (model.history.folder / "history.json").string();
    if (left_out.unreadable) {
        tell_store_unreadable(model, path, *left_out.unreadable,
                              "the history is made again from the track files");
    }
    if (tell_store_set_aside(model, path, left_out.set_aside, "list",
                             "the history is made again from the track files")) {
        return;
    }
    // The two endings are for one item and for several, so the counts added below can be worded
    // either way.
    StoreLeftOut told{
        path, {}, " and is left out of the history", " and are left out of the history"};
    count_left_out(told, left_out.entries.size(), "track", "tracks");
    count_left_out(told, left_out.groups.size(), "group", "groups");
    count_left_out(told, left_out.seen.size(), "key of a GPS file already read",
                   "keys of GPS files already read");
    // Damaged pieces of a text that did not parse, kept in its copy.
    count_left_out_items(told, 0, left_out.kept, "other item", "other items");
    // The inner calls pass their result outward, so entries, seen keys, groups and kept pieces end
    // up in one value for tell_store_left_out to compare.
    told.bytes =
        left_out_bytes(left_out.groups, left_out.kept,
                       left_out_bytes(left_out.seen, {}, left_out_bytes(left_out.entries)));
    tell_store_left_out(model, told);
}

void tell_cut_off_unreadable(AppModel& model) {
    const core::CutOffStore& store = model.cut_off;
    const std::string path = store.file().string();
    // When the file could not be read there are no entries to count, so this message stands alone
    // and the count below is skipped.
    if (store.not_kept()) {
        tell_in_turn(model,
                     fmt::format("What sends cut off left to finish on a GPS could not be read: "
                                 "{}. The file is left as it is and nothing of it is finished; "
                                 "what a send cut off from now on is kept only until Tarnwick "
                                 "closes.",
                                 *store.not_kept()),
                     true, path);
        return;
    }
    StoreLeftOut told{path,
                      {},
                      ", so what it names is not finished on the GPS",
                      ", so what they name is not finished on the GPS"};
    // The damaged pieces of a text that did not parse are most likely entries (one cut off at the
    // file's end, say): their sends are as unfinished as those of the entries that read.
    count_left_out_items(told, store.left_out().size(), store.kept(), "entry", "entries");
    told.bytes = left_out_bytes(store.left_out(), store.kept());
    tell_store_left_out(model, told);
}

void tell_lines_left_out(AppModel& model) {
    // A model without a strays cache has nothing to tell; build_app_model sets one.
    if (!model.strays) return;
    for (const StoreLeftOut& left_out : model.strays->take_left_out())
        tell_store_left_out(model, left_out);
    for (const std::string& news : model.strays->take_news())
        tell_in_turn(model, news, true);
}

void tell_history_folder_setting_unread(AppModel& model) {
    const auto found = model.settings.values.find(setting::history_folder.name);
    if (found == model.settings.values.end()) return;
    const core::JsonValue& value = found->second;
    // Null and text are the kinds the setting may hold. Another kind, such as the number 12, is
    // shown in the message as compact JSON: "is 12, which names no folder".
    if (std::holds_alternative<std::nullptr_t>(value.data) ||
        std::holds_alternative<std::string>(value.data))
        return;
    const auto shown = core::print_json(value, core::JsonLayout::Compact);
    tell_in_turn(model,
                 fmt::format("The history folder in {} is {}, which names no folder, so the "
                             "tracks shown are those kept in {}; choose the history folder again "
                             "in Settings.",
                             model.settings.path.string(), shown ? *shown : std::string("no text"),
                             model.default_history_folder.string()),
                 true, model.settings.path.string());
}

void tell_settings_left_out(AppModel& model) {
    const SettingsStore& settings = model.settings;
    StoreLeftOut told{settings.path.string(), {}, "", ", so Tarnwick uses its defaults for them"};
    // The settings that did not read (kept in the file as they stood) and the damaged pieces of a
    // text that did not parse (kept in its copy).
    count_left_out_items(told, settings.kept.repeated.size(), settings.kept, "setting", "settings");
    // The value covers the same pieces the count above does, so a change in what was kept leads to
    // a new message.
    told.bytes = left_out_bytes({}, settings.kept);
    tell_store_left_out(model, told);
}

void tell_settings_unreadable(AppModel& model) {
    const SettingsStore& settings = model.settings;
    if (!settings.unreadable) return;
    tell_in_turn(
        model,
        fmt::format("{} could not be read ({}), so Tarnwick starts with its default "
                    "settings, and changes to them are not saved over it this time. The "
                    "history folder it may name is not known: the tracks shown, and "
                    "those added, are in {}.",
                    settings.path.string(), settings.unreadable_why, model.history.folder.string()),
        true, settings.path.string());
}

void tell_store_unreadable(AppModel& model, const std::string& path, std::string_view why,
                           std::string_view so) {
    // A folder above it that is no folder is told of its own (tell_unreadable_data_folders).
    std::error_code error;
    // The error_code form does not throw: a parent folder that is missing or cannot be examined
    // gives false, and nothing is told here.
    if (!std::filesystem::is_directory(std::filesystem::path(path).parent_path(), error)) return;
    // Makes a comparable value from the reason, stored in the same map as the left-out values. The
    // same reason for the same path stays silent while that value stands; a new reason replaces it
    // and is told.
    const std::size_t told = left_out_bytes(0, why);
    if (const auto found = model.left_out_told.find(path);
        found != model.left_out_told.end() && found->second == told)
        return;
    model.left_out_told.insert_or_assign(path, told);
    tell_in_turn(model,
                 fmt::format("{} could not be read ({}), so {}; the file is left as it is, and "
                             "nothing is saved over it while it cannot be read.",
                             path, why, so),
                 true, path);
}

void tell_stores_written_behind(AppModel& model) {
    const auto tell = [&](core::StoreFileSeen& seen) {
        // std::exchange empties the list before the loop, so each piece of news is told once even
        // when this runs again; the loop works on the vector taken out.
        for (const std::string& news : std::exchange(seen.news, {}))
            tell_in_turn(model, news, true);
    };
    // The test must come before tell, which empties the news. The set-aside and left-out messages
    // follow only when there was news, since the store may have been read again.
    if (!model.settings.seen.news.empty()) {
        tell(model.settings.seen);
        tell_store_set_aside(model, model.settings.path.string(), model.settings.set_aside,
                             "settings", "Tarnwick goes on with its default settings");
        tell_settings_left_out(model);
    }
    if (!model.history.seen.news.empty()) {
        tell(model.history.seen);
        // A list read again may leave out what a change cannot keep, or be made again.
        tell_history_left_out(model);
    }
    tell(model.cut_off.seen());
    tell(model.places.store.seen);
    for (auto& [path, seen] : model.planner.trip_store.seen)
        tell(seen);
}

// Uses set_notice and not the queue, so a change between failing and working shows at once, ahead
// of waiting messages.
void tell_history_saving(AppModel& model) {
    const std::string folder = model.history.folder.string();
    switch (core::take_history_saving_news(model.history)) {
        case core::HistorySaving::News::None:
            return;
        case core::HistorySaving::News::Failing:
            set_notice(model,
                       fmt::format("The history could not be saved in {} ({}). Changes to it are "
                                   "lost when Tarnwick closes unless a later save works.",
                                   folder, model.history.saving.reason),
                       true);
            return;
        case core::HistorySaving::News::WorksAgain:
            set_notice(model, fmt::format("The history is saved again in {}.", folder), false);
            return;
    }
}

std::string busy_progress_text(std::string_view title, double fraction) {
    // Cuts the fraction off instead of rounding, so 0.999 shows 99%, and 0.29 shows 28% because
    // 0.29 * 100 falls just below 29 in a double. NaN shows 0%; values above 1 are not capped, so
    // 1.5 shows 150%.
    return fmt::format("{} \u00b7 {}%", title, whole_toward_zero(fraction * 100));
}

void set_busy_progress(AppModel& model, std::string_view title, double fraction) {
    model.busy = busy_progress_text(title, fraction);
}

}  // namespace tarnwick::app
