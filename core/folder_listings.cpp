/*
 * Filters and labels paths that are already listed, reads names from a directory iterator, and
 * walks a list of folders for maps that may be planned on. The path functions put each name
 * through utf8::lenient, while the iterator functions drop names with a UTF-8 fault.
 * InstalledMapWalk keeps its place between calls and lists a folder only once the entries of the
 * one before are used up.
 */
#include "core/folder_listings.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/map_bundle.hpp"
#include "core/planning_maps_store.hpp"
#include "core/text.hpp"
#include "core/text_utf8.hpp"

namespace tarnwick::core {

namespace fs = std::filesystem;

namespace {

// Only a to z change; the bytes of other characters pass through, so "é1a" becomes "é1A".
std::string upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    utf8::for_each_character(text, [&](char32_t, std::size_t, std::size_t) { ++count; });
    return count;
}

}  // namespace

std::vector<fs::path> select_product_subfiles(std::span<const fs::path> entries,
                                              std::string_view upper_name) {
    std::vector<fs::path> selected;
    for (const fs::path& entry : entries) {
        const std::string name = utf8::lenient(entry.filename().string());
        const std::string_view extension = file_extension_of(name);
        // Only the stem is converted here, so `upper_name` must already be in upper case. The
        // extension is counted in characters, not bytes.
        if (upper(file_stem_of(name)) == upper_name && character_count(extension) == 3) {
            selected.push_back(entry);
        }
    }
    return selected;
}

std::vector<std::pair<std::string, std::size_t>> upper_extensions_with_index(
    std::span<const fs::path> entries, std::size_t first) {
    std::vector<std::pair<std::string, std::size_t>> extensions;
    for (const fs::path& entry : entries) {
        const std::string name = utf8::lenient(entry.filename().string());
        // The number goes up for an entry without an extension too, so positions stay in step with
        // `entries`: three entries from 5 get 5, 6 and 7.
        extensions.emplace_back(upper(file_extension_of(name)), first++);
    }
    return extensions;
}

std::optional<std::string> next_gpx_file_name(fs::directory_iterator& listing) {
    std::error_code error;
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        if (error) {
            return std::nullopt;
        }
        std::string name = listing->path().filename().string();
        if (!utf8::find_fault(name) && !name.starts_with('.') &&
            unicode_lower_case(name).ends_with(".gpx")) {
            // Steps past the match before returning, or the next call on the same iterator would
            // find it again. If that step fails, this name is still returned and the next call
            // answers none.
            listing.increment(error);
            if (error) listing = fs::directory_iterator();
            return name;
        }
    }
    return std::nullopt;
}

std::set<std::string> collect_lowercase_file_names(fs::directory_iterator listing) {
    std::set<std::string> names;
    std::error_code error;
    // An error ends the loop, and the names gathered until then are returned.
    for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
        const std::string name = listing->path().filename().string();
        if (!utf8::find_fault(name)) {
            names.insert(unicode_lower_case(name));
        }
    }
    return names;
}

InstalledMapWalk::InstalledMapWalk(std::vector<fs::path> folders) : folders_(std::move(folders)) {}

std::optional<fs::path> InstalledMapWalk::next_offered_installed_map() {
    for (;;) {
        while (entry_ < entries_.size()) {
            // The place moves on before the tests, so a refused or returned entry is not looked at
            // again.
            const fs::path& path = entries_[entry_++];
            if (is_garmin_map_bundle(path) && planning_map_is_offered(path)) {
                return path;
            }
        }
        if (folder_ == folders_.size()) {
            return std::nullopt;
        }
        const fs::path& folder = folders_[folder_++];
        entries_.clear();
        entry_ = 0;
        std::error_code error;
        fs::directory_iterator listing(folder, error);
        for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
            entries_.push_back(listing->path());
        }
        // A folder that does not exist is passed over without a log line. After another error the
        // partial listing is dropped, and the walk goes on, since `folder_` has already advanced.
        if (error && error != std::errc::no_such_file_or_directory) {
            log_damping_repeats(fmt::format("planning: could not list the installed maps in {}: {}",
                                            folder.string(), error.message()));
            entries_.clear();
        }
    }
}

}  // namespace tarnwick::core
