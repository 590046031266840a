/*
 * Changes which map the planner plans on and what happens to that map's file. A change goes to the
 * stored list through planning_maps_store first; reread_planning_maps then brings the model in
 * line, and write_plan_map_setting records the choice. Taking a map may leave a KeepMapQuestion in
 * the model, which is settled by noting that the map stays, by moving it in a job, or by closing
 * the question without a note. The move and the removal also deal with the routing map cache,
 * which can hold the map open. The last functions build the map menu from the same state.
 */
#include "app/planner/planner_map_actions.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "app/model/change_model.hpp"
#include "app/model/list_rules.hpp"
#include "app/planner/map_jobs.hpp"
#include "app/planner/planner.hpp"
#include "app/planner/routing_jobs.hpp"
#include "app/shell/log.hpp"
#include "core/planning_maps_store.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace fs = std::filesystem;

namespace {

// Straight legs were drawn for want of a map: the next routing job routes them on this one.
void drop_straight_legs(AppModel& model) {
    for (core::Trip& trip : model.planner.trips) {
        // A leg without a driving time is a straight one. Legs that have a time stay, even though
        // another map gave them, and the trips that are not open are treated alike.
        std::erase_if(trip.legs, [](const core::TripLeg& leg) { return !leg.seconds; });
    }
}

void note_map_to_plan_on(AppModel& model, const core::PlanningMap& map, const fs::path& path) {
    write_plan_map_setting(model, map.id);
    write_log_line(
        fmt::format("planning: {} at {} is the map to plan on", map.name, path.string()));
}

// Looked up by path, not by id. None means that no kind has been recorded for the map yet, which
// the menu must be able to tell from an ordinary map.
std::optional<PlanningMapVerdict> verdict_of(const AppModel& model, const core::PlanningMap& map) {
    const auto found = model.planner.map_status.find(map.path);
    if (found == model.planner.map_status.end()) return std::nullopt;
    switch (found->second) {
        case roads::MapKind::NtFormat:
            return PlanningMapVerdict::NtFormat;
        case roads::MapKind::Locked:
            return PlanningMapVerdict::Locked;
        case roads::MapKind::Ordinary:
            break;
    }
    return PlanningMapVerdict::Ordinary;
}

}  // namespace

void take_map_for_planning(AppModel& model, const fs::path& path) {
    // The stored list comes first: if the map is refused, the setting, the legs, the question and
    // the tab all stay as they were.
    auto taken = core::add_planning_map_from_path(planning_maps_store(model), path);
    if (!taken) {
        const std::string name = core::file_name_of_path(path);
        log_error(fmt::format("planning: {} was not taken as a map: {}", name, taken.error()));
        set_notice(model,
                   fmt::format("{}: the map cannot be used for planning: {}", name, taken.error()),
                   true);
        return;
    }
    // Brings the new map into the model's list, where find_plan_map has to find it once the
    // setting names it.
    reread_planning_maps(model);
    classify_planning_map(model, *taken);
    note_map_to_plan_on(model, *taken, path);
    // A map whose question was answered before raises none, and a question still open about
    // another map is then left standing.
    if (!taken->keep_answered) model.planner.keep_question = KeepMapQuestion{*taken};
    drop_straight_legs(model);
    model.tab = Tab::Plan;
}

void take_chosen_planning_map(App& app, const fs::path& path) {
    change_model(app, [&](AppModel& model) { take_map_for_planning(model, path); });
}

void use_known_planning_map(AppModel& model, std::string_view id) {
    const core::PlanningMap* map = find_planning_map(model, id);
    if (!map || !planning_map_is_usable(model, *map)) return;
    // Copied, so that nothing below depends on a pointer into the model's list while the setting
    // is written.
    const core::PlanningMap chosen = *map;
    note_map_to_plan_on(model, chosen, core::planning_map_path(chosen));
    drop_straight_legs(model);
}

void plan_on_installed_map(AppModel& model, const fs::path& path) {
    take_map_for_planning(model, path);
    const auto& question = model.planner.keep_question;
    // The open question may be about an earlier map, for instance when this one was refused, and
    // must not be answered for it. The paths are compared as written, so one stored in another
    // spelling leaves the question to the user.
    if (question && core::planning_map_path(question->map).compare(path) == 0) {
        keep_planning_map_in_place(model);
    }
}

