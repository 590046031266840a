/*
 * Reads, lists, writes and deletes trips as JSON files, one path for each lower-cased id. Reading
 * goes from bytes to text to trip, and what cannot be read on the way is logged, so listing goes
 * on past a bad file. Writing and removing first turn the id into a path, then make sure the file
 * does not hold another trip, then let what another program wrote there be kept, and touch the
 * file last. These steps share `store.seen`, which holds the stamp of each file as last read or
 * written; it is mutable, so even a read through a const store changes it.
 */
#include "core/trip_store.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstdint>

#include <fmt/format.h>
#include <sys/random.h>

#include "core/log.hpp"
#include "core/store_news.hpp"
#include "core/text.hpp"

namespace tarnwick::core {

namespace fs = std::filesystem;

namespace {

FileError unusable_id_error(std::string_view id) {
    return FileError{std::make_error_code(std::errc::invalid_argument),
                     fmt::format("the trip id \"{}\" cannot name a file", utf8_lossy(id))};
}

// A file under the same lower-cased name that holds a trip with another id belongs to that trip.
std::optional<FileError> held_by_another_trip(const fs::path& path, std::string_view id) {
    auto bytes = read_file_bytes(path);
    // A file that is missing or cannot be read counts as no conflict here, and so does one whose
    // text gives no trip below; only a trip that was read and has another id stops the caller.
    if (!bytes) {
        return std::nullopt;
    }
    auto held = trip_leaving_out_from_json_text(*bytes);
    // Ids are compared exactly although the path is lower-cased: with a file holding "ab1", a save
    // of "AB1" reaches the same ab1.json and is refused.
    if (!held || held->id == id) {
        return std::nullopt;
    }
    return FileError{std::make_error_code(std::errc::file_exists),
                     fmt::format("{} holds the trip {}, not {}", path.string(),
                                 utf8_lossy(held->id), utf8_lossy(id))};
}

std::string label_of(const fs::path& path) {
    return utf8_lossy(path.stem().string());
}

}  // namespace

std::optional<fs::path> trip_file_path(const fs::path& folder, std::string_view id) {
    // This check has to come before the join, since an id with a separator in it would give a path
    // outside the folder.
    if (!is_plain_file_name(id)) {
        return std::nullopt;
    }
    // Lower-casing makes ids that differ only in case share one file, "A1-B" and "a1-b" both
    // giving a1-b.json, which is why the callers that write or remove look for another trip there.
    return folder / (ascii_lower(id) + ".json");
}

namespace {

// The trip a file's text gives, or why it gives none; what of it does not read is logged.
std::expected<Trip, std::string> trip_from_text_told(const TripStore& store, const fs::path& path,
                                                     std::string_view text) {
    auto trip = trip_leaving_out_from_json_text(text, path.stem().string());
    if (!trip) {
        log_damping_repeats(
            fmt::format("planning: the trip {} in {} is not readable: {}; it is left out",
                        label_of(path), store.folder.string(), trip.error().text()));
        return std::unexpected(trip.error().text());
    }
    // Bytes that do not parse are kept whole in a copy before a save writes the trip over them
    // (the copy's name ends otherwise than ".json", so it is never listed as a trip).
    if (!keep_text_that_is_not_json(path, text, trip->kept.bytes)) {
        const std::string why = fmt::format(
            "it is not JSON as it stands, and no copy of it could "
            "be kept ({})",
            trip->kept.bytes.copy->error);
        log_damping_repeats(
            fmt::format("planning: the trip {} in {} is not readable: {}; it is "
                        "left out",
                        label_of(path), store.folder.string(), why));
        return std::unexpected(why);
    }
    // From here on the trip is returned whatever parts of it were left out; the lines below only
    // log them, one for each stop and leg.
    const TripKept& kept = trip->kept;
    const auto log_left_out = [&](std::string_view what, const LeftOutElement& item) {
        log_damping_repeats(fmt::format(
            "planning: {} of the trip {} in {} is not readable: {}; it is left out and kept in "
            "the file as it is",
            what, label_of(path), store.folder.string(), item.error.text()));
    };
    for (const KeptTripStop& stop : kept.stops)
        log_left_out("a stop", stop.item);
    for (const LeftOutElement& leg : kept.legs)
        log_left_out("a leg", leg);
    if (kept.bytes.not_json) {
        log_damping_repeats(fmt::format(
            "planning: the trip {} in {} is not JSON as it stands: {}; kept as {}", label_of(path),
            store.folder.string(), not_json_outcome(kept.bytes), kept.bytes.copy->copy.string()));
    }
    // The parser's result has another error type than this function's, so the trip is moved out of
    // it instead of the result being returned whole.
    return std::move(*trip);
}

// The trip, or why there is none.
std::expected<Trip, std::string> read_trip_file_told(const TripStore& store, const fs::path& path) {
    StoreFileStamp stamp;
    // The stamp comes from the same read as the bytes. A failed read returns before `seen` is
    // touched, so an older stamp stays in force.
    auto bytes = read_file_bytes(path, &stamp);
    if (!bytes) {
        log_damping_repeats(
            fmt::format("planning: could not read the trip {} in {}: {}; it is left out",
                        label_of(path), store.folder.string(), bytes.error().code.message()));
        return std::unexpected(bytes.error().code.message());
    }
    // Recorded before the text is parsed, so a file that gives no trip has an entry too, and a
    // later change to it can be noticed. The entry is created on the first read.
    store.seen[path].stamp = stamp;
    return trip_from_text_told(store, path, *bytes);
}

}  // namespace

std::optional<Trip> read_trip_file_again_if_written_behind(const TripStore& store,
                                                           const Trip& held) {
    const auto path = trip_file_path(store.folder, held.id);
    if (!path) return std::nullopt;
    const auto seen = store.seen.find(*path);
    // A file without an entry was neither read nor written through this store, so there is no
    // earlier state to compare it with and the held trip stands.
    if (seen == store.seen.end() || !written_behind(*path, seen->second)) return std::nullopt;
    // What cannot be read now is refused by the write's own checks.
    StoreFileStamp stamp;
    auto bytes = read_file_bytes(*path, &stamp);
    if (!bytes) return std::nullopt;
    auto trip = trip_from_text_told(store, *path, *bytes);
    // The stamp moves on only when the trip in the file is taken over or, further down, when its
    // text has been copied aside. In the other cases the file still counts as changed when
    // write_trip_file looks at it.
    if (trip && trip->id == held.id) {
        seen->second.stamp = stamp;
        seen->second.news.push_back(
            read_again_news(*path, "your change is made to the trip it holds"));
        return std::move(*trip);
    }
    // Another trip's file is never written over (write_trip_file refuses).
    if (trip) return std::nullopt;
    SetAside aside = set_store_file_aside(*path, ".unreadable", *bytes);
    // While no copy can be kept, the write keeps one itself or refuses.
    if (!aside.kept()) return std::nullopt;
    seen->second.stamp = stamp;
    seen->second.news.push_back(fmt::format(
        "{} was changed by another program while Tarnwick was open, and what it holds now is no "
        "trip that can be read ({}); it is kept as {}, and the file now holds your trip {} with "
        "your change.",
        path->string(), trip.error(), aside.copy.string(), shown_name(held.name)));
    // None is the answer here even though the file has changed: the caller goes on with `held`,
    // and its save replaces the text just copied.
    return std::nullopt;
}

std::optional<Trip> read_trip_file(const TripStore& store, const fs::path& path) {
    auto trip = read_trip_file_told(store, path);
    // The reason is dropped because it has been logged already.
    if (!trip) return std::nullopt;
    return std::move(*trip);
}

std::vector<Trip> list_trip_files(const TripStore& store, std::vector<TripLeftOut>* left_out) {
    std::vector<Trip> trips;
    std::error_code error;
    fs::directory_iterator entries(store.folder, error);
    if (error) {
        // A folder that does not exist yet simply means no trips, so it gives an empty list
        // without a log line.
        if (error != std::errc::no_such_file_or_directory) {
            log_damping_repeats(fmt::format("planning: could not list the trips in {}: {}",
                                            store.folder.string(), error.message()));
        }
        return trips;
    }
    for (auto entry = entries; entry != fs::directory_iterator(); entry.increment(error)) {
        if (error) {
            break;
        }
        const fs::path& path = entry->path();
        // The comparison is exact and looks at the last extension only, so a temporary file ending
        // in ".json.123.tmp" is passed over.
        if (path.extension() != ".json") {
            continue;
        }
        if (auto trip = read_trip_file_told(store, path)) {
            trips.push_back(std::move(*trip));
        } else if (left_out) {
            left_out->push_back({path, std::move(trip.error())});
        }
    }
    // Trips with equal `changed` keep the order in which the directory gave them, which the
    // standard leaves unspecified.
    std::ranges::stable_sort(trips, std::ranges::greater{}, &Trip::changed);
    return trips;
}

std::expected<void, FileError> write_trip_file(const TripStore& store, const Trip& trip) {
    const auto path = trip_file_path(store.folder, trip.id);
    if (!path) {
        return std::unexpected(unusable_id_error(trip.id));
    }
    std::error_code error;
    fs::create_directories(store.folder, error);
    if (error) {
        return std::unexpected(make_file_error(error, store.folder.string()));
    }
    // The text is made before the file is looked at, so a trip that cannot be turned into JSON
    // leaves the file as it was.
    auto text = trip_to_json_text(trip);
    if (!text) {
        return std::unexpected(
            FileError{std::make_error_code(std::errc::invalid_argument), text.error().text()});
    }
    if (auto other = held_by_another_trip(*path, trip.id)) {
        return std::unexpected(std::move(*other));
    }
    // Creates the entry on a first save. The reference stays valid while entries are added for
    // other paths, as std::map does not move its elements.
    StoreFileSeen& seen = store.seen[*path];
    if (auto kept = keep_what_another_program_wrote(
            *path, seen, fmt::format("your trip {}", shown_name(trip.name)));
        !kept) {
        return std::unexpected(kept.error());
    }
    StoreFileStamp stamp;
    // The user knows the trip's file, not the temporary one beside it that a failure names.
    if (auto written = write_file_atomically(*path, *text, &stamp); !written) {
        return std::unexpected(make_file_error(written.error().code, path->string()));
    }
    // Set only after the write succeeded; otherwise the stamp would describe content that never
    // reached the file.
    seen.stamp = stamp;
    return {};
}

std::expected<void, FileError> remove_trip_file(const TripStore& store, std::string_view id) {
    const auto path = trip_file_path(store.folder, id);
    if (!path) {
        return std::unexpected(unusable_id_error(id));
    }
    const auto there = path_exists(*path);
    if (!there) {
        return std::unexpected(there.error());
    }
    if (!*there) {
        return {};
    }
    if (auto other = held_by_another_trip(*path, id)) {
        return std::unexpected(std::move(*other));
    }
    // What another program wrote there since is kept in a copy first.
    const auto seen = store.seen.find(*path);
    // The entry is looked up with find, so deleting a trip adds none. Without an entry there is no
    // stamp to compare, and the file is removed without a copy.
    if (seen != store.seen.end()) {
        if (auto kept = keep_what_another_program_wrote_before(*path, seen->second,
                                                               "the trip is deleted", "deleted");
            !kept) {
            return std::unexpected(kept.error());
        }
    }
    std::error_code error;
    fs::remove(*path, error);
    // The file may vanish between the check above and this call; that still counts as removed.
    if (error && error != std::errc::no_such_file_or_directory) {
        return std::unexpected(make_file_error(error, path->string()));
    }
    // The entry stays while the user has yet to be told of the copy.
    if (seen != store.seen.end()) seen->second.stamp.reset();
    return {};
}

std::string new_random_id() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may give fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from `filled` until all 16 are there.
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            // The kernel's source does not run dry once booted; EINTR is the one retry.
            assert(errno == EINTR);
            continue;
        }
        filled += static_cast<std::size_t>(got);
    }
    // The high half of byte 6 becomes the version, 4, and the low half stays random: 0xAB becomes
    // 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 become 10, the UUID variant: 0xFF becomes 0xBF, so the fourth
    // group starts with 8, 9, A or B.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    const std::string hex = hex_upper(bytes);
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                       hex.substr(16, 4), hex.substr(20, 12));
}

UtcTime now_to_the_second() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

}  // namespace tarnwick::core
