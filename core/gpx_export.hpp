// SAVE AS GPX: the sheet's texts, writing the chosen items as one file or a file each, joining
// several GPX texts into one, and the texts and log lines of the outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/gpx_read.hpp"
#include "core/store_file.hpp"

namespace tarnwick::core {

enum class GpxSaveKind : std::uint8_t { Tracks = 0, GpsFiles = 1, TripDays = 2, Places = 3 };

// A name, and complete GPX content held as bytes: written unchanged when saved alone.
struct GpxSaveItem {
    std::string name;
    std::string content;
};

// The sheet's texts; the page gets them as title, each and note.
struct GpxSaveChoices {
    std::string title;
    std::string each;
    std::string note;
    bool operator==(const GpxSaveChoices&) const = default;
};

struct GpxSavedTexts {
    std::string title;
    std::string text;
    bool operator==(const GpxSavedTexts&) const = default;
};

struct SavedGpxFiles {
    std::vector<std::filesystem::path> paths;
    std::string title;
    std::string text;
};

GpxSaveChoices describe_gpx_save_choices(GpxSaveKind kind, std::size_t count, bool one_file);

// Writes the items to `target`: the file itself when one file is chosen or there is one item and
// the target is no folder, else the folder to write a file each into. The failure is the sentence
// to show; every outcome is logged. What saves cut off left in that folder is cleared first
// (clear_saving_leftovers).
std::expected<SavedGpxFiles, std::string> save_gpx_files(GpxSaveKind kind,
                                                         std::span<const GpxSaveItem> items,
                                                         bool one_file,
                                                         const std::filesystem::path& target,
                                                         std::string_view folder_text,
                                                         const SendToRecycleBin& recycle = {});

// "{reason}. Nothing was saved, and {what is untouched}."
std::string saving_failed_message(GpxSaveKind kind, std::string_view reason);

GpxSavedTexts describe_gpx_saved(GpxSaveKind kind, std::size_t files_written, bool one_file,
                                 std::string_view folder_text, std::string_view first_file_name);

// The cleaned name with ".gpx": a plain file name that stays in the folder it is written into, and
// that no system takes for a device ("_" goes before CON, NUL, COM1 and the like). A final ".gpx"
// or ".GPX" is not doubled.
std::string gpx_file_name_from(std::string_view name);

// ".{name}.saving" beside the target: every GPX file saved is written whole under it first.
std::filesystem::path saving_sibling(const std::filesystem::path& target);
// What saving_sibling adds to a name; the names made here leave room for it.
inline constexpr std::size_t saving_sibling_extra_bytes = 8;

// Before a save into a folder: the ".{name}.gpx.saving" files that saves cut off left there, which
// would hold the name they were written for, so that the next save numbers past a file that is
// not there. Each is settled by the one rule of core/leftover_gate.hpp: an empty or cut one of
// this user that no save holds is removed, a whole one takes its name or goes to the Recycle Bin,
// anything else stays. A name in `being_saved` (the file the running save writes) is never taken:
// a whole file written for it goes to the bin or stays as it is. Answers what became of each,
// with a sentence for the window for each whole one.
PartFilesCleared clear_saving_leftovers(const std::filesystem::path& folder,
                                        const SendToRecycleBin& recycle,
                                        std::span<const std::string> being_saved = {});

// One UTF-8 GPX text with the first document's root start tag, then every wpt, rte and trk of
// all documents copied byte for byte, wpt first. Namespace prefixes only later roots declare are
// added; the documents' internal DTD subsets are carried so that their entities stay declared.
std::expected<std::string, GpxError> combine_gpx_texts(std::span<const std::string> contents);

// A file each that failed part-way: why, and what became of the files written before it, which
// are whole: to the Recycle Bin, or where the bin refuses or there is none, left where they are.
struct GpxEachFailed {
    std::string reason;
    std::vector<std::filesystem::path> binned;
    std::vector<std::filesystem::path> stayed;
};

// Each item as a new file named after it, numbered past every file already there; never writes
// over anything. Each is whole under its saving_sibling before it takes its name. On a failure
// the files written so far go to the Recycle Bin, and stay where the bin does not take them.
std::expected<std::vector<std::filesystem::path>, GpxEachFailed> write_gpx_files_each(
    const std::filesystem::path& folder, std::span<const GpxSaveItem> items,
    const SendToRecycleBin& recycle = {});

// The content written whole to a temporary sibling and moved over the target.
std::expected<void, std::string> write_whole_gpx_file(const std::filesystem::path& target,
                                                      std::string_view content);

}  // namespace tarnwick::core
