/*
 * Answers a delete click either by removing the row from the model at once or with a question, and
 * carries out a confirmed question as a job on the GPS. Asking for a file item or a map changes
 * nothing: the answer holds the texts plus the command and arguments that would do the deleting.
 * When "delete_items" arrives, its keys are matched against the model again, since the list may
 * have changed since the question, and the work is fixed in a DeletePlan. The job's thread carries
 * out that plan without the model lock, and show_delete_result then brings the outcome into the
 * model. The busy text set by planning holds off a second plan until that last step clears it.
 */
#include "app/gps_jobs/delete_items.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/gps_jobs/backup_jobs.hpp"
#include "app/model/change_model.hpp"
#include "app/model/list_rules.hpp"
#include "app/model/own_sends.hpp"
#include "app/model/selection.hpp"
#include "app/outbox/outbox.hpp"
#include "app/shell/log.hpp"
#include "app/shell/settings.hpp"
#include "app/sync/gps_files.hpp"
#include "app/sync/gps_sync.hpp"
#include "core/gpx_editor.hpp"
#include "core/text.hpp"
#include "device/gps_backup.hpp"
#include "device/gps_send.hpp"

namespace tarnwick::app {

namespace {

// The keys come out in the order of the file list, not in the order of ticking. A tick whose file
// has left the list gives no key, so a stale tick cannot reach the question.
std::vector<std::string> ticked_deletable_file_keys(const AppModel& model) {
    std::vector<std::string> keys;
    for (const GpsFileItem& item : model.gps_files) {
        if (model.ticked_files.contains(item.key) && !device::is_current_gpx_entry(item.file)) {
            keys.push_back(item.key);
        }
    }
    return keys;
}

// Limits the names in the question for several items: with 8 items it shows six names and then
// "and 2 more."
constexpr std::size_t names_listed = 6;

// Keys to items in the order of the keys; Current.gpx never takes part.
std::vector<GpsFileItem> match_keys_to_items(const AppModel& model,
                                             std::span<const std::string> keys) {
    // The items are copies, so they do not depend on the model's list afterwards. A key without a
    // match is dropped silently, and a key given twice gives its item twice, which
    // plan_delete_items allows for when it groups them.
    std::vector<GpsFileItem> items;
    for (const std::string& key : keys) {
        const auto found = std::find_if(
            model.gps_files.begin(), model.gps_files.end(), [&](const GpsFileItem& item) {
                // Current.gpx is turned down here as well as among the ticks, because keys also
                // come straight from the window, for a single row or with the confirmed command.
                return item.key == key && !device::is_current_gpx_entry(item.file);
            });
        if (found != model.gps_files.end()) items.push_back(*found);
    }
    return items;
}

// The item's state picks the sentence about what the GPS loses, and its companions decide whether
// the copy is of one file or "of both". Only a route on the GPS also names the track sent with it.
std::string question_text_for_one(const GpsFileItem& item) {
    const std::string copy = item.companions.empty() ? "A copy is kept on this computer."
                                                     : "A copy of both is kept on this computer.";
    switch (item.state) {
        case GpsItemState::OnGps:
            return item.companions.empty()
                       ? fmt::format("The GPS will no longer have this route. {}", copy)
                       : fmt::format(
                             "The GPS will no longer have this route, nor the track sent with it. "
                             "{}",
                             copy);
        case GpsItemState::Leftover:
            return item.trip_deleted
                       ? fmt::format(
                             "Its trip was already deleted on the GPS; this only removes the "
                             "leftover file. {}",
                             copy)
                       : fmt::format(
                             "Only this leftover file is removed. The route stays in Route "
                             "Planner on the GPS; delete it there if you want it gone. {}",
                             copy);
        case GpsItemState::Track:
            return fmt::format("The GPS does not use this track. {}", copy);
        case GpsItemState::Waypoints:
            return fmt::format("These stops will not be added to the saved places on the GPS. {}",
                               copy);
        // These states leave the switch for the text below it. Naming them instead of writing a
        // default lets the compiler warn when a new state has no text yet.
        case GpsItemState::Waiting:
        case GpsItemState::Skipped:
        case GpsItemState::Planner:
            break;
    }
    return fmt::format(
        "The GPS has not imported this route yet, so it will not appear in Route Planner. {}",
        copy);
}

// Builds one paragraph of names, one for each group of states that occurs, and a last one about
// the copies. For 3 routes on the GPS and 2 leftovers it gives four: the five names, "3 of these
// routes", the leftover sentence and the copies.
std::string question_text_for_many(std::span<const GpsFileItem> items) {
    std::vector<std::string> paragraphs;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < items.size() && i < names_listed; ++i)
        names.push_back(items[i].name);
    const std::string listed = fmt::format("{}", fmt::join(names, ", "));
    paragraphs.push_back(items.size() <= names_listed
                             ? fmt::format("{}.", listed)
                             : fmt::format("{} and {} more.", listed, items.size() - names_listed));

