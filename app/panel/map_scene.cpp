/*
 * Turns the model into the JSON scene the map draws, and into a 64-bit digest that moves when the
 * page should fetch that scene again. The scene starts from the caption of the chosen items: its
 * lines are measured into a frame, thinned if they hold too many points and written out, then
 * pins, handles and places follow. The digest hashes counts, texts and coordinates of the same
 * model. Nothing ties the two together, so what is added to the scene has to be counted in the
 * digest too. Only build_scene takes the model lock.
 */
#include "app/panel/map_scene.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/changes/change_session.hpp"
#include "app/model/app.hpp"
#include "app/panel/caption_legend.hpp"
#include "app/panel/change_sheets.hpp"
#include "app/panel/line_thinning.hpp"
#include "app/panel/view_records.hpp"
#include "app/planner/day_line_piece.hpp"
#include "app/planner/plan_view.hpp"
#include "core/point_edit.hpp"
#include "core/route_names.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace {

using core::JsonValue;

// An empty line gives an empty array, not null. The arguments of lon_lat_json go latitude first,
// although its name puts longitude first.
JsonValue lon_lat_line(std::span<const core::Position> points) {
    JsonValue::Array coords;
    coords.reserve(points.size());
    for (const core::Position& point : points)
        coords.push_back(lon_lat_json(point.lat, point.lon));
    return JsonValue(std::move(coords));
}

// The frame: the least and greatest longitude and latitude met, each passing over what is not a
// number.
struct Frame {
    // Starts inside out, so that the first finite value becomes both ends: after one point at
    // longitude 7, west and east are both 7. An axis that met no finite value keeps west > east or
    // south > north, which json() reads as empty.
    double west = INFINITY;
    double south = INFINITY;
    double east = -INFINITY;
    double north = -INFINITY;

    void add(double lat, double lon) {
        // An infinity is turned away as well as a NaN: it would stay an end for good, since no
        // later point pulls a frame in.
        if (std::isfinite(lon)) {
            west = std::min(west, lon);
            east = std::max(east, lon);
        }
        if (std::isfinite(lat)) {
            south = std::min(south, lat);
            north = std::max(north, lat);
        }
    }
    void add(std::span<const core::Position> points) {
        for (const core::Position& point : points)
            add(point.lat, point.lon);
    }
    JsonValue json() const {
        // Null only when both axes are empty. With one axis empty the array still goes out, its
        // infinite ends passed through finite_or_null because JSON has no number for them.
        if (west > east && south > north) return JsonValue();
        return JsonValue(JsonValue::Array{finite_or_null(west), finite_or_null(south),
                                          finite_or_null(east), finite_or_null(north)});
    }
};

// Widths as the page takes them: whole ones as integers.
enum class Width { thick, middle, plain, thin };

JsonValue width_json(Width width) {
    switch (width) {
        case Width::thick:
            return JsonValue(std::int64_t{4});
        case Width::middle:
            return JsonValue(3.5);
        case Width::plain:
            return JsonValue(std::int64_t{3});
        case Width::thin:
            break;
    }
    return JsonValue(2.5);
}

JsonValue line_json(std::span<const core::Position> points, std::string_view color,
                    std::string_view kind, Width width) {
    JsonValue line = JsonValue::object();
    line.set("color", color);
    line.set("coords", lon_lat_line(points));
    line.set("kind", kind);
    line.set("width", width_json(width));
    return line;
}

