/*
 * Turns the state of the GPS link into the line the panel shows, and into the file mode help for a
 * Garmin that was not identified. The link is a variant: look_of picks the look for its current
 * state, then build_connection_line lays a running job over the title and mood. trailing_of reads
 * the link and the job separately, to choose a hint, a button or the free space. The model is read
 * and not changed.
 */
#include "app/panel/connection_line.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/panel/figure_texts.hpp"
#include "app/sync/gps_sync.hpp"
#include "core/track_texts.hpp"

namespace tarnwick::app {

namespace {

using core::JsonValue;

// mood, dot and label are views, so they must point at text that outlives the look, as string
// literals do. The title owns its text because some titles are formatted from a name.
struct LineLook {
    bool plugged = false;
    std::string_view mood;
    std::string_view dot;
    std::string_view label;
    std::string title;
    // Looking, not connected and ejected keep their mood while a job runs.
    bool busy_keeps_mood = false;
};

// {title, command}: the connection line's buttons carry no arguments.
JsonValue bare_button(std::string_view title, std::string_view command) {
    JsonValue button = JsonValue::object();
    button.set("title", title);
    button.set("command", command);
    return button;
}

// A part that is not given gets no key at all, rather than a null.
JsonValue trailing(std::optional<std::string> text, std::optional<JsonValue> button) {
    JsonValue object = JsonValue::object();
    if (text) object.set("text", std::move(*text));
    if (button) object.set("button", std::move(*button));
    return object;
}

JsonValue try_again() {
    return trailing(std::nullopt, bare_button("TRY AGAIN", "refresh_gps"));
}

// The card wording needs a chosen destination that is found in the list and is not the default
// storage. With no choice, or an id that is not listed, the plain wording stays: 12 500 000 000
// bytes read "12.50 GB free on the card" or "12.50 GB free".
std::string free_space_text(const AppModel& model, std::uint64_t free_bytes) {
    const std::string size = decimal_size_text(free_bytes);
    // The primary storage is the GPS's internal memory; only another one is a card.
    if (model.destination) {
        for (const StorageSummary& storage : model.storages) {
            if (storage.id == *model.destination && !storage.is_default)
                return fmt::format("{} free on the card", size);
        }
    }
    return fmt::format("{} free", size);
}

LineLook look_of(const GpsLink& link) {
    // One overload for each link state: std::visit does not compile while a state has none, so a
    // new state must be given a look here.
    struct Visitor {
        LineLook operator()(const link::Looking&) const {
            return {false, "off", "none", "GPS not connected", "LOOKING FOR THE GPS…", true};
        }
        LineLook operator()(const link::NotConnected&) const {
            return {false, "off", "none", "GPS not connected", "GPS NOT CONNECTED", true};
        }
        LineLook operator()(const link::InUse& in_use) const {
            return {true, "locked", "amber", "GPS in use by another app",
                    fmt::format("LOCKED BY {}", core::unicode_upper_case(in_use.program))};
        }
        LineLook operator()(const link::Reading&) const {
            return {true, "busy", "green", "Talking to the GPS", "READING THE GPS…"};
        }
        LineLook operator()(const link::Connected& connected) const {
            return {true, "live", "green", "GPS connected",
                    fmt::format("{} CONNECTED",
                                core::shown_name(core::unicode_upper_case(connected.name)))};
        }
        LineLook operator()(const link::NotResponding&) const {
            return {true, "trouble", "signal", "GPS connected but not responding",
                    "GPS NOT RESPONDING"};
        }
        LineLook operator()(const link::Ejected&) const {
            return {false, "off", "none", "GPS ejected, safe to unplug", "SAFE TO UNPLUG THE GPS",
                    true};
        }
        LineLook operator()(const link::NotIdentified&) const {
            return {true, "trouble", "amber", "A Garmin is plugged in but not identified",
                    "GARMIN NOT IDENTIFIED"};
        }
    };
    return std::visit(Visitor{}, link);
}

JsonValue trailing_of(const AppModel& model) {
    // A running job withholds EJECT alone; the hints, TRY AGAIN and the free space do not depend
    // on it.
    const bool busy = model.busy.has_value();
    if (std::holds_alternative<link::NotConnected>(model.link))
        return trailing("plug in the USB cable", std::nullopt);
    if (std::holds_alternative<link::Ejected>(model.link))
        return trailing("unplug the USB cable", std::nullopt);
    if (std::holds_alternative<link::NotResponding>(model.link) ||
        std::holds_alternative<link::NotIdentified>(model.link)) {
        return try_again();
    }
    if (const auto* connected = std::get_if<link::Connected>(&model.link)) {
        // A read that found no storage to send to gives no free figure to show.
        std::optional<std::string> text;
        if (connected->free_bytes) text = free_space_text(model, *connected->free_bytes);
        std::optional<JsonValue> eject;
        if (model.is_drive && !busy) eject = bare_button("EJECT", "eject");
        // With no free figure and no EJECT, for instance during a job, the result is null and not
        // an empty object.
        if (!text && !eject) return JsonValue();
        return trailing(std::move(text), std::move(eject));
    }
    // Looking, in use and reading end here.
    return JsonValue();
}

}  // namespace

JsonValue build_connection_line(const AppModel& model) {
    LineLook look = look_of(model.link);
    // A job takes over the title in every state, while dot and label go on telling the link. A
    // connected GPS keeps its green dot as its mood changes from live to busy.
    if (model.busy) {
        look.title = fmt::format("{}…", core::unicode_upper_case(*model.busy));
        if (!look.busy_keeps_mood) look.mood = "busy";
    }
    JsonValue line = JsonValue::object();
    line.set("plugged", look.plugged);
    line.set("mood", look.mood);
    line.set("dot", look.dot);
    line.set("label", look.label);
    line.set("title", std::move(look.title));
    line.set("trailing", trailing_of(model));
    // The device class alone is not enough: without a connected link the flag is false, also while
    // a watch is being read.
    line.set("watch", std::holds_alternative<link::Connected>(model.link) &&
                          model.device_class == DeviceClass::Watch);
    return line;
}

JsonValue build_file_mode_help(const AppModel& model) {
    const auto* not_identified = std::get_if<link::NotIdentified>(&model.link);
    if (!not_identified) return JsonValue();
    JsonValue help = JsonValue::object();
    help.set("title", "PUT THE WATCH IN FILE MODE");
    // The first line alone depends on the device, through its USB id; the others are fixed.
    help.set(
        "lines",
        JsonValue::Array{
            fmt::format("A Garmin is plugged in ({}), but it is not offering its files, so "
                        "Tarnwick cannot open it.",
                        describe_usb_id(not_identified->instance_id)),
            "A watch has to be in file mode. Its screen then shows the charging ring with a ▲ at "
            "the bottom, as in the picture. That is the right screen: leave it there. It looks "
            "like charging, but pressing a button on it takes the watch out of file mode, and then "
            "it only charges.",
            "To get back to it: unplug the watch, wake it so the watch face shows, press the clip "
            "firmly onto it, and plug it in again."});
    return help;
}

}  // namespace tarnwick::app
