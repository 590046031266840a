// Feeds the bytes to every whole-file reader of the stored records. What one of them reads must
// write, read back to the same record (times to the whole second, as they are written), and write
// again to the same text.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/history.hpp"
#include "core/places_file.hpp"
#include "core/planning_maps.hpp"
#include "core/trip.hpp"

namespace {

using tarnwick::core::UtcTime;

UtcTime whole_seconds(UtcTime time) {
    return std::chrono::floor<std::chrono::seconds>(time);
}

[[noreturn]] void fail_json_records(const char* what) {
    std::fprintf(stderr, "json_records: %s\n", what);
    std::abort();
}

void as_written(tarnwick::core::Trip& trip) {
    trip.changed = whole_seconds(trip.changed);
}

void as_written(std::vector<tarnwick::core::PlanningMap>&) {}

void as_written(tarnwick::core::File& file) {
    for (auto& place : file.places)
        place.created = whole_seconds(place.created);
}

void as_written(tarnwick::core::Index& index) {
    for (auto& entry : index.entries) {
        entry.start = whole_seconds(entry.start);
        entry.end = whole_seconds(entry.end);
        entry.kept = whole_seconds(entry.kept);
    }
}

template <typename Read, typename Write>
void round_trip(std::string_view text, Read read, Write write) {
    auto first = read(text);
    if (!first) return;
    const auto written = write(*first);
    // JSON holds no number that is not finite, so nothing read can refuse to be written.
    if (!written) fail_json_records("a record read could not be written");
    const auto second = read(*written);
    if (!second) fail_json_records("a record written could not be read back");
    as_written(*first);
    if (!(*second == *first)) fail_json_records("a record read back differs");
    const auto rewritten = write(*second);
    if (!rewritten || *rewritten != *written) fail_json_records("a record written twice differs");
}

std::expected<std::string, tarnwick::core::JsonError> write_maps(
    const std::vector<tarnwick::core::PlanningMap>& maps) {
    return tarnwick::core::planning_maps_to_json_text(maps);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace tarnwick::core;
    round_trip(text, trip_from_json_text, trip_to_json_text);
    round_trip(text, planning_maps_from_json_text, write_maps);
    round_trip(text, places_file_from_json_text, places_file_to_json_text);
    round_trip(text, history_index_from_json_text, history_index_to_json_text);
    return 0;
}
