// Everything the window shows and every command changes, behind the one model lock: the stores,
// the TO SEND list, the GPS as last read with the connection state, the running job's busy text,
// the notice, the selection and ticks, the tab and the panel's width. Records of the planner, the
// places panel, the stored-lines cache and the rest of the GPS read join it with their own code.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "app/model/change_records.hpp"
#include "app/model/gps_items.hpp"
#include "app/model/gpx_save_session.hpp"
#include "app/model/history_types.hpp"
#include "app/model/list_rules.hpp"
#include "app/model/merge_seams.hpp"
#include "app/model/outbox_records.hpp"
#include "app/model/places_panel.hpp"
#include "app/model/planner_state.hpp"
#include "app/model/store_left_out.hpp"
#include "app/model/strays_cache.hpp"
#include "app/shell/settings.hpp"
#include "core/cut_off_store.hpp"
#include "core/gpx_read.hpp"
#include "core/history_store.hpp"
#include "core/json.hpp"
#include "core/route_builder.hpp"
#include "core/route_check.hpp"
#include "core/store_json.hpp"
#include "core/track_profile.hpp"
#include "core/track_stats.hpp"
#include "device/gps.hpp"

namespace tarnwick::app {

// ---- the connection state, in the order a GPS goes through them ----

namespace link {
struct Looking {
    bool operator==(const Looking&) const = default;
};
struct NotConnected {
    bool operator==(const NotConnected&) const = default;
};
// Another program holds the GPS.
struct InUse {
    std::string program;
    bool operator==(const InUse&) const = default;
};
struct Reading {
    bool operator==(const Reading&) const = default;
};
struct Connected {
    std::string name;
    // Of the storage files are sent to.
    std::optional<std::uint64_t> free_bytes;
    bool operator==(const Connected&) const = default;
};
struct NotResponding {
    std::string error;
    bool operator==(const NotResponding&) const = default;
};
struct Ejected {
    std::string name;
    bool operator==(const Ejected&) const = default;
};
struct NotIdentified {
    std::string instance_id;
    bool operator==(const NotIdentified&) const = default;
};
}  // namespace link

using GpsLink =
    std::variant<link::Looking, link::NotConnected, link::InUse, link::Reading, link::Connected,
                 link::NotResponding, link::Ejected, link::NotIdentified>;

using GpsIdentity = core::GpsIdentity;

// ---- notices ----

struct Notice {
    std::string text;
    std::optional<std::string> copy_path;
    // The model's notice counter once raised for it: a dismissal timer clears only its own.
    std::uint64_t number = 0;
    // Stays until dismissed or replaced.
    bool is_error = false;
    // Told without the user asking (at start-up): it goes only when dismissed or its time is up,
    // and a notice that replaces it first puts it back to wait its turn.
    bool waits = false;
    bool operator==(const Notice&) const = default;
};

// ---- item keys ----

enum class ItemList : std::uint8_t {
    OutboxRoutes = 0,
    RoutePlannerRoutes = 1,
    TripLogs = 2,
    GpsFiles = 3,
    HistoryTracks = 4,
};

// The list a page number names; numbers outside 1 to 4 name the outbox routes.
ItemList item_list_from_number(std::uint64_t number);

// The outbox routes are keyed by item number, every other list by a text.
struct ItemKey {
    ItemList list = ItemList::OutboxRoutes;
    std::uint64_t number = 0;
    std::string text;

