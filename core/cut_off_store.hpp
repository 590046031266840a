// What sends cut off by a pulled GPS left to finish on it, kept in cutOffReplacements.json in the
// data folder, so that the next connection of that GPS finishes them whether or not Tarnwick ran
// in between. The store owns the list: every change writes the file whole before it answers, so
// nothing leaves the list without the file knowing, and an entry stays until it is finished.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.hpp"
#include "core/store_json.hpp"

namespace tarnwick::core {

inline constexpr std::string_view cut_off_replacements_file_name = "cutOffReplacements.json";

// What tells one GPS from another: its unit ID, or, for a GPS without one, its name with the ids,
// names and sizes of its storages.
struct GpsIdentity {
    std::optional<std::string> unit_id;
    std::string name;
    std::vector<std::tuple<std::string, std::string, std::uint64_t>> storages;
    bool operator==(const GpsIdentity&) const = default;
};

// A file on the GPS as the send listed it.
struct CutOffFile {
    std::string id;
    std::string storage;
    std::string name;
    std::uint64_t size = 0;  // 0: the GPS did not tell
    bool operator==(const CutOffFile&) const = default;
};

// A new file as the send wrote it: what the finish asks of the file of that name before the older
// ones go, so that a file cut when the GPS went, or another put there since, never costs them.
struct CutOffNewFile {
    std::string name;
    std::uint64_t size = 0;
    std::string digest;  // cut_off_digest_of its bytes
    bool operator==(const CutOffNewFile&) const = default;
};

// The digest a send notes of a new file's bytes: 16 hex digits (FNV-1a, 64 bits).
std::string cut_off_digest_of(std::string_view bytes);

// Files a send was taking off the GPS, older versions of a route or half of a pair, when the GPS
// went away: they go when that GPS is next read, so that it does not keep both versions.
struct CutOffReplacement {
    GpsIdentity gps;
    std::string route;
    // The old files are removed only while these are still on the GPS.
    std::vector<std::string> new_files;
    std::vector<CutOffFile> old_files;
    // Each new file's size and digest as written; an entry noted before these were kept has none,
    // and then no new file is known to be the one the send wrote.
    std::vector<CutOffNewFile> new_written;
    bool operator==(const CutOffReplacement&) const = default;
};

struct CutOffReplacementsFile {
    std::vector<CutOffReplacement> entries;
    // Entries that do not read as one (core/store_json.hpp): written back as they stood, never
    // dropped; and what the read found that did not parse.
    std::vector<LeftOutElement> left_out;
    KeptBytes kept{};
};

// The file's text: an array of entries, each read alone. Only a text that is no JSON array fails.
std::expected<CutOffReplacementsFile, JsonError> cut_off_replacements_from_json_text(
    std::string_view text);
// One entry a line; the left-out entries after the others. An entry `kept` holds as it stood is
// written so while unchanged.
std::string cut_off_replacements_to_json_text(std::span<const CutOffReplacement> entries,
                                              const std::vector<LeftOutElement>& left_out,
                                              const KeptBytes& kept);

class CutOffStore {
  public:
    // A list in memory only, for a model that has no data folder.
    CutOffStore() = default;
    // Reads the file; never fails. A missing file is an empty list. One that cannot be read or is
    // no such list is logged and left as it is: it is never written over, and the list then lasts
    // until Tarnwick closes. An entry that does not read is logged, left out and kept in the file;
    // a file that does not parse as JSON is kept whole in a numbered copy before it is written
    // (while no copy can be made, each save tries again and is refused).
    static CutOffStore open(std::filesystem::path file);

    const std::vector<CutOffReplacement>& entries() const { return entries_; }
    const std::vector<LeftOutElement>& left_out() const { return left_out_; }
    // What the read found that did not parse: the damaged entries not read and the copy kept.
    const KeptBytes& kept() const { return kept_; }
    const std::filesystem::path& file() const { return file_; }

    // Each change is made in memory and written at once; the error is the sentence that says why
    // the list is not on disk (it is then kept in memory until Tarnwick closes).
    std::expected<void, std::string> add(CutOffReplacement entry);
    // The first entry equal to `entry`; none being there is no change.
    std::expected<void, std::string> remove(const CutOffReplacement& entry);
    std::expected<void, std::string> replace(const CutOffReplacement& entry, CutOffReplacement now);

    // Why the list cannot be kept on disk this run, as found at the start: none while it can.
    const std::optional<std::string>& not_kept() const { return not_kept_; }
    // Whether the list in memory is the one on disk; else why not.
    std::expected<void, std::string> on_disk() const;

    // The file as last read or written, and what the user has yet to hear of another program's
    // writing it: each change first reads the file again where another program wrote it since,
    // as at the start, and is made to what it holds.
    StoreFileSeen& seen() { return seen_; }

  private:
    std::expected<void, std::string> save();
    void read_again_if_written_behind();

    std::filesystem::path file_;
    std::vector<CutOffReplacement> entries_;
    std::vector<LeftOutElement> left_out_;
    KeptBytes kept_{};
    std::optional<std::string> not_kept_;
    // Why the last change did not reach the disk; none once one has.
    std::optional<std::string> unsaved_;
    StoreFileSeen seen_{};
};

}  // namespace tarnwick::core