    const auto count = [&](auto predicate) {
        return static_cast<std::size_t>(std::count_if(items.begin(), items.end(), predicate));
    };
    const std::size_t on_gps =
        count([](const GpsFileItem& item) { return item.state == GpsItemState::OnGps; });
    if (on_gps > 0) {
        // One route with a companion is enough for the wording about tracks, even when the other
        // routes have none.
        const bool with_tracks =
            count([](const GpsFileItem& item) {
                return item.state == GpsItemState::OnGps && !item.companions.empty();
            }) > 0;
        paragraphs.push_back(fmt::format("The GPS will no longer have {}{}.",
                                         on_gps == 1 ? std::string("1 of these routes")
                                                     : fmt::format("{} of these routes", on_gps),
                                         with_tracks ? ", nor the tracks sent with them" : ""));
    }
    const std::size_t not_imported = count([](const GpsFileItem& item) {
        return item.state == GpsItemState::Waiting || item.state == GpsItemState::Planner;
    });
    if (not_imported == 1) {
        paragraphs.push_back(
            "1 of these is a route the GPS has not imported yet; it will not appear in Route "
            "Planner.");
    } else if (not_imported > 1) {
        paragraphs.push_back(fmt::format(
            "{} of these are routes the GPS has not imported yet; they will not appear in Route "
            "Planner.",
            not_imported));
    }
    if (count([](const GpsFileItem& item) { return item.state == GpsItemState::Leftover; }) > 0) {
        paragraphs.push_back(
            "Routes already imported stay in Route Planner on the GPS; only their leftover files "
            "go.");
    }
    paragraphs.push_back("A copy of each is kept on this computer.");
    return fmt::format("{}", fmt::join(paragraphs, "\n\n"));
}

// Nothing is run here. The answer names the command and carries its arguments, so the deletion
// waits until that command comes in by itself.
core::JsonValue question_answer(std::string title, std::string text, std::string ok,
                                std::string command, core::JsonValue args) {
    core::JsonValue answer = core::JsonValue::object();
    answer.set("title", std::move(title));
    answer.set("text", std::move(text));
    answer.set("ok", std::move(ok));
    answer.set("command", std::move(command));
    answer.set("args", std::move(args));
    return answer;
}

// Files are compared by id and keep the order in which they were first added. The check matters
// when two items share a companion, or when a companion is also chosen as a file of its own.
void add_whole_file(std::vector<device::GpsFileEntry>& files, const device::GpsFileEntry& file) {
    const bool listed = std::any_of(files.begin(), files.end(),
                                    [&](const auto& entry) { return entry.id == file.id; });
    if (!listed) files.push_back(file);
}

}  // namespace

// ---- the command ----

void log_unknown_kind(std::string_view label, std::string_view kind) {
    log_error(fmt::format("{}: the window sent an unknown kind \"{}\"; nothing done", label, kind));
}

std::optional<std::uint64_t> log_bad_row_number(std::string_view label, std::string_view what,
                                                std::string_view value) {
    // An optional "+" may lead, which from_chars does not take.
    const std::string_view digits = value.starts_with('+') ? value.substr(1) : value;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // All the text must be digits: from_chars reads "12a" as 12 and stops at the letter, which the
    // test of the end catches. "+12" gives 12, while "++12", "-3", an empty text and a number too
    // large for 64 bits are turned down.
    if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
        digits.front() != '+') {
        return number;
    }
    log_error(fmt::format("{}: the window sent {} \"{}\", which is not a row number; nothing done",
                          label, what, value));
    return std::nullopt;
}

