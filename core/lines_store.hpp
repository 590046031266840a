// The side files of routes sent to the GPS: the line each route was meant to follow and the points
// where the GPS strayed from it, one pair a route name in the Lines folder, and the fix counts
// per route name in fixCounts.json beside it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/distances.hpp"
#include "core/json.hpp"
#include "core/store_file.hpp"
#include "core/store_json.hpp"

namespace tarnwick::core {

struct LinesStore {
    std::filesystem::path lines_folder;
    std::filesystem::path fix_counts_file;
};

using FixCounts = std::map<std::string, std::int64_t>;

// Through the target with its last extension replaced by "tmp-{process id}"; failures logged.
// `written`, when given, is the file as written.
std::expected<void, FileError> write_file_via_temp_name(const std::filesystem::path& target,
                                                        std::string_view bytes,
                                                        StoreFileStamp* written = nullptr);
// None when missing (silently), unreadable (logged) or named by no plain file name. `stamp`, when
// given, is the file as read (`there` false when it was missing).
std::optional<std::string> read_lines_file(const LinesStore& store, std::string_view file_name,
                                           StoreFileStamp* stamp = nullptr);
std::expected<void, FileError> write_lines_file(const LinesStore& store, std::string_view file_name,
                                                std::string_view bytes,
                                                StoreFileStamp* written = nullptr);
// What a read of fixCounts.json left out: the counts that did not read, kept as they stood, or,
// when the file held none that could be read, why.
struct FixCountsLeftOut {
    KeptBytes kept{};
    std::optional<std::string> unreadable{};
};
// Never fails: problems give no counts, and are told in `left_out` when given.
FixCounts read_fix_counts(const LinesStore& store, FixCountsLeftOut* left_out = nullptr);
// Failures are logged.
void write_fix_counts(const LinesStore& store, const FixCounts& counts);
// The JSON form of fixCounts.json: one object of whole numbers, one member a line.
std::expected<FixCounts, JsonError> fix_counts_from_json_text(std::string_view text);
std::string fix_counts_to_json_text(const FixCounts& counts);
// As the store reads it, member by member (core/store_json.hpp): a count that does not read is
// kept in `kept` as it stood, and written back after the others. Only a text whose top is no
// object is refused.
std::expected<FixCounts, JsonError> fix_counts_leaving_out_from_json_text(std::string_view text,
                                                                          KeptBytes& kept);
std::string fix_counts_to_json_text(const FixCounts& counts, const KeptBytes& kept);

std::string line_file_stem(std::string_view route_name);
std::string stored_line_file_name(std::string_view route_name);
std::string strays_file_name(std::string_view route_name);

std::vector<std::vector<double>> points_to_number_pairs(std::span<const Position> points);
// Inner lists that are not exactly two numbers are skipped.
std::vector<Position> points_from_number_pairs(std::span<const std::vector<double>> pairs);

}  // namespace tarnwick::core