    static ItemKey outbox_route(std::uint64_t id) { return {ItemList::OutboxRoutes, id, {}}; }
    static ItemKey of_text(ItemList list, std::string text) { return {list, 0, std::move(text)}; }
    // Only the value its list keys by takes part.
    bool operator==(const ItemKey& other) const;
    std::strong_ordering operator<=>(const ItemKey& other) const;
};

bool item_key_eq(const ItemKey& a, const ItemKey& b);

// ---- the model ----

// A GPX file read from the GPS.
struct GpsFileRead {
    device::GpsFileEntry entry;
    device::FileBytes bytes;
    // None when the file did not read as GPX or names no creator.
    std::optional<std::string> creator;
};

// The what's-new sheet while it is to be shown: the version run before this one, when known, and
// the notes of the versions since.
struct WhatsNewRecord {
    std::optional<std::string> earlier_version;
    std::vector<WhatsNewSection> notes;
    bool operator==(const WhatsNewRecord&) const = default;
};

enum class Tab : std::uint8_t { ToSend = 0, Plan = 1, OnTheGps = 2, History = 3 };

// How a GPS's files are read: 0 its imports are followed, 1 its files are only listed, 2 a watch.
enum class DeviceClass : std::uint8_t { FollowsImports = 0, ListsFiles = 1, Watch = 2 };

inline constexpr double default_panel_width = 404;
inline constexpr double widest_panel = 820;
inline constexpr double default_spacing_km = 30;

// One storage of the GPS as last read; the primary one is the read's default.
using StorageSummary = device::GpsStorageSummary;

// The running job's busy text, which keeps a second job from starting while it is set. Each time
// it is set where none was, it is a new claim with a number of its own, so that a job can tell
// whether the text is still the one it claimed (its progress changes the text, not the claim).
class BusyText {
  public:
    BusyText& operator=(std::string text) {
        if (!text_) ++claim_;
        text_ = std::move(text);
        return *this;
    }
    BusyText& operator=(const char* text) { return *this = std::string(text); }
    void reset() { text_.reset(); }

    bool has_value() const { return text_.has_value(); }
    explicit operator bool() const { return text_.has_value(); }
    const std::string& operator*() const { return *text_; }
    const std::string* operator->() const { return &*text_; }
    std::string value_or(std::string_view otherwise) const {
        return text_ ? *text_ : std::string(otherwise);
    }
    const std::optional<std::string>& text() const { return text_; }
    // The number of the claim the text belongs to; changes with each new claim.
    std::uint64_t claim() const { return claim_; }

    friend bool operator==(const BusyText& busy, std::string_view text) {
        return busy.text_ == text;
    }
    friend bool operator==(const BusyText& busy, std::nullopt_t) { return !busy.text_; }

  private:
    std::optional<std::string> text_;
    std::uint64_t claim_ = 0;
};

// What the panel state keeps from one push to the next (app/panel/caption.hpp).
struct PanelMemo;

struct AppModel {
    SettingsStore settings;
    core::HistoryStore history;
    std::filesystem::path default_history_folder;
    bool history_folder_missing = false;
    // Where the history's track files go when they leave it; tests put a bin of their own here.
    core::RecycleBinOperation recycle_bin;
    // What the settings sheet says about the last folder change that was refused or failed.
    std::optional<std::string> settings_problem;
    // Shared so that the model stays movable; it has a lock of its own.
    std::shared_ptr<StraysCache> strays;

    std::vector<OutboxRoute> outbox_routes;
    std::vector<OutboxStopSet> outbox_stop_sets;
    std::vector<OutboxMap> outbox_maps;
    // Raised before each new item takes it: the first item of a run is number 2.
    std::uint64_t next_item_id = 1;

    GpsLink link = link::Looking{};
    std::uint64_t read_number = 0;
    // A read was asked for while a job or read ran: the running one reads again when it ends.
    bool read_again = false;
    std::optional<std::chrono::steady_clock::time_point> last_watch_read;
    bool gps_merged = false;
    std::optional<std::string> unit_id;
    // Of the GPS whose read was applied last: a job acts only on that one.
    std::optional<GpsIdentity> shown_gps;
    DeviceClass device_class = DeviceClass::FollowsImports;
    bool is_drive = false;
    std::vector<std::string> deleted_trips;
    std::vector<core::GpxWaypoint> gps_places;
    std::vector<GpsFileItem> gps_files;
    std::vector<TripLogItem> trip_logs;
    std::vector<GpsFileRead> gps_files_read;
    std::set<std::string> gps_names;
    std::optional<std::string> destination;
    std::set<std::string> ticked_files;

