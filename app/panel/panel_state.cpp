/*
 * Builds the JSON object the page shows the panel from. Tab counts, settings, the news of a
 * version and the notice are made here; the other sections come from their own builders.
 * build_panel_state reads the history context and the caption once and hands them on, so that the
 * parts using them agree. The map's scene is not included, only its version. In the parts made
 * here, null stands for nothing to show. No lock is taken, so the caller has to keep the model
 * from changing until the object is built.
 */
#include "app/panel/panel_state.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/panel/caption_legend.hpp"
#include "app/panel/change_sheets.hpp"
#include "app/panel/connection_line.hpp"
#include "app/panel/figure_texts.hpp"
#include "app/panel/footer.hpp"
#include "app/panel/gps_page.hpp"
#include "app/panel/gpx_save_sheet.hpp"
#include "app/panel/history_page.hpp"
#include "app/panel/history_rows.hpp"
#include "app/panel/map_scene.hpp"
#include "app/panel/places_view.hpp"
#include "app/panel/to_send_page.hpp"
#include "app/planner/plan_view.hpp"
#include "app/shell/build_info.hpp"
#include "app/shell/settings.hpp"
#include "app/views/graph_band.hpp"
#include "core/log.hpp"
#include "core/trip_plan.hpp"

namespace tarnwick::app {

namespace {

using core::JsonValue;

// Counts travel as text, which leaves null free to mean no count at all; a zero is the text "0".
JsonValue count_text(std::size_t count) {
    return JsonValue(fmt::format("{}", count));
}

std::string_view tab_word(Tab tab) {
    switch (tab) {
        case Tab::Plan:
            return "plan";
        case Tab::OnTheGps:
            return "onGPS";
        case Tab::History:
            return "history";
        case Tab::ToSend:
            break;
    }
    // Reached by ToSend, which breaks out of the switch, and by a value the switch does not name.
    return "toSend";
}

// An empty text is blank too, since all_of is true over nothing. Only the ASCII spaces listed here
// count; a no-break space does not.
bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

JsonValue notice_view(const AppModel& model) {
    if (!model.notice) return JsonValue();
    JsonValue notice = JsonValue::object();
    notice.set("text", model.notice->text);
    notice.set("isError", model.notice->is_error);
    notice.set("copyPath",
               model.notice->copy_path ? JsonValue(*model.notice->copy_path) : JsonValue());
    return notice;
}

}  // namespace

// Null and "0" differ. With an empty outbox toSend is null, but with three routes and none ticked
// it is "0", and with one ticked "1". In the same way onGPS is null without a connection and "0"
// when a connected GPS holds nothing. The history count has no "0": an empty history gives null.
JsonValue build_tab_counts(const AppModel& model) {
    JsonValue tabs = JsonValue::object();
    if (model.outbox_routes.empty()) {
        tabs.set("toSend", JsonValue());
    } else {
        tabs.set("toSend",
                 count_text(std::ranges::count_if(model.outbox_routes,
                                                  [](const OutboxRoute& r) { return r.ticked; })));
    }
    JsonValue plan;
    if (model.planner.open_trip) {
        const auto trip = std::ranges::find(model.planner.trips, *model.planner.open_trip,
                                            [](const core::Trip& t) { return t.id; });
        // An open id that matches no trip leaves the count null, just as no open trip does.
        if (trip != model.planner.trips.end())
            plan = count_text(core::plan_trip_days(*trip).size());
    }
    tabs.set("plan", std::move(plan));
    if (std::holds_alternative<link::Connected>(model.link)) {
        tabs.set("onGPS", count_text(model.route_planner_routes.size() + model.gps_files.size() +
                                     model.trip_logs.size() + model.gps_maps.size()));
    } else {
        tabs.set("onGPS", JsonValue());
    }
    const std::size_t tracks = model.history.index.entries.size();
    tabs.set("history", tracks == 0 ? JsonValue() : count_text(tracks));
    return tabs;
}

// A missing folder is reported before the tracks are looked at, so its message shows even if the
// index still lists some.
std::string history_folder_contents(const AppModel& model) {
    if (model.history_folder_missing)
        return "Not there now: plug in its disk, or choose another folder.";
    const auto& entries = model.history.index.entries;
    if (entries.empty()) return "No tracks yet";
    // The sizes kept with the history: a push asks the disk nothing.
    std::uint64_t total = 0;
    for (const core::HistoryEntry& entry : entries) {
        // A track without a kept size is counted but adds no bytes: with two tracks and only one
        // size known, 1 000 bytes, the text says 2 tracks and gives the size of 1 000 bytes.
        if (const auto size = model.history.file_bytes.find(entry.file);
            size != model.history.file_bytes.end()) {
            total += size->second;
        }
    }
    return fmt::format(
        "{} · {}",
        entries.size() == 1 ? std::string("1 track") : fmt::format("{} tracks", entries.size()),
        decimal_size_text(total));
}

JsonValue build_settings_view(const AppModel& model) {
    JsonValue settings = JsonValue::object();
    settings.set("folder", model.history.folder.string());
    const auto chosen = read_setting_text(model.settings, setting::history_folder.name);
    // True when no folder is set, or when the setting holds nothing but spaces; a blank setting is
    // treated as an absent one.
    settings.set("own", !chosen || is_blank(*chosen));
    settings.set("missing", model.history_folder_missing);
    settings.set("contents", history_folder_contents(model));
    settings.set("problem",
                 model.settings_problem ? JsonValue(*model.settings_problem) : JsonValue());
    // Compares the whole text, so the code that sets busy has to use exactly these words or moving
    // stays false.
    settings.set("moving", model.busy == "Moving the history");
    return settings;
}

JsonValue build_whats_new(const AppModel& model) {
    if (!model.whats_new) return JsonValue();
    JsonValue sheet = JsonValue::object();
    const std::string_view version = running_version();
    // The earlier version is named only when it is known; otherwise the sentence gives the running
    // version alone.
    sheet.set("intro", model.whats_new->earlier_version
                           ? fmt::format("Updated from {} to {}. This is what changed.",
                                         *model.whats_new->earlier_version, version)
                           : fmt::format("You have version {}.", version));
    JsonValue::Array notes;
    for (const WhatsNewSection& section : model.whats_new->notes) {
        JsonValue entry = JsonValue::object();
        entry.set("version", section.version);
        JsonValue::Array items(section.items.begin(), section.items.end());
        entry.set("items", std::move(items));
        notes.push_back(std::move(entry));
    }
    sheet.set("notes", std::move(notes));
    return sheet;
}

JsonValue build_panel_state(const AppModel& model) {
    JsonValue state = JsonValue::object();
    // JSON has no NaN or infinity, so the width goes through finite_or_null.
    state.set("panelWidth", finite_or_null(model.panel_width));
    // The table setting widens the panel only on the History tab; on another tab this is false
    // whatever the setting says.
    state.set("panelWide",
              model.tab == Tab::History &&
                  read_setting_text(model.settings, setting::history_view.name) == "table");
    state.set("version", running_version());
    // One caption for the card and the scene's version, so that both describe the same thing.
    const HistoryRowContext history = read_history_row_context(model);
    // The history context has to be read first, because the caption is built from it; the History
    // page and the footer use the same one. The pointer keeps the caption alive until its preview
    // is taken further down.
    const std::shared_ptr<const StateCaption> caption = build_state_caption(model, history);
    // Only this number goes with each state, so a state stays small however many points the map
    // holds.
    state.set("sceneVersion", scene_version(model, caption->caption));
    state.set("tab", tab_word(model.tab));
    state.set("tabs", build_tab_counts(model));
    state.set("connection", build_connection_line(model));
    state.set("fileModeHelp", build_file_mode_help(model));
    state.set("toSend", build_to_send_page(model));
    state.set("onGPS", build_on_gps_page(model));
    state.set("history", build_history_page(history));
    state.set("plan", build_planner_panel_view(model));
    state.set("settings", build_settings_view(model));
    state.set("whatsNew", build_whats_new(model));
    state.set("footer", build_footer(model, history));
    state.set("gpxSave", build_gpx_save_sheet(model));
    state.set("graph", build_graph_view(model));
    state.set("change", build_change_sheet_view(model));
    state.set("points", build_point_editor_sheet_view(model));
    state.set("places", build_places_view(model));
    state.set("preview", caption->preview);
    state.set("notice", notice_view(model));
    return state;
}

}  // namespace tarnwick::app
