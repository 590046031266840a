/*
 * Moves history tracks to the bin and reports the outcome. The history store removes the entries
 * and calls back for each file through the wrapped bin operation, which logs a refusal and passes
 * it on. The selection is then pruned against the changed history, and the notice compares the
 * number removed with the distinct ids asked for.
 */
#include "app/history/track_bin.hpp"

#include <map>
#include <set>

#include <fmt/format.h>

#include "app/model/selection.hpp"
#include "app/shell/log.hpp"
#include "app/views/view_lists.hpp"

namespace tarnwick::app {

std::expected<void, std::string> recycle_history_file(const core::RecycleBinOperation& bin,
                                                      const std::filesystem::path& path) {
    // An empty bin operation counts as a refusal, so it is logged and returned like one.
    auto moved = bin ? bin(path) : std::unexpected(std::string("there is no Recycle Bin"));
    if (!moved) {
        log_error(
            fmt::format("history: could not move {} to the Recycle Bin: {}; it stays where it is",
                        path.string(), moved.error()));
    }
    return moved;
}

core::RecycleBinOperation history_recycle_bin(const AppModel& model) {
    // The operation is captured by copy, so the returned function does not refer to the model.
    return [bin = model.recycle_bin](const std::filesystem::path& path) {
        return recycle_history_file(bin, path);
    };
}

void move_history_tracks_to_bin(AppModel& model, std::span<const std::string> ids,
                                const LocalClock& clock) {
    const std::set<std::string> asked(ids.begin(), ids.end());
    // The date texts of the tracks asked for, so that a lone track moved is named even when other
    // ids named nothing.
    std::map<std::string, std::string, std::less<>> dates;
    for (const core::HistoryEntry& entry : model.history.index.entries) {
        if (asked.contains(entry.id))
            dates.emplace(entry.id, format_weekday_date_time(entry, clock.now, clock.zone));
    }
    const std::size_t removed =
        core::remove_tracks_from_history(model.history, asked, history_recycle_bin(model));
    std::optional<std::string> one_date;
    // Dropping the ids that are still listed leaves the date of the track that went, even if
    // others were refused.
    if (removed == 1) {
        for (const core::HistoryEntry& entry : model.history.index.entries)
            dates.erase(entry.id);
        if (dates.size() == 1) one_date = dates.begin()->second;
    }
    prune_selection(model);
    write_log_line(fmt::format("history: moved {} tracks to the Recycle Bin", removed));
    const std::string text = one_date ? fmt::format("{} is in the Recycle Bin.", *one_date)
                                      : fmt::format("{} tracks are in the Recycle Bin.", removed);
    set_notice(model, text, removed < asked.size());
}

}  // namespace tarnwick::app