// The kind decides how the id is read: as a row number for the three outbox kinds, as text for the
// others. Null tells the window that there is no question to ask; it does not tell whether
// something was removed, since a bad number and an unknown kind answer null too.
core::JsonValue request_delete_item(const std::shared_ptr<App>& app, std::string_view kind,
                                    std::string_view id) {
    constexpr std::string_view label = "delete";
    if (kind == "stage" || kind == "stopSet" || kind == "mapStage") {
        const auto number = log_bad_row_number(label, kind, id);
        if (!number) return nullptr;
        change_model(*app, [&](AppModel& model) {
            if (kind == "stage") {
                remove_outbox_route(model, *number);
            } else if (kind == "stopSet") {
                const std::uint64_t ids[] = {*number};
                remove_stop_sets_in_set(model.outbox_stop_sets, ids);
            } else {
                remove_outbox_map(model, *number);
            }
        });
        return nullptr;
    }
    if (kind == "history") {
        change_model(*app, [&](AppModel& model) {
            // The seam may be unset; nothing is moved then, and the answer is still null.
            if (!app->item_seams.move_history_tracks_to_bin) return;
            const std::string ids[] = {std::string(id)};
            app->item_seams.move_history_tracks_to_bin(model, ids);
        });
        return nullptr;
    }
    if (kind == "deletedTrip") {
        change_model(*app, [&](AppModel& model) { forget_deleted_trip(model, id); });
        return nullptr;
    }
    if (kind == "map") {
        // A plain lock is enough here, since building the question changes nothing in the model.
        // It is held until the answer is built, because the map is looked up in the model's list
        // and its name and size are read from there.
        ModelLock lock(app->model_lock);
        return build_map_delete_answer(app->model, id);
    }
    if (kind == "item") {
        const std::string keys[] = {std::string(id)};
        ModelLock lock(app->model_lock);
        return build_delete_answer(app->model, keys);
    }
    log_unknown_kind(label, kind);
    return nullptr;
}

core::JsonValue request_delete_ticked_files(const std::shared_ptr<App>& app) {
    // One lock covers both steps, so the file list cannot change between picking the ticked keys
    // and matching them to items.
    ModelLock lock(app->model_lock);
    return build_delete_answer(app->model, ticked_deletable_file_keys(app->model));
}

// The arguments carry the ids of the matched items, not the keys passed in, so a confirmed
// question names just the items it counted. A single item also goes as a list, which lets one
// command serve both cases.
core::JsonValue build_delete_answer(const AppModel& model, std::span<const std::string> keys) {
    std::optional<DeleteQuestion> question = build_delete_question(model, keys);
    if (!question) return nullptr;
    core::JsonValue::Array ids;
    for (std::string& key : question->ids)
        ids.emplace_back(std::move(key));
    core::JsonValue args = core::JsonValue::object();
    args.set("ids", std::move(ids));
    return question_answer(std::move(question->title), std::move(question->text),
                           std::move(question->ok), "delete_items", std::move(args));
}

// The wording follows the number of matched items. For three keys of which one has left the list,
// the title and the button speak of 2 items and the ids hold those two; with one match left, the
// question for a single item is asked.
std::optional<DeleteQuestion> build_delete_question(const AppModel& model,
                                                    std::span<const std::string> keys) {
    const std::vector<GpsFileItem> items = match_keys_to_items(model, keys);
    if (items.empty()) return std::nullopt;
    DeleteQuestion question;
    for (const GpsFileItem& item : items)
        question.ids.push_back(item.key);
    if (items.size() == 1) {
        question.title =
            fmt::format("Delete {} from the GPS?", core::shown_name(items.front().name));
        question.text = question_text_for_one(items.front());
        question.ok = "Delete";
    } else {
        question.title = fmt::format("Delete {} items from the GPS?", items.size());
        question.text = question_text_for_many(items);
        question.ok = fmt::format("Delete {}", items.size());
    }
    return question;
}

