#include "app/panel/history_page.hpp"

#include <utility>

#include <fmt/format.h>

#include "app/panel/view_records.hpp"

namespace tarnwick::app {

using core::JsonValue;

JsonValue build_history_page(const AppModel& model) {
    PageView page;
    if (model.history_folder_missing) {
        page.warning = make_warning(
            "THE HISTORY FOLDER IS NOT THERE",
            fmt::format("{} cannot be found: plug in its disk, or choose another folder in "
                        "Settings. Until then nothing is kept; the tracks stay on the GPS.",
                        model.history.folder.string()));
    }
    if (model.history.index.entries.empty()) {
        page.invitation = make_invitation(
            "YOUR TRACKS, KEPT",
            "Every time the GPS is read, the tracks it recorded are kept here on this computer: "
            "walks, rides and drives, by month, with their distance and time. The GPS writes "
            "over its old tracks in time; these stay. Older tracks, from BaseCamp or another app: "
            "export them as GPX and add them, or drop the files here while this tab is open.",
            make_button("ADD GPX FILES…", "history_add"));
    }
    JsonValue object = make_page(std::move(page));
    if (!object.find("warning")) object.set("warning", JsonValue());
    return object;
}

JsonValue build_history_footer(const AppModel&) {
    return JsonValue::object();
}

}  // namespace tarnwick::app