// A point the route numbered is named "{route} {number}" (core::numbered_point_name), also in
// each part of a route cut for the GPS. Its label sets the route's name between isolate marks, so
// that a name written right to left keeps its own figures apart from the pin's number.
std::string pin_label(const std::string& name, std::string_view route) {
    std::vector<std::string_view> routes{route};
    const std::optional<core::RoutePartName> part = core::parse_route_part_name(route);
    if (part) routes.emplace_back(part->base);
    for (const std::string_view whole : routes) {
        // With the route "Alps", the name "Alps 12" passes and gives the number 12. "Alpspitze 3"
        // fails for want of a space after the route. "Alps " fails on its size, a check the digits
        // need because all_of is true of an empty text. A name that fits no route is returned as
        // it is.
        if (whole.empty() || name.size() <= whole.size() + 1 || !name.starts_with(whole) ||
            name[whole.size()] != ' ')
            continue;
        const std::string_view number = std::string_view(name).substr(whole.size() + 1);
        if (std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; }))
            return fmt::format("{} {}", core::shown_name(whole), number);
    }
    return name;
}

// Only a via point is labelled; a shaping point gets an empty label even if it carries a name.
JsonValue pin_json(const core::GpxRoutePoint& point, std::string_view route) {
    const bool via = point.kind == core::RoutePointKind::Via;
    JsonValue pin = JsonValue::object();
    pin.set("color", via ? via_pin_color : described_line_color);
    pin.set("coord", lon_lat_json(point.lat, point.lon));
    pin.set("kind", via ? "via" : "shaping");
    pin.set("label", via ? pin_label(point.name, route) : std::string());
    return pin;
}

// A line of the caption as the scene draws it, and whether its points join the frame.
struct DrawnLine {
    // A view, not a copy: the caption has to outlive the list of lines made from it.
    std::span<const core::Position> points;
    std::string_view color;
    std::string_view kind;
    Width width;
    bool framed;
};

// The cases are tried in order. With a day chosen, the other lines come first, thin and unframed,
// and the day's own line last, so that of the lines only it joins the frame. Without a day, the
// caption's lines take palette colors by their index. With no such lines, the single line follows
// its reference, if there is one. The list holds at least one line in each case, though that line
// may have no points.
std::vector<DrawnLine> caption_drawn_lines(const ChosenCaption& caption) {
    std::vector<DrawnLine> drawn;
    if (caption.day) {
        for (const CaptionLine& other : caption.lines)
            drawn.push_back({other.points, other_day_color, "planned", Width::thin, false});
        drawn.push_back({caption.line, described_line_color, "planned", Width::thick, true});
    } else if (!caption.lines.empty()) {
        drawn.reserve(caption.lines.size());
        for (std::size_t i = 0; i < caption.lines.size(); ++i) {
            drawn.push_back(
                {caption.lines[i].points, palette_color(i), "planned", Width::plain, true});
        }
    } else {
        if (!caption.reference.empty()) {
            drawn.push_back(
                {caption.reference, reference_line_color, "reference", Width::plain, true});
        }
        drawn.push_back({caption.line, described_line_color, "planned", Width::middle, true});
    }
    return drawn;
}

// Lines and their frame; many long lines go thinned, and thousands of lines thinned further.
JsonValue caption_lines_json(const ChosenCaption& caption, Frame& frame) {
    const std::vector<DrawnLine> drawn = caption_drawn_lines(caption);
    std::vector<std::span<const core::Position>> framed;
    framed.reserve(drawn.size());
    // Unframed lines count here too, since they are sent as well; only the frame leaves them out.
    // The frame is measured from the whole points, so the bounds do not depend on what thinning
    // drops.
    std::size_t points = 0;
    for (const DrawnLine& line : drawn) {
        points += line.points.size();
        if (!line.framed) continue;
        frame.add(line.points);
        framed.push_back(line.points);
    }
    // The lists sent, thinned and budgeted keep the order of drawn, so that index i means the same
    // line in each; the last loop relies on it to pair points with colors.
    std::vector<std::span<const core::Position>> sent;
    sent.reserve(drawn.size());
    for (const DrawnLine& line : drawn)
        sent.push_back(line.points);
    // These two own the points that sent comes to look into, so they have to live until line_json
    // has copied the points out at the end.
    std::vector<std::vector<core::Position>> thinned;
    std::optional<std::vector<std::vector<core::Position>>> budgeted;
    // The budget is looked at only once there is a tolerance. Lines of 150 000 points in all go
    // whole, although that is over map_points_budget, because they are within
    // map_points_drawn_whole. Lines of 300 000 are thinned to the frame first, and thinned further
    // only if more than 50 000 points are left.
    if (const std::optional<double> tolerance = map_thinning_tolerance(points, framed)) {
        thinned.reserve(drawn.size());
        for (std::span<const core::Position>& line : sent) {
            thinned.push_back(thin_line(line, *tolerance));
            // The loop variable is a reference into sent, so this turns the view to the thinned
            // points. The views in framed still show the caption's whole points, and the second
            // thinning takes its frame from those.
            line = thinned.back();
        }
        budgeted = thin_to_point_budget(sent, framed);
    }
    if (budgeted) {
        for (std::size_t i = 0; i < sent.size(); ++i)
            sent[i] = (*budgeted)[i];
    }
    JsonValue::Array lines;
    lines.reserve(drawn.size());
    for (std::size_t i = 0; i < drawn.size(); ++i)
        lines.push_back(line_json(sent[i], drawn[i].color, drawn[i].kind, drawn[i].width));
    return JsonValue(std::move(lines));
}

