/*
 * Saves selected history tracks, ticked GPS files or the days of the open trip as GPX, in one file
 * or one for each item. The state between steps is model.gpx_save: gpx_save_ask opens the sheet
 * for a place, gpx_save_one switches its mode, and gpx_save_choose turns it into a request and
 * opens a dialog. The dialog's answer goes to finish_gpx_save_choice, which gathers the contents
 * under the model lock, writes them without it and stores an outcome. That outcome closes the
 * sheet but remembers its place, so the user can choose again from there.
 */
#include "app/history/gpx_save.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/history/table.hpp"
#include "app/model/change_model.hpp"
#include "app/model/own_sends.hpp"
#include "app/outbox/outbox.hpp"
#include "app/planner/planner.hpp"
#include "app/shell/log.hpp"
#include "app/views/view_lists.hpp"
#include "core/gpx_write.hpp"
#include "core/route_builder.hpp"
#include "core/trip_plan.hpp"

namespace tarnwick::app {

namespace {

struct PlaceWord {
    GpxSavePlace place;
    std::string_view word;
};

// Read in both directions, by parse_gpx_save_place and gpx_save_place_word, so a new place needs a
// row here to be asked for by its word.
constexpr PlaceWord place_words[] = {
    {GpxSavePlace::history, "history"},
    {GpxSavePlace::table, "table"},
    {GpxSavePlace::onGPS, "onGPS"},
    {GpxSavePlace::trip, "trip"},
};

bool is_ticked_file_item(const AppModel& model, const GpsFileItem& item) {
    return model.ticked_files.contains(item.key);
}

// The ticked files' paths, each once, in list order.
std::vector<const GpsFileItem*> ticked_distinct_files(const AppModel& model) {
    std::vector<const GpsFileItem*> files;
    std::set<std::string_view> paths;
    for (const GpsFileItem& item : model.gps_files) {
        // Ticks go by key, files by id. The tick is tested first, so an unticked item does not use
        // up the id and hide a ticked one further down the list.
        if (is_ticked_file_item(model, item) && paths.insert(item.file.id).second)
            files.push_back(&item);
    }
    return files;
}

// Counts planned days, including those that collect_trip_day_items may leave out, so fewer routes
// than this can be saved.
std::size_t count_trip_days(const AppModel& model) {
    const core::Trip* trip = find_open_trip(model);
    return trip ? core::plan_trip_days(*trip).size() : 0;
}

// Each day becomes a route of its own with one GPX text. A day with too few points, or one no
// route can be built from, is logged and skipped, and the other days still go through.
std::vector<core::GpxSaveItem> collect_trip_day_items(const AppModel& model,
                                                      const LocalClock& clock) {
    std::vector<core::GpxSaveItem> items;
    const core::Trip* trip = find_open_trip(model);
    if (!trip) return items;
    const core::RouteBuildSettings settings = gps_route_settings(model);
    for (const core::TripDay& day : core::plan_trip_days(*trip)) {
        std::string name = core::day_route_name(day, *trip);
        const auto points = core::day_route_points(day, name);
        if (!points) {
            write_log_line(fmt::format(
                "saving as GPX: day {} of a trip has too few points for a route; left out",
                day.number));
            continue;
        }
        const auto route =
            core::build_route_from_line(points->first, name, {}, settings, points->second);
        if (!route) {
            log_error(fmt::format(
                "saving as GPX: no route could be made of day {} of a trip; left out", day.number));
            continue;
        }
        // write_gps_route_gpx takes a span of routes; this makes one of length 1 from the single
        // route.
        std::string text = core::write_gps_route_gpx(std::span(&*route, 1), {}, clock.now);
        items.push_back({std::move(name), std::move(text)});
    }
    return items;
}

// One item is named after itself, several after their number or the GPS they came from. For GPS
// files the ones that were read count, not the ones ticked: with two ticked and one read, that one
// file gives the name.
std::string suggested_name(const AppModel& model, GpxSavePlace place, const LocalClock& clock) {
    switch (place) {
        case GpxSavePlace::history:
        case GpxSavePlace::table: {
            const HistoryEntryRefs tracks = list_history_tracks_to_save(model, place, clock);
            if (tracks.size() == 1)
                return format_weekday_date_time(*tracks.front(), clock.now, clock.zone);
            return fmt::format("{} tracks", tracks.size());
        }
        case GpxSavePlace::onGPS: {
            const std::vector<GpsFileToSave> files = check_gps_files_to_save(model);
            if (files.size() == 1) return strip_last_extension(files.front().name);
            if (const auto* connected = std::get_if<link::Connected>(&model.link))
                return fmt::format("{} files", connected->name);
            return "GPS files";
        }
        case GpxSavePlace::trip:
            break;
    }
    const core::Trip* trip = find_open_trip(model);
    return trip ? trip->name : std::string();
}

}  // namespace

std::optional<GpxSavePlace> parse_gpx_save_place(std::string_view word) {
    for (const auto& [place, known] : place_words) {
        if (word == known) return place;
    }
    return std::nullopt;
}

std::string_view gpx_save_place_word(GpxSavePlace place) {
    for (const auto& [known, word] : place_words) {
        if (known == place) return word;
    }
    // A value without a row in the table reads as the history.
    return "history";
}

core::GpxSaveKind gpx_save_kind(GpxSavePlace place) {
    // There is no default, so a compiler that checks switches over enums can point out a place
    // added later. The trip leaves the switch and is answered by the last line.
    switch (place) {
        case GpxSavePlace::history:
        case GpxSavePlace::table:
            return core::GpxSaveKind::Tracks;
        case GpxSavePlace::onGPS:
            return core::GpxSaveKind::GpsFiles;
        case GpxSavePlace::trip:
            break;
    }
    return core::GpxSaveKind::TripDays;
}

// Decides whether there is anything to offer, without reading a track or building a route. The
// items gathered later can be fewer, since those that cannot be read or built are left out then.
std::size_t count_items_to_save_as_gpx(const AppModel& model, GpxSavePlace place,
                                       const LocalClock& clock) {
    switch (place) {
        case GpxSavePlace::history:
        case GpxSavePlace::table:
            return list_history_tracks_to_save(model, place, clock).size();
        case GpxSavePlace::onGPS:
            return ticked_distinct_files(model).size();
        case GpxSavePlace::trip:
            break;
    }
    return count_trip_days(model);
}

// The selection says which tracks, the list says in what order: the table's sorting for the table,
// the view's order otherwise. A selected track that is absent from that list is not saved.
HistoryEntryRefs list_history_tracks_to_save(const AppModel& model, GpxSavePlace place,
                                             const LocalClock& clock) {
    const auto chosen = [&](const core::HistoryEntry* entry) {
        return model.selection.contains(ItemKey::of_text(ItemList::HistoryTracks, entry->id));
    };
    HistoryEntryRefs tracks;
    if (place == GpxSavePlace::table) {
        std::ranges::copy_if(sort_history_for_table(model, clock), std::back_inserter(tracks),
                             chosen);
    } else {
        std::ranges::copy_if(list_history_in_view_order(model, clock), std::back_inserter(tracks),
                             chosen);
    }
    return tracks;
}

std::vector<GpsFileToSave> check_gps_files_to_save(const AppModel& model) {
    std::vector<GpsFileToSave> files;
    for (const GpsFileItem* item : ticked_distinct_files(model)) {
        // The tick comes from the list, but the contents come from what was read off the GPS
        // earlier, matched by file id.
        const GpsFileRead* read = find_file_read(model.gps_files_read, item->file.id);
        if (!read) {
            log_error(fmt::format(
                "saving as GPX: {} is ticked but not among the files read from the GPS; left out",
                item->file.name));
            continue;
        }
        // The bytes are copied into a string of their own, so the result stays valid once the
        // model lock is released.
        files.push_back({read->entry.name, std::string(read->bytes.begin(), read->bytes.end())});
    }
    return files;
}

// Works for an open sheet and, after a save, for a closed one with an outcome. It may close the
// sheet, which is why it needs the model to change.
std::optional<GpxSaveRequest> prepare_gpx_save_request(AppModel& model, const LocalClock& clock) {
    GpxSaveSession& session = model.gpx_save;
    GpxSavePlace place = session.place;
    bool one_file = session.sheet == GpxSaveSheet::one;
    if (session.sheet == GpxSaveSheet::closed) {
        if (!session.outcome) return std::nullopt;
        place = session.outcome->place;
        // Repeats the mode of the last save: one saved path means one file, three mean a file for
        // each. A failed save has no paths and counts as separate files.
        one_file = session.outcome->saved.size() == 1;
    }
    const std::size_t count = count_items_to_save_as_gpx(model, place, clock);
    // The selection or the ticks may have been cleared since the sheet opened; then it closes and
    // no dialog follows.
    if (count == 0) {
        session.sheet = GpxSaveSheet::closed;
        return std::nullopt;
    }
    const core::GpxSaveKind kind = gpx_save_kind(place);
    GpxSaveRequest request;
    request.folder_title = core::describe_gpx_save_choices(kind, count, one_file).note;
    request.file_name = core::gpx_file_name_from(suggested_name(model, place, clock));
    // A single item goes into a named file in either mode, so the save dialog is shown and not the
    // folder dialog.
    request.one_file = one_file || count == 1;
    request.place = place;
    request.kind = kind;
    return request;
}

// Needs the model lock, as it walks the model's lists. The items own their names and texts, so
// they can be written after the lock is gone. A track that does not read is left out, and the
// result may be empty.
std::vector<core::GpxSaveItem> collect_gpx_save_items(const AppModel& model, GpxSavePlace place,
                                                      const LocalClock& clock) {
    std::vector<core::GpxSaveItem> items;
    switch (place) {
        case GpxSavePlace::history:
        case GpxSavePlace::table:
            for (const core::HistoryEntry* entry :
                 list_history_tracks_to_save(model, place, clock)) {
                if (auto read = read_history_track_for_saving(model, *entry, clock.now, clock.zone))
                    items.push_back({std::move(read->name), std::move(read->text)});
            }
            return items;
        case GpxSavePlace::onGPS:
            for (GpsFileToSave& file : check_gps_files_to_save(model))
                items.push_back({strip_last_extension(file.name), std::move(file.contents)});
            return items;
        case GpxSavePlace::trip:
            break;
    }
    return collect_trip_day_items(model, clock);
}

std::string strip_last_extension(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    // A dot at the very start is part of the name, so ".gpx" stays whole and does not become
    // empty, while "a.b.gpx" gives "a.b".
    if (dot == std::string_view::npos || dot == 0) return std::string(file_name);
    return std::string(file_name.substr(0, dot));
}

void gpx_save_ask(App& app, std::string_view word, const LocalClock& clock) {
    const auto place = parse_gpx_save_place(word);
    if (!place) {
        log_error(fmt::format("saving as GPX: asked from {}, which the app does not know", word));
        return;
    }
    change_model(app, [&](AppModel& model) {
        GpxSaveSession& session = model.gpx_save;
        // Asking again from the same place closes the sheet. This comes before the count, so it
        // works even when nothing is selected any more.
        if (session.sheet != GpxSaveSheet::closed && session.place == *place) {
            session.sheet = GpxSaveSheet::closed;
            return;
        }
        // With nothing to save the session stays as it was, including a sheet open for another
        // place.
        if (count_items_to_save_as_gpx(model, *place, clock) == 0) return;
        session.outcome.reset();
        session.sheet = GpxSaveSheet::each;
        session.place = *place;
    });
}

void gpx_save_one(App& app, bool one) {
    change_model(app, [&](AppModel& model) {
        GpxSaveSession& session = model.gpx_save;
        // A closed sheet stays closed; only gpx_save_ask opens one.
        if (session.sheet != GpxSaveSheet::closed)
            session.sheet = one ? GpxSaveSheet::one : GpxSaveSheet::each;
    });
}

void gpx_save_cancel(App& app) {
    change_model(app, [](AppModel& model) {
        model.gpx_save.sheet = GpxSaveSheet::closed;
        // Without an outcome and with the sheet closed, prepare_gpx_save_request has nothing left
        // to repeat.
        model.gpx_save.outcome.reset();
    });
}

void gpx_save_choose(const std::shared_ptr<App>& app, const GpxSaveSeams& seams,
                     const LocalClock& clock) {
    // Only the request is made inside the model change; the dialog opens after it.
    const std::optional<GpxSaveRequest> request =
        change_model(*app, [&](AppModel& model) { return prepare_gpx_save_request(model, clock); });
    if (!request) return;
    // The callback owns copies of the request and the clock and shares the app, since the answer
    // can come long after this function has returned. The contents are gathered only then.
    auto answer = [app, request = *request, clock](std::optional<DialogEntry> chosen) {
        finish_gpx_save_choice(*app, request, chosen, clock);
    };
    if (request->one_file) {
        if (!seams.save_dialog) return;
        seams.save_dialog({"Save as GPX", "GPX files", "gpx", request->file_name,
                           documents_start_folder(seams.documents_folder, "save dialog")},
                          std::move(answer));
    } else {
        if (!seams.folder_dialog) return;
        seams.folder_dialog({request->folder_title,
                             documents_start_folder(seams.documents_folder, "folder dialog")},
                            std::move(answer));
    }
}

void gpx_save_show(App& app, platform::ShellOpener& opener) {
    std::optional<std::filesystem::path> first;
    {
        // Copies the path under the lock and opens the file manager without it. After a save of
        // several files the first one is shown.
        ModelLock lock(app.model_lock);
        const auto& outcome = app.model.gpx_save.outcome;
        if (outcome && !outcome->saved.empty()) first = outcome->saved.front();
    }
    if (!first) return;
    if (auto shown = opener.reveal_file(*first); !shown) {
        log_error(fmt::format("could not show {} in Explorer: {}", first->string(), shown.error()));
    }
}

void finish_gpx_save_choice(App& app, const GpxSaveRequest& request,
                            const std::optional<DialogEntry>& chosen, const LocalClock& clock) {
    // A cancelled dialog leaves the sheet and any earlier outcome as they were, so the user can
    // try again.
    if (!chosen) return;
    const auto path = convert_dialog_path_to_local("saving as GPX", *chosen);
    if (!path) return;
    std::vector<core::GpxSaveItem> items;
    core::RecycleBinOperation recycle;
    {
        // Everything the writing needs is copied here, so the slow file work below does not hold
        // the lock.
        ModelLock lock(app.model_lock);
        items = collect_gpx_save_items(app.model, request.place, clock);
        recycle = app.model.recycle_bin;
    }
    // For one file the path names the file and its parent is the folder: "/tracks/ride.gpx" gives
    // "/tracks". Otherwise the path is the folder itself.
    const std::string folder_text =
        request.one_file ? path->parent_path().string() : path->string();
    GpxSaveOutcome outcome;
    if (items.empty()) {
        outcome.text = core::saving_failed_message(request.kind, "The files could not be read");
    } else if (auto saved = core::save_gpx_files(request.kind, items, request.one_file, *path,
                                                 folder_text, recycle)) {
        outcome.text = std::move(saved->text);
        outcome.title = std::move(saved->title);
        outcome.saved = std::move(saved->paths);
    } else {
        // `saved` is still in scope in this branch and holds the error. outcome.saved stays empty,
        // so gpx_save_show does nothing after a failure.
        outcome.text = std::move(saved.error());
    }
    store_gpx_save_outcome(app, std::move(outcome), request.place);
}

void store_gpx_save_outcome(App& app, GpxSaveOutcome outcome, GpxSavePlace place) {
    // The place is kept with the outcome because prepare_gpx_save_request reads it from there once
    // the sheet is closed. Success and failure both close the sheet.
    outcome.place = place;
    change_model(app, [&](AppModel& model) {
        model.gpx_save.sheet = GpxSaveSheet::closed;
        model.gpx_save.outcome = std::move(outcome);
    });
}

}  // namespace tarnwick::app
