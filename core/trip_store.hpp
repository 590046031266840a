// The trip store: one JSON file a trip in the Trips folder, named after the trip's id, and the two
// small services every planner record uses (new ids, the time a changed trip is stamped with).
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store_file.hpp"
#include "core/trip.hpp"

namespace tarnwick::core {

struct TripStore {
    std::filesystem::path folder;
    // Each trip's file as last read or written, by its path: a trip file another program wrote
    // since is read again before a change is made to it, or kept in a copy before it is written
    // over or removed (keep_what_another_program_wrote), and the user told.
    mutable std::map<std::filesystem::path, StoreFileSeen> seen{};
};

// A trip's file that could not be read as a trip, and why.
struct TripLeftOut {
    std::filesystem::path path;
    std::string why;
};

// Every readable trip of the folder, latest `changed` first; never fails. The files left out are
// added to `left_out`.
std::vector<Trip> list_trip_files(const TripStore& store,
                                  std::vector<TripLeftOut>* left_out = nullptr);
// Where another program wrote the trip's file since the store last read or wrote it: the trip as
// read_trip_file reads it now, for the change to be made to, and the user told (in the file's
// `seen.news`); none otherwise. A text there that gives no trip is kept in a numbered copy
// "{name}.unreadable" beside it, and the user told that the file holds `held` with the change once
// it is saved; one that cannot be read, or copied, is left to write_trip_file, which keeps it or
// refuses to write over it.
std::optional<Trip> read_trip_file_again_if_written_behind(const TripStore& store,
                                                           const Trip& held);
// One file; none when it cannot be read or holds no trip (logged; the file is left as it is).
// What of the trip does not read is logged and kept in the trip (`Trip::kept`), to be written
// back at its next save.
std::optional<Trip> read_trip_file(const TripStore& store, const std::filesystem::path& path);
// Through "{id}.json.{pid}.tmp"; a failure names the trip's file. An id that cannot name a file,
// or a file that holds another trip whose id differs only in case, is refused.
std::expected<void, FileError> write_trip_file(const TripStore& store, const Trip& trip);
// A file already gone is no failure; one that holds another trip is not removed. What another
// program wrote there since it was read or written is kept in a copy first (and the user told).
std::expected<void, FileError> remove_trip_file(const TripStore& store, std::string_view id);
// The folder joined with "{id in lower case}.json"; none for an id that is no plain file name
// ("", ".", "..", a separator or a control character in it).
std::optional<std::filesystem::path> trip_file_path(const std::filesystem::path& folder,
                                                    std::string_view id);

// A version-4 UUID in upper-case hexadecimal, from the system's random source.
std::string new_random_id();
// The current UTC time with the fraction of a second dropped.
UtcTime now_to_the_second();

}  // namespace tarnwick::core