// The Plan tab decides first, then a point edit, then a change. The prefixes keep an edit and a
// change of the same track apart, "points:t-1" against "change:t-1". A change without originals
// gives "change:" alone.
JsonValue fit_json(const AppModel& model) {
    if (model.tab == Tab::Plan) return JsonValue(model.planner.fit_number);
    if (model.point_edit) return JsonValue("points:" + model.point_edit->original.id);
    if (model.change) {
        const auto& originals = model.change->originals;
        return JsonValue("change:" + (originals.empty() ? std::string() : originals.front().id));
    }
    return JsonValue();
}

// An open_trip id that matches none of the trips counts as no open trip.
bool names_an_open_trip(const AppModel& model) {
    const auto& open = model.planner.open_trip;
    return open && std::ranges::any_of(model.planner.trips,
                                       [&](const core::Trip& trip) { return trip.id == *open; });
}

JsonValue place_json(const core::Place& place) {
    JsonValue entry = JsonValue::object();
    entry.set("coord", lon_lat_json(place.lat, place.lon));
    entry.set("id", place.id);
    entry.set("name", place.name);
    entry.set("symbol", place.symbol);
    return entry;
}

// ---- the bytes of the version ----

class VersionBytes {
  public:
    // Shifting puts the low byte first whatever the machine's own byte order: 258 goes in as 2, 1
    // and six zeros.
    void count(std::uint64_t number) {
        for (int i = 0; i < 8; ++i)
            bytes_.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
    }
    // The bit pattern goes in, so the smallest move of a coordinate counts. The equal values 0.0
    // and -0.0 give different bytes.
    void real(double number) { count(std::bit_cast<std::uint64_t>(number)); }
    // The byte 0xff does not occur in UTF-8, so it marks where a text ends: "ab" then "c" gives
    // other bytes than "a" then "bc".
    void text(std::string_view text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        bytes_.push_back(0xff);
    }
    void flag(bool set) { bytes_.push_back(set ? 1 : 0); }
    std::uint64_t digest() const { return detail::sip_hash(bytes_, 1, 3, 0, 0); }

  private:
    std::vector<std::uint8_t> bytes_;
};

std::string_view list_variant(ItemList list) {
    switch (list) {
        case ItemList::OutboxRoutes:
            return "Stage";
        case ItemList::RoutePlannerRoutes:
            return "Planner";
        case ItemList::TripLogs:
            return "Log";
        case ItemList::GpsFiles:
            return "Item";
        case ItemList::HistoryTracks:
            break;
    }
    return "History";
}