    BusyText busy;
    std::optional<WhatsNewRecord> whats_new;
    std::optional<Notice> notice;
    // Notices that wait their turn behind the one shown, first first.
    std::deque<Notice> notices_waiting;
    std::uint64_t notice_counter = 0;
    // The number of the notice that told of recordings a GPS read could not keep: it goes once a
    // later read keeps every recording it offers.
    std::optional<std::uint64_t> recordings_not_kept_notice;
    // By file: the bytes of what its read left out that the user was last told of.
    std::map<std::string, std::size_t, std::less<>> left_out_told;

    std::optional<ItemKey> anchor;
    std::set<ItemKey> selection;
    Tab tab = Tab::ToSend;
    double panel_width = default_panel_width;
    core::RouteBuildSettings limits;

    // The HISTORY tab's table: its order and the figures read for it this run.
    HistoryTableSort table_sort;
    TrackFiguresCache table_figures;

    // Trims, splits and joins, and point edits, of history tracks, each open or not, and the card
    // after one of them was saved.
    std::optional<ChangeSession> change;
    std::optional<PointEditSession> point_edit;
    std::optional<ChangeDone> change_done;

    // Made by the first push that needs it, under the model lock; each thing kept in it knows
    // what it was made from.
    mutable std::shared_ptr<PanelMemo> panel_memo;

    // The SAVE AS GPX sheet: open or closed, its place and the last save's outcome.
    GpxSaveSession gpx_save;

    // The trip planner: its trips, the maps to plan on and what the PLAN tab has chosen.
    PlannerState planner;
    PlacesPanel places;

    // The graph band: open or not, heights or speeds, and each subject's profile made once a run.
    bool graph_open = false;
    bool graph_speed = false;
    std::map<std::string, core::TrackProfile, std::less<>> graph_profiles;
    std::set<std::string, std::less<>> graph_failures;

    // ---- the rest of a merged read: the Route Planner, the map files and the storages ----
    std::vector<RoutePlannerRoute> route_planner_routes;
    std::vector<GpsMapItem> gps_maps;
    std::vector<device::GpsStorageSummary> storages;
    MergeSeams merge_seams;

