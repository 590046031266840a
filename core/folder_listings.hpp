// What the map code, the history and the planner's list of maps ask of a folder's listing: the
// files of one map product, the upper-case extensions, the next .gpx file, the lower-cased names,
// and the next installed map that may be offered for planning.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::core {

// The entries whose stem in upper case is `upper_name` and whose extension has three characters.
std::vector<std::filesystem::path> select_product_subfiles(
    std::span<const std::filesystem::path> entries, std::string_view upper_name);
// Each entry's extension in upper case (empty when none) with its position from `first`.
std::vector<std::pair<std::string, std::size_t>> upper_extensions_with_index(
    std::span<const std::filesystem::path> entries, std::size_t first);
// The next entry whose name, lower-cased, ends ".gpx" and does not begin with '.'; entries whose
// names are not UTF-8 or that cannot be read are skipped.
std::optional<std::string> next_gpx_file_name(std::filesystem::directory_iterator& listing);
// The entries' names in Unicode lower case; names that are not UTF-8 are left out.
std::set<std::string> collect_lowercase_file_names(std::filesystem::directory_iterator listing);

// Walks the folders where Garmin maps are installed, in order, and answers the next bundle that
// may be offered for planning; none when every folder is done.
class InstalledMapWalk {
  public:
    explicit InstalledMapWalk(std::vector<std::filesystem::path> folders);
    std::optional<std::filesystem::path> next_offered_installed_map();

  private:
    std::vector<std::filesystem::path> folders_;
    std::size_t folder_ = 0;
    std::vector<std::filesystem::path> entries_;
    std::size_t entry_ = 0;
};

}  // namespace tarnwick::core
