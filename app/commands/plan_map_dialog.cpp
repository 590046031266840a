/*
 * Asks for the map to plan on and acts on the answer in the dialog's callback: the first chosen
 * entry becomes a local path, then the planning map, after which routing starts and start_drawing
 * is called.
 */
#include "app/commands/plan_map_dialog.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "app/planner/planner_map_actions.hpp"
#include "app/planner/routing_jobs.hpp"
#include "app/shell/dialog_paths.hpp"

namespace tarnwick::app {

void choose_planning_map(const std::shared_ptr<App>& app, platform::AppHandle& window,
                         std::function<void(const std::shared_ptr<App>&)> start_drawing) {
    platform::FileDialog dialog;
    dialog.kind = platform::DialogKind::open_files;
    dialog.title =
        "Choose the map: its .img, or the Info.xml in its folder (Tracks4Africa, Freizeitkarte, "
        "OpenMTBMap)";
    dialog.filters = {{"Garmin maps", {"img", "xml"}}};
    window.open_dialog(std::move(dialog),
                       [weak = std::weak_ptr<App>(app), start_drawing = std::move(start_drawing)](
                           std::optional<std::vector<platform::ChosenEntry>> chosen) {
                           const std::shared_ptr<App> app = weak.lock();
                           // The order of the tests matters: empty() may only be asked once chosen
                           // is known to hold a list.
                           if (!app || !chosen || chosen->empty()) return;
                           const platform::ChosenEntry& entry = chosen->front();
                           const std::optional<std::filesystem::path> path =
                               convert_dialog_path_to_local("choosing the map to plan on",
                                                            DialogEntry{entry.text, entry.is_url});
                           if (!path) return;
                           take_chosen_planning_map(*app, *path);
                           start_routing_thread(app);
                           // An empty function would throw when called, so passing none just skips
                           // the drawing.
                           if (start_drawing) start_drawing(app);
                       });
}

}  // namespace tarnwick::app