    // ---- the TO SEND list's own records ----
    // From an outbox route's item number to the figures of the track it was made from.
    std::map<std::uint64_t, core::TrackStats> outbox_route_sources;
    // The item ids the running send holds; the send fills it when it starts and empties it when
    // it ends.
    std::set<std::uint64_t> items_held_by_send;
    // Scratch folders of maps that left the list while the send held them: removed once it ends.
    std::vector<std::filesystem::path> scratch_folders_after_send;
    // What sends cut off left to finish on a GPS, and the entries tried since this GPS was
    // plugged in: one that fails is tried again only at its next connection.
    core::CutOffStore cut_off;
    std::vector<core::CutOffReplacement> cut_off_tried;
};

// Once at start-up, after settings.json is read; cannot fail.
AppModel build_app_model(SettingsStore settings, const std::filesystem::path& data_folder);

// The program's own history folder, in the roaming data folder.
inline constexpr std::string_view own_history_folder_name = "Tracks";

// The setting `historyFolder` when set and not blank, else the program's own folder, which a
// save makes when it is missing.
core::HistoryStore resolve_history_folder(const SettingsStore& settings,
                                          const std::filesystem::path& default_folder);
// The folder resolve_history_folder reads, without reading it.
std::filesystem::path chosen_history_folder(const SettingsStore& settings,
                                            const std::filesystem::path& default_folder);

// At start-up, before settings.json and the stores are read: what writes cut off by a crash left
// in the data folder, its Trips and Lines folders and the local data folder's Maps folder
// (maps.json) is settled by the one rule of core/leftover_gate.hpp, so that a store written whole
// after the one there is read in its place.
// Answers, for the window, what became of each whole file met (tell_leftovers_cleared).
std::vector<core::LeftoverTold> clear_leftover_part_files_in_data_folders(
    const std::filesystem::path& data_folder, const std::filesystem::path& local_folder);
// The same for the history folder the settings name; a track written whole joins the history.
std::vector<core::LeftoverTold> clear_leftover_history_part_files_at_start_up(
    const SettingsStore& settings, const std::filesystem::path& data_folder);
// Each whole file a clean-up met, told in turn; one that stays where it was waits to be
// dismissed.
void tell_leftovers_cleared(AppModel& model, std::span<const core::LeftoverTold> told);

// Logs the text ("ERROR {}" for an error) and shows it in place of the notice before, which,
// when it waits (tell_in_turn), waits again for its turn first.
void set_notice(AppModel& model, std::string_view text, bool is_error,
                std::optional<std::string> copy_path = std::nullopt);
// The one way notices told without the user asking (every notice of start-up) are raised, so
// that each reaches the user: logged now, shown when no notice is, else waiting its turn; it goes
// only when dismissed or, not being an error, when its time is up.
void tell_in_turn(AppModel& model, std::string_view text, bool is_error,
                  std::optional<std::string> copy_path = std::nullopt);
// Takes the notice shown away (dismissed, its time up, or no longer true), and shows the next
// that waits, under a number of its own.
void clear_notice(AppModel& model);
// Shows what the user has yet to hear of saving the history: that it failed, the first time in a
// row, or that it works again.
void tell_history_saving(AppModel& model);
// An error notice, in turn, of what a read of a store file left out, with the file's path: once
// for the same bytes, however often they are read. A read that leaves nothing out calls it with
// no counts, so that the same fault coming back is told again.
void tell_store_left_out(AppModel& model, const StoreLeftOut& left_out);
// An error notice when the history just loaded left out tracks, keys or groups that did not read.
void tell_history_left_out(AppModel& model);
// What reads of the Lines folder's files left out since the last state, told in turn.
void tell_lines_left_out(AppModel& model);
// A `historyFolder` setting that is no text names no folder: the default one is used, and the user,
// who sees none of their tracks there, is told why.
void tell_history_folder_setting_unread(AppModel& model);
// Settings that did not read are left out, and their defaults used in their place.
void tell_settings_left_out(AppModel& model);
// settings.json could not be read at start: the user is told why, that no change is saved over
// it, and which history folder is used, since the one it may name is not known.
void tell_settings_unreadable(AppModel& model);
// A store file that could not be read at all (`why`), told once for the same reason: with its
// path, what follows (`so`), and that it is left as it is. Not where the folder above it is no
// folder: that is told of its own.
void tell_store_unreadable(AppModel& model, const std::string& path, std::string_view why,
                           std::string_view so);
// What the stores found another program wrote under their names since the last state, each told
// in turn; settings read again are told as at start.
void tell_stores_written_behind(AppModel& model);
// An error notice when what sends cut off left to finish could not all be read at start-up.
void tell_cut_off_unreadable(AppModel& model);
// A store file that held nothing its reader could take was copied aside before being written
// over: the user is told where, and what starts anew. False when it was not.
bool tell_store_set_aside(AppModel& model, const std::string& path,
                          const std::optional<core::SetAside>& aside, std::string_view held,
                          std::string_view so);
// Where a save has just made the copy the read could not (`before` says none could be kept, `now`
// where it is), the user is told where the text is kept, and that changes reach the file again.
void tell_store_copy_made(AppModel& model, const std::optional<core::SetAside>& before,
                          const std::optional<core::SetAside>& now);
// "{title} · {whole percent}%".
void set_busy_progress(AppModel& model, std::string_view title, double fraction);
std::string busy_progress_text(std::string_view title, double fraction);

}  // namespace tarnwick::app