// `Stage(12)`, `History("t-1")`; quotes and backslashes inside are escaped so that no two keys
// share a text.
std::string key_text(const ItemKey& key) {
    // An outbox route is told by its number, an item of another list by its text. The word in
    // front keeps equal texts from two lists apart.
    std::string text(list_variant(key.list));
    text += '(';
    if (key.list == ItemList::OutboxRoutes) {
        text += std::to_string(key.number);
    } else {
        text += '"';
        for (const char c : key.text) {
            if (c == '"' || c == '\\') text += '\\';
            text += c;
        }
        text += '"';
    }
    text += ')';
    return text;
}

std::uint64_t rotate(std::uint64_t x, int b) {
    return std::rotl(x, b);
}

}  // namespace

JsonValue build_map_scene(const AppModel& model, const ChangeClock& clock) {
    return build_map_scene(
        model, build_chosen_items_caption(model, clock, CaptionPoints::thinned_for_map), clock);
}

// The frame grows in order: lines, then pins, and at the end the places may replace it, so bounds
// is set last. Each key is set whatever the state, with null or an empty array where there is
// nothing to draw.
JsonValue build_map_scene(const AppModel& model, const std::optional<ChosenCaption>& caption,
                          const ChangeClock& clock) {
    JsonValue scene = JsonValue::object();
    Frame frame;
    JsonValue::Array pins;
    if (caption) {
        scene.set("lines", caption_lines_json(*caption, frame));
        // The caption's title serves as the route's name when the label is made. Via and shaping
        // points both widen the frame.
        for (const core::GpxRoutePoint& point : caption->pins) {
            pins.push_back(pin_json(point, caption->title));
            frame.add(point.lat, point.lon);
        }
    } else {
        scene.set("lines", JsonValue::array());
    }
    scene.set("pins", JsonValue(std::move(pins)));
    scene.set("fit", fit_json(model));
    scene.set("tags", model.change ? build_change_handle_tags(
                                         preview_track_change(*model.change, clock).tags)
                                   : JsonValue());
    scene.set("edit", build_point_editor_map_layer(model, clock));
    // Pieces of the day can be dragged only on the Plan tab, and not while a point edit or a
    // change is open.
    if (model.tab == Tab::Plan && !model.point_edit && !model.change) {
        scene.set("drag", drag_leg_json(collect_selected_day_line_pieces(model)));
    } else {
        scene.set("drag", JsonValue());
    }

    const PlacesPanel& places = model.places;
    JsonValue::Array place_list;
    place_list.reserve(places.places.size());
    for (const core::Place& place : places.places)
        place_list.push_back(place_json(place));
    scene.set("places", JsonValue(std::move(place_list)));
    scene.set("placesOpen", places.open_place ? JsonValue(*places.open_place) : JsonValue());
    const bool editable = model.tab == Tab::Plan && places.shown && !names_an_open_trip(model);
    scene.set("placesEditable", editable);
    if (editable && !places.places.empty()) {
        // Starts the frame over: while the places can be edited, bounds covers them alone and not
        // the caption's lines and pins. With no places saved, the caption's frame stays.
        frame = Frame{};
        for (const core::Place& place : places.places)
            frame.add(place.lat, place.lon);
    }
    scene.set("bounds", frame.json());
    return scene;
}

JsonValue build_scene(App& app) {
    // Held until the scene is built, since the build reads the model throughout.
    ModelLock lock(app.model_lock);
    return build_map_scene(app.model);
}

// The digest reads how many points a line has but none of their coordinates, so the caption is
// asked for with its points left out, where build_map_scene asks for them thinned.
std::uint64_t scene_version(const AppModel& model, const ChangeClock& clock) {
    return scene_version(model, build_chosen_items_caption(model, clock, CaptionPoints::left_out));
}