void ask_keep_question(AppModel& model) {
    const core::PlanningMap* map = find_plan_map(model);
    // With no known map to plan on, a question still open is cleared.
    model.planner.keep_question =
        map ? std::optional(KeepMapQuestion{*map}) : std::optional<KeepMapQuestion>();
}

void keep_planning_map_in_place(AppModel& model) {
    // Taken out before the note is written, so the question closes even if writing fails; the
    // failure is only logged, and the list is read again either way.
    std::optional<KeepMapQuestion> question = std::exchange(model.planner.keep_question, {});
    if (!question) return;
    if (auto noted = core::note_planning_map_stays(planning_maps_store(model), question->map);
        !noted) {
        log_error(fmt::format(
            "planning: could not note that {} stays where it is: {}; the app may ask again",
            question->map.name, noted.error()));
    }
    reread_planning_maps(model);
}

void answer_keep_question(const std::shared_ptr<App>& app, std::string_view answer) {
    if (answer == "move") {
        // Kept outside the change_model call below because the move makes its own.
        start_planning_map_move(app);
        return;
    }
    change_model(*app, [&](AppModel& model) {
        if (answer == "leave") {
            keep_planning_map_in_place(model);
        } else {
            // Any other answer closes the question without a note in the store, so the map still
            // counts as not answered.
            model.planner.keep_question.reset();
        }
    });
}

void start_planning_map_move(const std::shared_ptr<App>& app) {
    std::optional<KeepMapQuestion> question;
    change_model(*app, [&](AppModel& model) {
        if (model.busy) {
            // The question stays, so the user can answer it again once the job is done.
            set_notice(model, fmt::format("Busy ({}). Try again when that is done.", *model.busy),
                       false);
        } else {
            // Taking the question and claiming the busy text happen in one change, so a second
            // answer finds the app busy or no question left and starts no second move. Without a
            // question nothing is claimed, since no job would follow to release it.
            question = std::exchange(model.planner.keep_question, {});
            if (question) claim_busy_text(model, moving_title);
        }
    });
    if (!question) return;
    // `held` says the busy text was already claimed above. `undo` carries a copy of the question,
    // since the model's own was taken out.
    start_job(app,
              {.label = std::string(moving_title),
               .busy = BusyClaim::held,
               .body =
                   [app, map = question->map] {
                       core::PlanningMapsStore store;
                       {
                           // Held only while the store is fetched, so the model is not locked for
                           // as long as the files take to copy.
                           ModelLock lock(app->model_lock);
                           store = planning_maps_store(app->model);
                       }
                       std::expected<core::MovedPlanningMap, std::string> moved;
                       {
                           // Held for the whole move: a routing job must not open the map's
                           // files while they are being copied and deleted. Jobs made before
                           // the move follow the map afterwards.
                           RoutingMapCache& cache = app->routing_map;
                           std::lock_guard lock(cache.lock);
                           cache.opened.reset();
                           moved = run_move_map_job(moving_title, store, map);
                           // Recorded under the same lock as the move, so the next holder of the
                           // cache finds the new path for the old one. A failed move records
                           // nothing, as the map still lies where it was.
                           if (moved) cache.moved.insert_or_assign(map.path, moved->map.path);
                       }
                       // Runs once the cache lock is released, so no other lock this call takes is
                       // waited for while routing is shut out.
                       apply_move_map_result(*app, moved, map.name);
                   },
               // Moved or not, the map to plan on was closed for the move: routing and
               // drawing open it again where it now lies.
               .then =
                   [app] {
                       start_routing_thread(app);
                       // The hook may be unset, so it is tested before the call.
                       if (app->planner_seams.start_drawing_planner_map) {
                           app->planner_seams.start_drawing_planner_map();
                       }
                   },
               .undo = [question](AppModel& model) { model.planner.keep_question = question; }});
}

void finish_planning_map_move(AppModel& model, const core::PlanningMap& moved) {
    model.planner.keep_question.reset();
    // The stored list already has the new path; the model shows the old one until this read.
    reread_planning_maps(model);
    write_log_line(fmt::format("planning: moved {} to {}", moved.name, moved.path));
    set_notice(model,
               fmt::format("{} now lives in the app's Maps folder, where it will not be tidied "
                           "away.",
                           core::shown_name(moved.name)),
               false, moved.path);
}