core::JsonValue build_map_delete_answer(const AppModel& model, std::string_view id) {
    const auto found = std::find_if(model.gps_maps.begin(), model.gps_maps.end(),
                                    [&](const device::GpsFileEntry& map) { return map.id == id; });
    // The list may have been read again since the row was drawn, so a missing map is logged as an
    // ordinary line and not as an error.
    if (found == model.gps_maps.end()) {
        write_log_line(
            fmt::format("delete: the map {} is no longer in the GPS's list; nothing asked", id));
        return nullptr;
    }
    core::JsonValue args = core::JsonValue::object();
    args.set("id", found->id);
    return question_answer(
        fmt::format("Delete {} from the GPS?", core::shown_name(found->name)),
        fmt::format("The map ({}) is copied to this computer first, which takes a few minutes. "
                    "The GPS stops offering it in myMaps after its next restart.",
                    format_file_size(found->size)),
        "Delete", "delete_map", std::move(args));
}

// The selection is cleared along with the route, or it would keep a key that no row has any more.
// An id that is already gone leaves the routes unchanged.
void remove_outbox_route(AppModel& model, std::uint64_t item) {
    std::erase_if(model.outbox_routes, [&](const OutboxRoute& route) { return route.id == item; });
    model.selection.erase(ItemKey::outbox_route(item));
}

// The name has to leave the saved setting as well as the model's list. Taken from the list alone,
// it would still be in the settings at the next start.
void forget_deleted_trip(AppModel& model, std::string_view id) {
    std::set<std::string> seen =
        read_setting_name_set(model.settings, setting::planner_bases_seen.name);
    seen.erase(std::string(id));
    // The set hands over the names sorted and each once, as the stored list wants them.
    store_setting_sorted_list_and_save(model.settings, setting::planner_bases_seen,
                                       std::vector<std::string>(seen.begin(), seen.end()));
    remove_name_from_names(model.deleted_trips, id);
}

// ---- the job ----

void delete_items_from_gps(const std::shared_ptr<App>& app, std::span<const std::string> keys) {
    std::shared_ptr<const DeletePlan> plan;
    std::string title;
    // The plan and the busy check behind it are made inside the model change, and the job is
    // started after it. Both plan and title are read right below, so this relies on the function
    // having run by the time change_model returns.
    change_model(*app, [&](AppModel& model) {
        plan = plan_delete_items(model, keys);
        // A successful plan has just set the busy text, so the job takes "Deleting" as its title.
        // Without a plan the title goes unused.
        title = model.busy.value_or("Working on the GPS");
    });
    if (!plan) return;
    // Both functions share ownership of the plan, which keeps it alive after this call has
    // returned. It is const, so the job's thread can read it without the model lock.
    start_job(app, gps_job<std::monostate>(
                       app, std::move(title),
                       [plan](App& job_app, const std::string&) {
                           return delete_files_on_gps(job_app, *plan);
                       },
                       [plan](AppModel& model, const DeleteOutcome& outcome) {
                           show_delete_result(model, *plan, outcome);
                       }));
}