std::uint64_t scene_version(const AppModel& model, const std::optional<ChosenCaption>& caption) {
    VersionBytes bytes;
    std::vector<std::string> keys;
    keys.reserve(model.selection.size());
    for (const ItemKey& key : model.selection)
        keys.push_back(key_text(key));
    // Sorted, so that the same items chosen in another order give the same version.
    std::ranges::sort(keys);
    bytes.count(keys.size());
    for (const std::string& key : keys)
        bytes.text(key);

    bytes.count(model.outbox_routes.size());
    bytes.count(model.route_planner_routes.size());
    bytes.count(model.gps_files.size());
    bytes.count(model.trip_logs.size());

    if (caption) {
        bytes.text(caption->title);
        bytes.count(caption->line.size());
        bytes.count(caption->pins.size());
        bytes.count(caption->reference.size());
        bytes.count(caption->lines.size());
        for (const core::GpxRoutePoint& pin : caption->pins) {
            bytes.text(pin.name);
            bytes.real(pin.lat);
            bytes.real(pin.lon);
        }
        bytes.text(caption->text);
    }

    if (model.change) {
        bytes.count(model.change->start);
        bytes.count(model.change->end);
        bytes.count(model.change->cut);
    }

    bytes.count(model.places.places.size());
    for (const core::Place& place : model.places.places) {
        bytes.real(place.lat);
        bytes.real(place.lon);
        bytes.text(place.name);
        bytes.text(place.symbol);
    }
    bytes.flag(model.places.shown);
    if (model.places.open_place) {
        // The 1 or 0 in front tells an open place from none.
        bytes.count(1);
        bytes.text(*model.places.open_place);
    } else {
        bytes.count(0);
    }

    if (model.point_edit) {
        const core::PointEditor& editor = model.point_edit->editor;
        bytes.count(editor.edit_points.size());
        bytes.count(editor.undo_steps.size());
        // Marked in the same way, so that a chosen pair of 0 and 0 differs from no choice.
        if (const auto& chosen = model.point_edit->chosen) {
            bytes.count(1);
            bytes.count(chosen->first);
            bytes.count(chosen->second);
        } else {
            bytes.count(0);
        }
        bytes.flag(!editor.redo_steps.empty());
    }

    // The tab counts by itself because fit, drag and placesEditable all depend on it. The fit
    // number is the scene's fit on the Plan tab.
    bytes.count(static_cast<std::uint64_t>(model.tab));
    bytes.count(model.planner.fit_number);
    return bytes.digest();
}

namespace detail {

// Mixes the bytes into four words of state, 8 bytes at a time with c rounds each, then a last word
// with the length, then d rounds, and folds the state into one number.
std::uint64_t sip_hash(std::span<const std::uint8_t> bytes, int c, int d, std::uint64_t k0,
                       std::uint64_t k1) {
    std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
    const auto round = [&] {
        v0 += v1;
        v1 = rotate(v1, 13);
        v1 ^= v0;
        v0 = rotate(v0, 32);
        v2 += v3;
        v3 = rotate(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotate(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotate(v1, 17);
        v1 ^= v2;
        v2 = rotate(v2, 32);
    };
    const auto word_at = [&](std::size_t at, std::size_t length) {
        std::uint64_t word = 0;
        // Widened before the shift: a byte would otherwise be promoted to int, too narrow for
        // shifts up to 56.
        for (std::size_t i = 0; i < length; ++i)
            word |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
        return word;
    };
    // For 19 bytes this is 16: two full words go through the loop and the 3 bytes left over join
    // the last word.
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) {
        const std::uint64_t m = word_at(at, 8);
        v3 ^= m;
        for (int i = 0; i < c; ++i)
            round();
        // Each word enters v3 before its rounds and v0 after them; SipHash fixes this order, and
        // another would give other digests.
        v0 ^= m;
    }
    // The top byte holds the length modulo 256, and the 7 bytes at most left over fit below it.
    // Inputs that differ only by a zero byte at the end thus differ here. This word is mixed in
    // even when nothing is left over.
    const std::uint64_t last = (static_cast<std::uint64_t>(bytes.size() & 0xff) << 56) |
                               word_at(whole, bytes.size() - whole);
    v3 ^= last;
    for (int i = 0; i < c; ++i)
        round();
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < d; ++i)
        round();
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace detail

}  // namespace tarnwick::app
