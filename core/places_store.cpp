/*
 * Reads and writes the saved places, and gives a place its label, symbol, position text, free name
 * and GPX waypoint. A read fills the PlacesStore with more than the list it returns: the places
 * left out, the odd bytes kept, the copies set aside and the file's stamp. The write builds on
 * that state, so a store is read before it is written, or what the file held beyond the good
 * places is not carried over. In between, the stamp tells whether another program wrote the file,
 * and a pending change is then made to the list read again.
 */
#include "core/places_store.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/store_file.hpp"
#include "core/store_news.hpp"
#include "core/xml.hpp"

namespace tarnwick::core {

namespace fs = std::filesystem;

namespace {

// The order is the one saved_place_kinds hands out, and kind_of finds its fallback by index, so a
// row put in before the flag has to move that index too.
constexpr std::array<SavedPlaceKind, 16> place_kinds = {{
    {"camp", "Camp", "Campground"},
    {"fuel", "Fuel", "Gas Station"},
    {"water", "Water", "Drinking Water"},
    {"lodging", "Lodging", "Lodging"},
    {"viewpoint", "Viewpoint", "Scenic Area"},
    {"danger", "Danger", "Danger Area"},
    {"flag", "Flag", "Flag, Blue"},
    {"food", "Food", "Restaurant"},
    {"parking", "Parking", "Parking Area"},
    {"border", "Border post", "Crossing"},
    {"shop", "Shop", "Shopping Center"},
    {"workshop", "Workshop", "Car Repair"},
    {"firstaid", "First aid", "First Aid"},
    {"gate", "Gate", "Toll Booth"},
    {"river", "River crossing", "Bridge"},
    {"summit", "Summit", "Summit"},
}};

// An unknown or empty key gets row 6, the flag, so the label and symbol lookups have a row to
// return whatever a hand-edited file says. The reference points into the constant table and stays
// valid.
const SavedPlaceKind& kind_of(std::string_view key) {
    const auto found = std::ranges::find(place_kinds, key, &SavedPlaceKind::key);
    return found != place_kinds.end() ? *found : place_kinds[6];
}

std::string degrees_and_minutes(double value, char positive, char negative) {
    // Rounded to the tenth of a minute shown before the split, so that 10.99999 gives 11°00.0'
    // and never 10°60.0'.
    const double tenths = std::round(std::fabs(value) * 600.0);
    // There are 600 tenths of a minute to a degree: 48.14 gives 28884 tenths, of which 84 are left
    // after 48 degrees, shown as 48°08.4'. The rest is taken off before the division so that the
    // degrees come out whole; 48.9 divided as it stands would print as 49.
    const double rest = std::fmod(tenths, 600.0);
    return fmt::format("{:.0f}\u00b0{:04.1f}' {}", (tenths - rest) / 600.0, rest / 10.0,
                       value < 0 ? negative : positive);
}

}  // namespace

std::vector<Place> read_places_file(PlacesStore& store) {
    // Everything the last read left goes first, so that a later write cannot carry over odd
    // entries or copies that belong to an earlier content of the file.
    store.left_out.clear();
    store.kept = {};
    store.set_aside.reset();
    store.unreadable.reset();
    StoreFileStamp stamp;
    auto bytes = read_file_bytes(store.path, &stamp);
    if (!bytes) {
        // A missing file is the normal start and says nothing to the user. Any other failure is
        // kept in the store as a reason to show, and drops the stamp, since this read learned
        // nothing of the content.
        if (!bytes.error().not_found()) {
            send_to_core_log_sink(fmt::format(
                "places: {} could not be read: {}; no places shown, the file is left as it is",
                store.path.string(), bytes.error().code.message()));
            store.unreadable = bytes.error().code.message();
            store.seen.stamp.reset();
        } else {
            store.seen.stamp = stamp;
        }
        return {};
    }
    store.seen.stamp = stamp;
    auto file = places_file_leaving_out_from_json_text(*bytes);
    if (!file) {
        SetAside aside = set_store_file_aside(store.path, ".unreadable", *bytes);
        const std::string note = aside.error.empty()
                                     ? fmt::format("kept as {}", aside.copy.string())
                                     : fmt::format("no copy kept: {}", aside.error);
        // Stored even when the copy failed: write_places_file hands it to keep_before_writing,
        // which must agree before the file is replaced.
        store.set_aside = std::move(aside);
        send_to_core_log_sink(
            fmt::format("places: {} is not readable: {}; the list starts empty ({})",
                        store.path.string(), file.error().text(), note));
        return {};
    }
    for (const LeftOutElement& place : file->left_out) {
        log_damping_repeats(
            fmt::format("places: a place in {} is not readable: {}; it is left out and kept in the "
                        "file as it is",
                        store.path.string(), place.error.text()));
    }
    // Places were found although the text as a whole does not parse. The list is shown, but the
    // full bytes are copied too, and the outcome goes into kept.copy, the second of the two
    // records write_places_file checks before it writes.
    if (file->kept.not_json) {
        SetAside aside = set_store_file_aside(store.path, ".unreadable", *bytes);
        const std::string note = aside.error.empty()
                                     ? fmt::format("kept as {}", aside.copy.string())
                                     : fmt::format("no copy kept: {}", aside.error);
        send_to_core_log_sink(
            fmt::format("places: {} is not JSON as it stands: {}; the rest is shown ({})",
                        store.path.string(), not_json_outcome(file->kept), note));
        file->kept.copy = std::move(aside);
    }
    // Moved into the store last, as the log lines above still read them; the next
    // write_places_file takes them from there.
    store.left_out = std::move(file->left_out);
    store.kept = std::move(file->kept);
    return std::move(file->places);
}

// None means the list in hand still matches the disk. Otherwise the store's whole state is
// replaced by the new read, so the caller has to go on from the returned list; that list is empty,
// not none, when the file could not be read.
std::optional<std::vector<Place>> read_places_file_again_if_written_behind(PlacesStore& store) {
    if (!written_behind(store.path, store.seen)) return std::nullopt;
    std::vector<Place> places = read_places_file(store);
    store.seen.news.push_back(
        store.unreadable
            ? fmt::format("{} was changed by another program while Tarnwick was open, and could "
                          "not be read again ({}), so PLACES shows nothing of it, and the file "
                          "is left as it is.",
                          store.path.string(), *store.unreadable)
            : read_again_news(store.path, "your change is made to the places it holds"));
    return places;
}

std::expected<void, std::string> write_places_file(PlacesStore& store,
                                                   std::span<const Place> places) {
    // What the read could not take is written over only once it is kept in a copy.
    if (auto kept = keep_before_writing({&store.set_aside, &store.kept.copy}); !kept) {
        send_to_core_log_sink(
            fmt::format("places: {}; the change is lost when the app closes", kept.error().text));
        return std::unexpected(kept.error().text);
    }
    File file;
    file.version = 1;
    file.places.assign(places.begin(), places.end());
    // Copied and not moved, because the store needs both again for the next write.
    file.left_out = store.left_out;
    file.kept = store.kept;
    auto text = places_file_to_json_text(file);
    if (!text) {
        return std::unexpected(text.error().text());
    }
    const fs::path folder = store.path.parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return std::unexpected(fmt::format("{}: {}", folder.string(), error.message()));
    }
    std::string message;
    StoreFileStamp stamp;
    // Each step runs only if the one before it passed, so the file is replaced last. The stamp
    // changes only after a write that worked; without that, written_behind would later compare the
    // file with a state older than our own write. An empty message means success.
    if (auto may = check_store_file_may_be_replaced(store.path); !may) {
        message = may.error().text;
    } else if (auto kept = keep_what_another_program_wrote(store.path, store.seen, "your places");
               !kept) {
        message = kept.error().text;
    } else if (auto written = write_file_atomically(store.path, *text, &stamp); !written) {
        message = fmt::format("{} could not be written: {}", store.path.string(),
                              written.error().code.message());
    } else {
        store.seen.stamp = stamp;
    }
    if (!message.empty()) {
        send_to_core_log_sink(
            fmt::format("places: {}; the change is lost when the app closes", message));
        return std::unexpected(message);
    }
    send_info_to_core_log_sink(fmt::format("places: {} kept", places.size()));
    return {};
}

