// The first half of a send, under the model lock: every file the send writes is built in memory
// and named, the older files it replaces and the maps it copies are chosen, and the busy text is
// set. The job that writes the plan runs without the lock (send_job.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/gps_items.hpp"
#include "app/model/model.hpp"
#include "app/outbox/outbox.hpp"
#include "device/gps.hpp"

namespace tarnwick::app {

// One file written into the routes folder of the destination storage. Its bytes are kept as the
// writers give them: turning them into the device's buffers is the job's, outside the lock.
struct SendFile {
    std::string name;
    std::string content;
    bool operator==(const SendFile&) const = default;
};

// What the notice counts of a send: of the whole plan, or of what went before a failure.
struct SendCounts {
    std::uint64_t routes = 0;
    std::uint64_t tracks = 0;
    std::uint64_t stops = 0;
    std::uint64_t courses = 0;

    SendCounts& operator+=(const SendCounts& other);
    bool operator==(const SendCounts&) const = default;
};

// What goes to the GPS together and leaves the TO SEND list together: a ticked route's file with
// its track to follow, a watch's course, or the new stops of one stop set.
struct SendGroup {
    std::uint64_t item_id = 0;
    // The route's or the stop set's name.
    std::string name;
    // Its files are `file_count` of the plan's files from `first_file`.
    std::size_t first_file = 0;
    std::size_t file_count = 0;
    SendCounts counts;
    // Older sends of the route with their companion files, removed once its new files are on.
    std::vector<device::GpsFileEntry> replaced;
    bool operator==(const SendGroup&) const = default;
};

// Everything one send writes. Never changed once planned: the job and its apply step share it.
struct SendPlan {
    // Routes cut into two or more parts, with their number of parts.
    std::vector<std::pair<std::string, std::uint64_t>> split_routes;
    std::vector<SendFile> files;
    // Every file of `files` belongs to one group, in order.
    std::vector<SendGroup> groups;
    std::vector<OutboxMap> maps;
    std::vector<std::uint64_t> route_ids;
    std::vector<std::uint64_t> stop_set_ids;
    std::optional<std::string> destination;
    std::uint64_t route_count = 0;
    std::uint64_t stop_count = 0;
    std::uint64_t track_count = 0;
    std::uint64_t course_count = 0;

    // The counts of the whole plan, when it has files.
    SendCounts counts() const;
};

using WallTime = std::chrono::system_clock::time_point;

// The local time as "%m%d-%H%M%S", taken once per send so that all its files share it.
std::string send_stamp(WallTime when);

// "{cleaned name}{added} {stamp}.gpx"; the cleaned name with what is added (" track", " stops")
// is at most 80 grapheme clusters, and the whole name leaves room for the part file that is
// written first. A name that must be cut loses its own end, never what is added.
std::string stamped_gpx_name(std::string_view name, std::string_view stamp,
                             std::string_view added = {});

// The stamped name, numbered "{name}{added} 2", "{name}{added} 3", … while it is in `names_used`
// (lower case) or names a file read from the GPS (ignoring ASCII case); the chosen name joins
// `names_used`.
std::string make_send_file_name(const AppModel& model, std::string_view name,
                                std::string_view stamp, std::set<std::string>& names_used,
                                std::string_view added = {});

// The FIT course a watch is sent for a line: thinned to the points a watch takes, followed at a
// steady pace from `start`. None with fewer than two usable points.
struct FitCourse {
    device::FileBytes bytes;
    std::size_t points = 0;
};
std::optional<FitCourse> make_fit_course(const std::string& name,
                                         std::span<const core::Position> line, WallTime start);

// Whether the send of these routes replaces the item's file: an older send of this program of a
// route of that name, or of an older version of it.
bool is_replaced_by_ticked_route(const GpsFileItem& item, const AppModel& model,
                                 std::span<const OutboxRoute* const> ticked);

// Under the model lock. Sets the busy text "Sending" when it returns a plan; a refusal sets a
// notice (or nothing when no GPS is connected or a job runs) and leaves the outbox as it was.
std::optional<SendPlan> plan_send(AppModel& model, WallTime now = std::chrono::system_clock::now());

}  // namespace tarnwick::app
