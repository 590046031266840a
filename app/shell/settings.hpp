// settings.json: read once at start-up, kept in memory, and written whole after every change so
// that the file on disk is always the old or the new version.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/setting_keys.hpp"
#include "core/json.hpp"
#include "core/store_file.hpp"
#include "core/store_json.hpp"

namespace tarnwick::app {

// Reached only under the model lock, so saves never overlap.
struct SettingsStore {
    std::filesystem::path path;
    std::map<std::string, core::JsonValue, std::less<>> values;
    // The file was there but could not be read: nothing is saved over it this run.
    bool unreadable = false;
    // Why, for the user.
    std::string unreadable_why{};
    // Settings that did not read, kept as they stood and written back after the others; for a
    // file that did not parse as JSON, its damaged settings not read and the copy of its text.
    core::KeptBytes kept{};
    // The file held nothing that read as settings and was copied aside: where, for the user.
    std::optional<core::SetAside> set_aside{};
    // The file as last read or written, and what the user has yet to hear of another program's
    // writing it.
    core::StoreFileSeen seen{};
};

SettingsStore read_settings_file(const std::filesystem::path& path);
// The file's values when it reads whole; none otherwise. Logs nothing and moves nothing.
std::optional<SettingsStore> peek_settings_file(const std::filesystem::path& path);
// Where another program wrote the file since it was last read or written, its settings are read
// again as at start, in place of those in memory, and the user is told (in `seen.news`): a change
// is then made to what the file holds now. Every setter does this first.
void read_settings_again_if_written_behind(SettingsStore& store);
// Logs every failure; the values in memory keep the change either way. What the read could not take
// is written over only once it is kept in a copy (tried again here first).
void save_settings_file(SettingsStore& store);
// The values of a settings file's text, setting by setting: one that does not read, or repeats a
// key before it, is kept as it stood. An error only when the text's top is no object.
std::expected<SettingsStore, core::JsonError> settings_from_json_text(std::string_view text);
// The file's text: keys sorted at every level, one setting a line, every number a float.
std::expected<std::string, core::JsonError> settings_file_text(const SettingsStore& store);

std::optional<std::string> read_setting_text(const SettingsStore& store, std::string_view key);
// Each member of an object setting with the texts among its array's elements.
std::map<std::string, std::vector<std::string>> read_setting_object(const SettingsStore& store,
                                                                    std::string_view key);

// Each setter writes under a name of the settings' table (app/shell/setting_keys.hpp).
void store_setting_value_and_save(SettingsStore& store, const SettingName& name,
                                  core::JsonValue value);
void store_setting_string_and_save(SettingsStore& store, const SettingName& name, std::string text);
void store_setting_text_and_save(SettingsStore& store, const SettingName& name,
                                 std::string_view text);
void store_setting_flag_and_save(SettingsStore& store, const SettingName& name, bool flag);
// Null for a number that is not finite.
void store_setting_number_and_save(SettingsStore& store, const SettingName& name, double number);
// Sorted in byte order, duplicates kept.
void store_setting_sorted_list_and_save(SettingsStore& store, const SettingName& name,
                                        std::vector<std::string> texts);

}  // namespace tarnwick::app