void stop_planning_on_map(AppModel& model) {
    const core::PlanningMap* known = find_plan_map(model);
    if (!known) return;
    // The pointer leads into the list that is read again below, while the name and path are still
    // needed for the log and the notice.
    const core::PlanningMap map = *known;
    auto forgotten =
        core::forget_planning_map(planning_maps_store(model), map, model.planner.recycle);
    if (!forgotten) {
        // This path returns before reread_planning_maps, which would otherwise tell it.
        tell_planning_maps_set_aside(model);
        set_notice(model,
                   fmt::format("{} could not be removed: {}", core::shown_name(map.name),
                               forgotten.error()),
                   true);
        return;
    }
    write_log_line(fmt::format("planning: no longer plans on {} ({})", map.name, map.path));
    reread_planning_maps(model);
    // Chosen after the list is read again, so the map just dropped is not picked. Failing a usable
    // map, the first whose file exists is taken, even a locked one or one in NT format; failing
    // that, the setting is cleared.
    std::optional<core::PlanningMap> next = first_usable_planning_map(model);
    if (!next) {
        const auto& maps = model.planner.planning_maps;
        const auto there = std::ranges::find_if(maps, core::planning_map_file_exists);
        if (there != maps.end()) next = *there;
    }
    write_plan_map_setting(model, next ? std::optional(next->id) : std::nullopt);
    model.planner.keep_question.reset();
    const std::string text =
        *forgotten ? fmt::format(
                         "{} is no longer the map to plan on. Its file was in the app's Maps "
                         "folder and is now in the Recycle Bin, if you want it back.",
                         core::shown_name(map.name))
                   : fmt::format("{} is no longer the map to plan on. Its file is still in {}.",
                                 core::shown_name(map.name), map.path);
    set_notice(model, text, false);
}

void remove_plan_map(App& app) {
    // Emptied first, so the cache does not hold the map open when its file goes to the Recycle
    // Bin.
    empty_routing_map_cache(app.routing_map);
    change_model(app, [&](AppModel& model) { stop_planning_on_map(model); });
}

std::vector<fs::path> list_planner_map_choices(const AppModel& model) {
    const std::vector<fs::path> known = list_planning_map_paths(model);
    std::vector<fs::path> choices;
    for (const fs::path& installed : core::list_installed_maps(model.planner.garmin_map_folders)) {
        // Both sides are compared in canonical form, so a known map reached by another spelling of
        // its path is not offered twice. The choice itself keeps the path as it was listed.
        if (std::ranges::find(known, canonical_or_as_given(installed)) == known.end()) {
            choices.push_back(installed);
        }
    }
    return choices;
}

core::JsonValue list_installed_maps_menu(const std::vector<fs::path>& paths) {
    core::JsonValue::Array entries;
    for (const fs::path& path : paths) {
        std::string title = path.stem().string();
        // Only the title is made readable: "North_Alps.img" shows as "North Alps", while the
        // command's arguments keep the real file name.
        std::ranges::replace(title, '_', ' ');
        core::JsonValue args = core::JsonValue::object();
        args.set("path", core::strip_verbatim_prefix(path.string()));
        core::JsonValue entry = core::JsonValue::object();
        entry.set("title", std::move(title));
        entry.set("enabled", true);
        entry.set("command", "plan_add_installed_map");
        entry.set("args", std::move(args));
        entries.push_back(std::move(entry));
    }
    return core::JsonValue(std::move(entries));
}

core::JsonValue build_planner_map_menu(const AppModel& model, std::string_view title) {
    core::JsonValue choose = core::JsonValue::object();
    choose.set("title", "Choose a File\u2026");
    choose.set("command", "plan_choose_map");
    choose.set("args", core::JsonValue::object());
    core::JsonValue menu = core::JsonValue::object();
    menu.set("title", title);
    menu.set("known",
             planner_map_menu_items(
                 model.planner.planning_maps, model.planner.plan_map,
                 [&](const core::PlanningMap& map) { return verdict_of(model, map); },
                 [](const core::PlanningMap& map) { return core::planning_map_file_exists(map); }));
    menu.set("knownTitle", "MAPS THE PLANNER KNOWS");
    menu.set("installed", list_installed_maps_menu(list_planner_map_choices(model)));
    menu.set("installedTitle", "INSTALLED ON THIS COMPUTER");
    menu.set("choose", std::move(choose));
    return menu;
}

}  // namespace tarnwick::app