std::span<const SavedPlaceKind> saved_place_kinds() {
    return place_kinds;
}

std::string_view saved_place_kind_label(std::string_view kind) {
    return kind_of(kind).label;
}

std::string_view garmin_symbol_for_place_kind(std::string_view kind) {
    return kind_of(kind).symbol;
}

std::string format_place_position(const Place& place) {
    return fmt::format("{} \u00b7 {}", degrees_and_minutes(place.lat, 'N', 'S'),
                       degrees_and_minutes(place.lon, 'E', 'W'));
}

std::string unique_place_name(std::span<const Place> places, std::string_view wanted) {
    std::string name(wanted);
    // Each try is built from the wanted name, not from the last try: with "Camp" and "Camp 2"
    // taken, "Camp" becomes "Camp 3" and never "Camp 2 3". Names are compared exactly, so "camp"
    // does not block "Camp".
    for (std::uint64_t n = 2; std::ranges::find(places, name, &Place::name) != places.end(); ++n) {
        name = fmt::format("{} {}", wanted, n);
    }
    return name;
}

GpxWaypoint place_to_gpx_waypoint(const Place& place) {
    GpxWaypoint waypoint;
    waypoint.name = place.name;
    // A note of nothing but white space gives no description at all.
    const std::string_view note = trim_white_space(place.note);
    if (!note.empty()) {
        waypoint.desc = std::string(note);
    }
    // The waypoint carries Garmin's symbol name, not our key: "water" becomes "Drinking Water",
    // and an unknown key "Flag, Blue".
    waypoint.sym = std::string(garmin_symbol_for_place_kind(place.symbol));
    waypoint.lat = place.lat;
    waypoint.lon = place.lon;
    return waypoint;
}

}  // namespace tarnwick::core
