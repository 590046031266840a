#include "app/sync/history_folder.hpp"

#include <fmt/format.h>

#include "app/model/selection.hpp"
#include "app/shell/log.hpp"
#include "core/history_store.hpp"

namespace tarnwick::app {

bool recheck_history_folder(AppModel& model) {
    const bool usable = core::history_folder_is_usable(model.history);
    if (usable != model.history_folder_missing) return false;
    if (usable) {
        model.history = resolve_history_folder(model.settings, model.default_history_folder);
        write_log_line(fmt::format("history folder {} is back: {} tracks",
                                   model.history.folder.string(),
                                   model.history.index.entries.size()));
    } else {
        write_log_line(fmt::format("history folder {} is not there; nothing is kept until it is",
                                   model.history.folder.string()));
    }
    model.history_folder_missing = !core::history_folder_is_usable(model.history);
    prune_selection(model);
    return true;
}

}  // namespace tarnwick::app
