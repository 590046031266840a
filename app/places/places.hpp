// The model's side of the saved places: every operation of the page's `places_do`, each change to
// the places saved at once to places.json.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/model.hpp"
#include "core/date_time.hpp"

namespace tarnwick::app {

struct App;

// The arguments of `places_do`; a null `id` or `text` arrives as an empty text.
struct PlacesRequest {
    std::string what;
    std::string id;
    std::string text;
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<std::int64_t> category;
};

// The kind a category of the Garmin map's places becomes; "flag" for any other or none.
std::string_view place_kind_for_category(std::optional<std::int64_t> category);

// Every place to places.json; a failure is an error notice, the change holds in memory.
void save_places(AppModel& model);

void make_place_at(AppModel& model, double lat, double lon, core::UtcTime now);
// The open place closes; any other id (or none) is opened as given.
void open_place(AppModel& model, std::optional<std::string_view> id);
void set_place_note(AppModel& model, std::string_view id, std::string_view text);
void move_place(AppModel& model, std::string_view id, double lat, double lon);
void tick_place(AppModel& model, std::string_view id);
// A name that is blank once trimmed changes nothing.
void rename_place(AppModel& model, std::string_view id, std::string_view text);
void set_place_symbol(AppModel& model, std::string_view id, std::string_view symbol);
void delete_place(AppModel& model, std::string_view id);
// The place the last delete removed, with its id, at the end of the list.
void put_place_back(AppModel& model);
void tick_all_places(AppModel& model);
// The ticked places as the one stop set "My places" on TO SEND.
void put_places_on_send_list(AppModel& model);
// Nothing when a place of that exact name lies within 50 m.
void save_found_map_place(AppModel& model, std::string_view name, double lat, double lon,
                          std::optional<std::int64_t> category, core::UtcTime now);
// A stop of the latest changed trip, which opens; nothing without a trip.
void add_place_to_trip(AppModel& model, std::string_view id);

// Under the model lock: one request dispatched on `what`.
void apply_places_request(AppModel& model, const PlacesRequest& request, core::UtcTime now);

// The command body: the request under the model lock, then the notice timer, the state push and
// routing for a trip that gained a stop.
void places_do(const std::shared_ptr<App>& app, const PlacesRequest& request);

}  // namespace tarnwick::app
