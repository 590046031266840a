/*
 * Sorts opened files into maps, GPX files and refusals, and puts the GPX content on the TO SEND
 * list. Maps are not read here: they go back to the caller as MapWork, while a GPX file is parsed,
 * turned into routes and stops, and given versions that do not clash. Refusals are collected over
 * the whole batch and told in one notice. The Route Planner's routes are checked again at the end,
 * since the new lines can change their result.
 */
#include "app/outbox/outbox_open.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/model/list_rules.hpp"
#include "app/model/selection.hpp"
#include "app/outbox/outbox.hpp"
#include "app/outbox/route_planner_routes.hpp"
#include "app/shell/log.hpp"
#include "core/img_check.hpp"
#include "core/map_bundle.hpp"
#include "core/map_file_names.hpp"
#include "core/store_file.hpp"
#include "core/text.hpp"
#include "core/track_stats.hpp"

namespace tarnwick::app {

namespace {

// A file that one opening refused, and the sentence saying why.
struct Refusal {
    // Kept apart from the text because just the first refusal is told in full; later ones may
    // appear in the notice by name.
    std::string file_name;
    std::string text;
};

// The reason is put in as it comes, so it should be a sentence of its own.
void refuse_file(std::vector<Refusal>& refusals, std::string_view file_name,
                 std::string_view reason) {
    refusals.push_back({std::string(file_name),
                        fmt::format("Could not read {}. {}", core::shown_name(file_name), reason)});
}

// One notice for all the files refused: the first one's reason, then the others by name, so that
// none is lost when several files are dropped at once.
void tell_refusals(AppModel& model, std::span<const Refusal> refusals) {
    // This test also guards the subspan and front calls below, which need at least one refusal.
    if (refusals.empty()) return;
    // The first is logged with the notice.
    for (const Refusal& refusal : refusals.subspan(1))
        log_error(refusal.text);
    // With six files refused, the first gives its reason, the next three are named and the last
    // two become a count, so the notice stays short.
    constexpr std::size_t most_named = 3;
    const std::span<const Refusal> others = refusals.subspan(1);
    std::vector<std::string> named;
    for (const Refusal& refusal : others.first(std::min(others.size(), most_named)))
        named.push_back(core::shown_name(refusal.file_name));
    if (others.size() > most_named) {
        named.push_back(core::format_count(others.size() - most_named, "more file", "more files"));
    }
    std::string text = refusals.front().text;
    // A system's error text may end without a full stop.
    if (!named.empty() && !text.ends_with('.')) text += '.';
    if (!named.empty()) {
        // Copied before pop_back destroys it. Taking the last name off leaves the rest to be
        // joined by commas before the "and"; with a single other file nothing is left, and the
        // shorter sentence is used.
        const std::string last = named.back();
        named.pop_back();
        text += named.empty() ? fmt::format(" {} could not be opened either.", last)
                              : fmt::format(" {} and {} could not be opened either.",
                                            fmt::join(named, ", "), last);
    }
    set_notice(model, text, true);
}

// The figures of each track of the file, read a second time for its times and heights.
std::expected<std::vector<core::TrackStats>, std::string> read_gpx_track_figures(
    const std::filesystem::path& path) {
    // Either failure, of reading or of parsing, comes back as text, which the caller logs.
    auto bytes = core::read_file_bytes(path);
    if (!bytes) return std::unexpected(bytes.error().code.message());
    auto tracks = core::read_gpx_tracks(*bytes);
    if (!tracks) return std::unexpected(core::display_gpx_error(tracks.error()));
    std::vector<core::TrackStats> figures;
    figures.reserve(tracks->size());
    for (core::RecordedTrack& track : *tracks) {
        figures.push_back(core::compute_track_stats(std::move(track.name), track.points));
    }
    return figures;
}

// By name and point count, else the first of that point count.
const core::TrackStats* find_track_figures(std::span<const core::TrackStats> figures,
                                           const core::GpxTrack& track) {
    // The point count has to match in any case; the name just decides between tracks of equal
    // length. If A and B both have 120 points, looking for B gives B, and looking for an unknown C
    // of 120 points gives A. No match in count gives null. The result points into figures, which
    // must outlive it.
    const std::uint64_t points = track.points.size();
    const core::TrackStats* same_count = nullptr;
    for (const core::TrackStats& entry : figures) {
        if (entry.point_count != points) continue;
        if (entry.name == track.name) return &entry;
        if (!same_count) same_count = &entry;
    }
    return same_count;
}

// Failing here does not refuse the file: its routes are added all the same. Figures are stored by
// route id, so the routes must have their numbers already.
void note_track_figures(AppModel& model, const std::filesystem::path& path,
                        std::string_view file_name, std::span<const OutboxRoute> routes) {
    auto figures = read_gpx_track_figures(path);
    if (!figures) {
        log_error(fmt::format(
            "could not work out the figures of the tracks in {}: {}; their rows show none",
            file_name, figures.error()));
        return;
    }
    for (const OutboxRoute& route : routes) {
        const auto* from_line = std::get_if<FromLine>(&route.made_from);
        // Ready-made routes have no recorded track to look up.
        if (!from_line) continue;
        if (const core::TrackStats* found = find_track_figures(*figures, from_line->track)) {
            model.outbox_route_sources.insert_or_assign(route.id, *found);
        }
    }
}

// The routes the file added, or none when it was refused.
std::optional<std::vector<OutboxRoute>> open_gpx_file(AppModel& model,
                                                      const std::filesystem::path& path,
                                                      const std::string& file_name,
                                                      std::vector<Refusal>& refusals) {
    // Nothing in the model changes until the file has been read and parsed, so an unreadable file
    // leaves the list as it was.
    auto bytes = core::read_file_bytes(path);
    if (!bytes) {
        refuse_file(refusals, file_name, bytes.error().code.message());
        return std::nullopt;
    }
    auto document = core::read_gpx_document(*bytes);
    if (!document) {
        refuse_file(refusals, file_name, core::display_gpx_error(document.error()));
        return std::nullopt;
    }
    // The stem is also the origin given to the new routes. The removal comes before they are built
    // and appended, so that it cannot touch them and names freed by it no longer count as taken.
    const std::string stem(core::file_stem_of(file_name));
    remove_named_outbox_items(model.outbox_routes, stem);
    remove_named_stop_sets(model.outbox_stop_sets, stem);

    std::vector<OutboxRoute> made;
    for (const core::GpxRoute& route : document->routes) {
        auto outbox_route =
            make_outbox_route_from_track(model, stem, FromRoute{route}, route.name, true, {});
        if (outbox_route) made.push_back(std::move(*outbox_route));
    }
    // Tracks are ticked just when the file has no routes. A file with one route and two tracks
    // gets the route ticked and both tracks unticked; with the two tracks alone, both are ticked.
    const bool tracks_ticked = document->routes.empty();
    for (const core::GpxTrack& track : document->tracks) {
        auto outbox_route = make_outbox_route_from_track(
            model, stem, FromLine{track, document->waypoints}, track.name, tracks_ticked, {});
        if (outbox_route) made.push_back(std::move(*outbox_route));
    }
    // Waypoints alone are enough: such a file adds a stop set and returns an empty list, which the
    // caller must tell apart from the nullopt of a refusal.
    if (made.empty() && document->waypoints.empty()) {
        refusals.push_back({file_name, fmt::format("{} has no tracks, routes or stops in it.",
                                                   core::shown_name(file_name))});
        return std::nullopt;
    }
    for (const OutboxRoute& route : made) {
        store_outbox_route_line(model, route);
    }
    note_track_figures(model, path, file_name, made);
    // Copied, not moved, because made is still walked below and then returned.
    for (const OutboxRoute& route : made) {
        model.outbox_routes.push_back(route);
    }
    // Runs after all the file's routes are on the list, since it finds a route by id there and
    // must see the others' names. The copies in made keep the earlier names, so the caller should
    // rely on their ids.
    for (const OutboxRoute& route : made) {
        version_clashing_outbox_route(model, route.id);
    }
    if (!document->waypoints.empty()) {
        const std::uint64_t id = take_next_item_id(model);
        // The waypoints can be moved now, as the track routes were built from copies of them.
        model.outbox_stop_sets.push_back({stem, std::move(document->waypoints), id, true});
    }
    return made;
}

// The opened routes may have stored new lines for the trips the GPS holds.
void check_route_planner_routes_again(AppModel& model) {
    // Counted once, as it is the same for all the routes checked in the loop.
    const std::size_t other_maps = read_maps_on_gps(model.gps_maps).others;
    for (RoutePlannerRoute& route : model.route_planner_routes) {
        // The strays and map sources are replaced only when the comparison reaches them; the
        // check adds to what the record holds, so it starts from none.
        RoutePlannerRoute fresh = route;
        fresh.stray_points.clear();
        fresh.map_sources.clear();
        // The check works on the copy, so route still holds the earlier strays and map sources for
        // the lines below to fall back on.
        fresh = check_route_planner_route(std::move(fresh), model, route.missing_maps, other_maps);
        // New strays are trusted when there is a check, no map is missing and the check found
        // something off the line. Otherwise the earlier strays are put back.
        const bool strays_checked =
            fresh.check && fresh.missing_maps.empty() && !fresh.check->off_line.empty();
        if (!strays_checked) fresh.stray_points = std::move(route.stray_points);
        if (fresh.map_sources.empty()) fresh.map_sources = std::move(route.map_sources);
        // Comes last, because it overwrites the record that the fallbacks above take from.
        route = std::move(fresh);
    }
}

}  // namespace

std::vector<MapWork> open_files_into_outbox(AppModel& model,
                                            std::span<const std::filesystem::path> paths) {
    std::vector<MapWork> map_work;
    std::optional<std::uint64_t> first_route;
    std::vector<Refusal> refusals;
    for (const std::filesystem::path& path : paths) {
        const std::string file_name = core::path_to_text(path);
        const std::string extension = core::unicode_lower_case(core::file_extension_of(file_name));
        // Decided by name before the extension is looked at, so a refused name ending in .img does
        // not end up as map work.
        switch (core::classify_map_file_name(file_name)) {
            case core::MapFileNameKind::GpsOwn:
                refusals.push_back({file_name, core::display_map_file_problem(
                                                   core::MapFileProblem::Locked{file_name})});
                continue;
            case core::MapFileNameKind::OtherFormat:
                refusals.push_back({file_name, core::display_map_file_problem(
                                                   core::MapFileProblem::PictureMap{file_name})});
                continue;
            case core::MapFileNameKind::GarminMap:
            case core::MapFileNameKind::Other:
                break;
        }
        // The extension was lower-cased, so "ALPS.IMG" counts as well. The false marks a plain
        // file, as against the bundle below.
        if (extension == "img" || extension == "zip") {
            map_work.push_back({path, false});
            continue;
        }
        if (core::is_garmin_map_bundle(path)) {
            map_work.push_back({path, true});
            continue;
        }
        // Whatever is left is tried as GPX, whatever its extension; a file of another kind is
        // refused by the parser.
        const auto made = open_gpx_file(model, path, file_name, refusals);
        // The first route of the first file that gave any is the one selected. Files with just
        // stops give an empty list and are passed over.
        if (made && !made->empty() && !first_route) first_route = made->front().id;
    }
    tell_refusals(model, refusals);
    write_log_line(fmt::format("opened {} files: {} routes and {} stop sets to send", paths.size(),
                               model.outbox_routes.size(), model.outbox_stop_sets.size()));
    // If no file gave a route, the selection and the tab stay as they are here.
    if (first_route) {
        select_only_item(model, ItemKey::outbox_route(*first_route));
        model.tab = Tab::ToSend;
    }
    // Placed after the loop so that the lines stored from the whole batch are seen in a single
    // pass.
    check_route_planner_routes_again(model);
    return map_work;
}

}  // namespace tarnwick::app