// Sorts the chosen items by file and decides for each file whether it goes whole or is written
// again with the chosen items cut out. The GPS is not touched here; the cuts are made on bytes
// already in the model.
std::shared_ptr<const DeletePlan> plan_delete_items(AppModel& model,
                                                    std::span<const std::string> keys) {
    const std::vector<GpsFileItem> items = match_keys_to_items(model, keys);
    // This test and the setting of the busy text below belong to the same model change, so two
    // requests cannot both get past it.
    if (items.empty() || model.busy || !std::holds_alternative<link::Connected>(model.link)) {
        return nullptr;
    }
    auto plan = std::make_shared<DeletePlan>();
    // By file id, each group in the order of the keys, each item once: a file listed twice would
    // be backed up and deleted twice, and the second time fail and end the job, and an item cut
    // twice would take the item after it along.
    std::map<std::string, std::vector<const GpsFileItem*>> groups;
    for (const GpsFileItem& item : items) {
        std::vector<const GpsFileItem*>& group = groups[item.file.id];
        if (std::ranges::none_of(group, [&](const GpsFileItem* in) { return in->key == item.key; }))
            group.push_back(&item);
    }
    for (auto& [file_id, group] : groups) {
        for (const GpsFileItem* item : group) {
            for (const device::GpsFileEntry& companion : item->companions)
                add_whole_file(plan->whole_files, companion);
        }
        // A group has at least one item, because the first item for a file id is added to a group
        // that is still empty.
        const GpsFileItem& first = *group.front();
        // With all 3 items of a file chosen, the file is deleted whole instead of being written
        // back with nothing in it. With 2 of 3 it goes on to the cuts.
        if (group.size() >= first.items_in_file) {
            add_whole_file(plan->whole_files, first.file);
            continue;
        }
        const GpsFileRead* read = find_file_read(model.gps_files_read, file_id);
        if (read == nullptr || read->bytes.empty()) {
            log_error(fmt::format(
                "deleting: the contents of {} were not read from the GPS, so {} of its items "
                "cannot be taken out; it is left as it is",
                first.file.name, group.size()));
            continue;
        }
        std::vector<const GpsFileItem*> by_position = group;
        // Cutting runs from the highest position down, so the positions still to come stay right.
        // For positions 0 and 2, cutting 0 first would move the other item to 1, and the cut at 2
        // would then hit the one after it.
        std::stable_sort(
            by_position.begin(), by_position.end(),
            [](const GpsFileItem* a, const GpsFileItem* b) { return a->position > b->position; });
        // A copy is cut, so the bytes in the model stay as they were read, even when a later cut
        // fails.
        device::FileBytes contents = read->bytes;
        for (const GpsFileItem* item : by_position) {
            if (item->kind == GpsItemKind::Waypoints) continue;
            auto cut = core::delete_gpx_item(contents, item->kind == GpsItemKind::Track,
                                             static_cast<std::size_t>(item->position));
            // One failed cut drops the whole plan, including files already dealt with. The busy
            // text is not set yet, so nothing has to be undone and a new request can follow.
            if (!cut) {
                set_notice(model, core::display_gpx_error(cut.error()), true);
                return nullptr;
            }
            contents = std::move(*cut);
        }
        plan->rewrites.push_back({first.file, std::move(contents)});
    }
    for (const GpsFileItem& item : items)
        plan->keys.push_back(item.key);
    // The result step runs later, when the row may have left the list, so the name for its message
    // is kept in the plan.
    plan->first_name = items.front().name;
    // Set last, after the ways out above, because once it is set only a finished job clears it
    // here.
    model.busy = "Deleting";
    return plan;
}

// Whole files go first, then the rewrites, and the first error ends the job. What was done before
// that error stays done, and the remaining files are not touched.
DeleteOutcome delete_files_on_gps(App& app, const DeletePlan& plan) {
    assert(!app.model_lock.held_by_this_thread());
    auto gps = open_gps_for_job(app);
    if (!gps) return GpsJobFailed{device::display_gps_error(gps.error())};
    if (!plan.whole_files.empty()) {
        if (auto deleted = device::back_up_and_delete_gps_files(*gps, plan.whole_files); !deleted) {
            return GpsJobFailed{device::display_gps_error(deleted.error())};
        }
    }
    for (const FileRewrite& rewrite : plan.rewrites) {
        if (auto written = device::rewrite_file_on_gps(*gps, rewrite.file, rewrite.file.name,
                                                       rewrite.contents);
            !written) {
            return GpsJobFailed{device::display_gps_error(written.error())};
        }
    }
    return std::monostate{};
}

// The busy text is cleared whatever the outcome, or plan_delete_items would refuse each later
// request. After a failure the ticks stay, so the same choice can be tried again; after a success
// just the ticks of this plan's items go, and ticks set on other rows meanwhile are kept.
void show_delete_result(AppModel& model, const DeletePlan& plan, const DeleteOutcome& outcome) {
    model.busy.reset();
    if (const auto* failed = std::get_if<GpsJobFailed>(&outcome)) {
        set_notice(model, failed->text, true);
        return;
    }
    for (const std::string& key : plan.keys)
        model.ticked_files.erase(key);
    set_notice(model,
               plan.keys.size() == 1
                   ? fmt::format("Deleted {} from the GPS. A copy is kept on this computer.",
                                 core::shown_name(plan.first_name))
                   : fmt::format("Deleted {} items from the GPS. A copy of each is kept on this "
                                 "computer.",
                                 plan.keys.size()),
               false);
}

}  // namespace tarnwick::app
