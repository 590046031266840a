// The settings of settings.json, each with the kind of its value: the one table the code that
// writes a setting names it by, and the one the reader takes a member of the file's top object as a
// setting by.
#pragma once

#include <array>
#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"

namespace tarnwick::app {

// The JSON a setting's value is.
enum class SettingKind {
    text,
    text_or_null,  // null when cleared
    number,        // null for a number that was not finite
    flag,
    texts,           // an array of strings
    numbers,         // an array of numbers
    lists_of_texts,  // an object whose every member is an array of strings
    counts_by_gps,   // an object whose every member is an object of counts (whole numbers)
};

struct SettingKey {
    std::string_view name;
    SettingKind kind;
    // One setting per GPS: the name is a prefix, the GPS's name follows it.
    bool per_gps = false;
    // Read only to be carried over into a later setting, and then removed; never written.
    bool read_only = false;
};

namespace setting {
inline constexpr SettingKey panel_width{"panelWidth", SettingKind::number};
inline constexpr SettingKey spacing_km{"spacingKm", SettingKind::number};
inline constexpr SettingKey history_open{"historyOpen", SettingKind::texts};
inline constexpr SettingKey history_view{"historyView", SettingKind::text};
inline constexpr SettingKey history_folder{"historyFolder", SettingKind::text_or_null};
inline constexpr SettingKey history_newest_first{"historyNewestFirst", SettingKind::flag};
inline constexpr SettingKey maps_needed_by_gps{"mapsNeededByGPS", SettingKind::lists_of_texts};
inline constexpr SettingKey maps_missing_at_import_by_gps{"mapsMissingAtImportByGPS",
                                                          SettingKind::lists_of_texts};
inline constexpr SettingKey maps_missing_at_import{
    .name = "mapsMissingAtImport", .kind = SettingKind::lists_of_texts, .read_only = true};
inline constexpr SettingKey maps_needed_by_route{
    .name = "mapsNeededByRoute", .kind = SettingKind::lists_of_texts, .read_only = true};
inline constexpr SettingKey current_stamp{"currentStamp", SettingKind::text};
inline constexpr SettingKey waiting_files{"waitingFiles", SettingKind::texts};
inline constexpr SettingKey skipped_files{"skippedFiles", SettingKind::texts};
inline constexpr SettingKey imported_files{"importedFiles", SettingKind::texts};
inline constexpr SettingKey storages_by_gps{"storagesByGPS", SettingKind::counts_by_gps};
inline constexpr SettingKey planner_bases_seen{"plannerBasesSeen", SettingKind::texts};
inline constexpr SettingKey plan_map{"planMap", SettingKind::text_or_null};
inline constexpr SettingKey plan_enlarged{"planEnlarged", SettingKind::flag};
inline constexpr SettingKey hidden_place_categories{"hiddenPlaceCategories", SettingKind::numbers};
inline constexpr SettingKey last_version_run{"lastVersionRun", SettingKind::text};
// Set by hand, never written by the program.
inline constexpr SettingKey map_url{.name = "mapUrl", .kind = SettingKind::text, .read_only = true};
// "sendTo:{GPS name}": the storage a send goes to on that GPS.
inline constexpr SettingKey send_to{.name = "sendTo:", .kind = SettingKind::text, .per_gps = true};
}  // namespace setting

inline constexpr std::array settings_keys{
    setting::panel_width,
    setting::spacing_km,
    setting::history_open,
    setting::history_view,
    setting::history_folder,
    setting::history_newest_first,
    setting::maps_needed_by_gps,
    setting::maps_missing_at_import_by_gps,
    setting::maps_missing_at_import,
    setting::maps_needed_by_route,
    setting::current_stamp,
    setting::waiting_files,
    setting::skipped_files,
    setting::imported_files,
    setting::storages_by_gps,
    setting::planner_bases_seen,
    setting::plan_map,
    setting::plan_enlarged,
    setting::hidden_place_categories,
    setting::last_version_run,
    setting::map_url,
    setting::send_to,
};

// The name a setting is written under: a key of the table, or a GPS's own under a per-GPS prefix.
// The setters take nothing else, so a setting written is one the reader knows.
class SettingName {
  public:
    // NOLINTNEXTLINE(google-explicit-constructor): a key of the table is a setting's name.
    SettingName(const SettingKey& key) : text_(key.name) { assert(!key.per_gps); }
    static SettingName of_gps(const SettingKey& prefix, std::string_view gps_name) {
        return SettingName(std::string(prefix.name) + std::string(gps_name));
    }
    const std::string& text() const { return text_; }

  private:
    explicit SettingName(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// The kind of the setting a member of the file's top object with that key is; none for a key this
// version does not know (one of a later version, say), which is kept as it stood.
std::optional<SettingKind> settings_key_kind(std::string_view key);
bool is_settings_key(std::string_view key);
// Whether a value is one its setting's writer writes (a number where a number is kept, and so on).
bool is_of_setting_kind(const core::JsonValue& value, SettingKind kind);

}  // namespace tarnwick::app
