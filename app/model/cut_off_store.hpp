// What sends cut off by a pulled GPS left to finish, kept in cutOffReplacements.json in the data
// folder, so that the next connection of that GPS finishes them whether or not Tarnwick ran in
// between. The file is written whole at every change, as every store is.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/model.hpp"
#include "core/json.hpp"
#include "core/store_json.hpp"

namespace tarnwick::app {

inline constexpr std::string_view cut_off_replacements_file_name = "cutOffReplacements.json";

struct CutOffReplacementsFile {
    std::vector<CutOffReplacement> entries;
    // Entries that do not read as one: written back as their bytes stood, never dropped, and
    // what was kept after the list (core/store_json.hpp).
    std::vector<core::LeftOutElement> entries_not_read;
    core::KeptBytes kept{};
};

// The JSON text: an array of entries, read item by item. A text whose top is not an array is an
// error; an entry that does not read as one goes to `entries_not_read`.
std::expected<CutOffReplacementsFile, core::JsonError> cut_off_replacements_from_json_text(
    std::string_view text);
std::string cut_off_replacements_to_json_text(
    std::span<const CutOffReplacement> entries,
    const std::vector<core::LeftOutElement>& entries_not_read, const core::KeptBytes& kept);

// Reads the file into the model's list at start-up. A missing file is an empty list; a file
// that cannot be read or is not such an array is logged, kept as it is, and not written over
// while Tarnwick runs (the list then lasts only until it closes).
void load_cut_off_replacements(AppModel& model, const std::filesystem::path& file);

// Under the model lock, after every change of the list; failures are logged.
void save_cut_off_replacements(const AppModel& model);

}  // namespace tarnwick::app
