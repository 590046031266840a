// Every command of the page with its arguments, answer and thread, in the order of the page's
// areas. A command without work is declared so that its arguments are checked all the same; the
// table refuses it until its work is built.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/commands/change_commands.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/file_commands.hpp"
#include "app/commands/gpx_save_commands.hpp"
#include "app/commands/history_commands.hpp"
#include "app/commands/history_folder_commands.hpp"
#include "app/commands/map_positions.hpp"
#include "app/commands/point_commands.hpp"
#include "app/commands/selection_commands.hpp"
#include "app/commands/window_commands.hpp"
#include "app/gps_jobs/backup_jobs.hpp"
#include "app/gps_jobs/delete_items.hpp"
#include "app/gps_jobs/fix_route.hpp"
#include "app/gps_jobs/rename_items.hpp"
#include "app/gps_jobs/send_job.hpp"
#include "app/gps_jobs/send_resend.hpp"
#include "app/history/add_tracks.hpp"
#include "app/history/folder_move.hpp"
#include "app/model/app.hpp"
#include "app/model/change_model.hpp"
#include "app/outbox/outbox.hpp"
#include "app/places/places.hpp"
#include "app/planner/map_jobs.hpp"
#include "app/planner/place_search.hpp"
#include "app/planner/plan_view_drag.hpp"
#include "app/planner/planner.hpp"
#include "app/planner/planner_actions.hpp"
#include "app/planner/planner_map_actions.hpp"
#include "app/planner/planner_send.hpp"
#include "app/planner/routing_jobs.hpp"
#include "app/shell/build_info.hpp"
#include "app/shell/log.hpp"
#include "app/shell/log_window.hpp"
#include "app/sync/gps_sync.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace {

// What a command's work may use of its call. Works that use c.window are declared app or both, and
// works that use c.app are declared shared or both: quit needs only the window, state only the
// shared app, and log_from_window neither. A work that starts to use the other one needs its
// declaration changed with it.
enum class Takes { none, app, shared, both };

// The third value tells whether the page may leave the argument out. It is false in the plain
// forms and true in the maybe_ forms, whose values the works read with maybe<T>, so that a missing
// one arrives as an empty optional.
ArgSpec text(std::string_view key) {
    return {key, ArgType::text, false};
}
ArgSpec maybe_text(std::string_view key) {
    return {key, ArgType::text, true};
}
ArgSpec flag(std::string_view key) {
    return {key, ArgType::flag, false};
}
ArgSpec maybe_flag(std::string_view key) {
    return {key, ArgType::flag, true};
}
// For values that may have a fraction, such as positions, kilometres and hours; the works read
// them as double.
ArgSpec number(std::string_view key) {
    return {key, ArgType::number, false};
}
ArgSpec maybe_number(std::string_view key) {
    return {key, ArgType::number, true};
}
// For indexes and day numbers, which cannot be negative. The optional form is read as
// std::uint64_t, so the type named in maybe<T> has to stay in step with the one declared here.
ArgSpec count(std::string_view key) {
    return {key, ArgType::count, false};
}
ArgSpec maybe_count(std::string_view key) {
    return {key, ArgType::count, true};
}
// For signed values, read as std::int64_t. Steps such as the `by` of change_step need the sign to
// go either way.
ArgSpec integer(std::string_view key) {
    return {key, ArgType::integer, false};
}
ArgSpec maybe_integer(std::string_view key) {
    return {key, ArgType::integer, true};
}
// Also read as std::uint64_t, like other counts, but meant for values that fit a narrow type.
// set_place_category casts it to 8 bits, which keeps 0 to 255 unchanged, so the bound must hold
// before the work runs.
ArgSpec maybe_small(std::string_view key) {
    return {key, ArgType::small_count, true};
}
ArgSpec texts(std::string_view key) {
    return {key, ArgType::texts, false};
}
// Used for pathBytes, which the page sends only when it has raw bytes to go with its paths.
ArgSpec maybe_texts(std::string_view key) {
    return {key, ArgType::texts, true};
}

// Fills in an entry with the usual case: it runs on the window thread, answers nothing and has no
// fallback or thread label. A command that differs in those last points, as log_text and
// place_search do, changes the entry after this call. Leaving out the work gives a null one, which
// the table refuses. The designated initializers must keep the order in which CommandEntry
// declares its members.
CommandEntry command(std::string_view name, Takes takes, std::vector<ArgSpec> args,
                     CommandWork work = nullptr, AnswerKind answer = AnswerKind::nothing) {
    return {.name = name,
            .takes_app = takes == Takes::app || takes == Takes::both,
            .takes_shared = takes == Takes::shared || takes == Takes::both,
            .args = std::move(args),
            .answer = answer,
            .run = RunKind::window_thread,
            .work = std::move(work),
            .fallback = nullptr,
            .thread_label = {}};
}

// Work that answers nothing.
template <typename Work>
CommandWork does(Work work) {
    // The work is copied into the closure because the entry outlives this call. Whatever it
    // returns is dropped and null is answered, which fits AnswerKind::nothing; a command with a
    // real answer must therefore not be wrapped in this. The closure is not mutable, so the work
    // has to be callable as const.
    return [work](const CommandCall& call) -> core::JsonValue {
        work(call);
        return nullptr;
    };
}

// Work that is one change of the model, through the command pattern.
template <typename Change>
CommandWork changes(Change change) {
    // The outer closure owns its copy of the change. The inner one only borrows it and the call,
    // which holds as long as change_model runs it before returning. The change gets the model and
    // the decoded arguments but not the call, so a work that needs the window or the services has
    // to use does instead.
    return does([change](const CommandCall& call) {
        change_model(*call.app, [&](AppModel& model) { change(model, call.args); });
    });
}

// A change of the open trip, after which the legs without roads are routed.
template <typename Change>
CommandWork changes_trip(Change change) {
    // Routing starts after change_model has returned, so the thread finds the trip as changed and
    // does not have to wait for this change's lock. It is started whatever the change did: a stop
    // refused for an unusable position still leads to this call.
    return does([change](const CommandCall& call) {
        change_model(*call.app, [&](AppModel& model) { change(model, call.args); });
        start_routing_thread(call.app);
    });
}

// A change of the map to plan on: routing on it, and drawing it.
template <typename Change>
CommandWork changes_plan_map(Change change) {
    // The order matters: the new map has to be in the model before routing and drawing look for
    // it. The drawing service may be absent, and then only the drawing is left out. The command is
    // not refused for that, since choosing the map and routing on it work without it.
    return does([change](const CommandCall& call) {
        change_model(*call.app, [&](AppModel& model) { change(model, call.args); });
        start_routing_thread(call.app);
        if (call.services.start_drawing_planner_map)
            call.services.start_drawing_planner_map(call.app);
    });
}

// Work handed over at start-up; none, so refused, when it was not.
CommandWork from_service(const std::function<core::JsonValue(App&)>& service) {
    // The service is captured by copy, not by reference, because the services it comes from are
    // moved into the table once all entries are built. A null work rather than an empty closure is
    // what lets the table tell that there is nothing to run.
    if (!service) return nullptr;
    return [service](const CommandCall& call) { return service(*call.app); };
}

// Work handed over at start-up that answers nothing, run as `body` runs it; none, so refused, when
// it was not.
template <typename Service, typename Body>
CommandWork handed_over(const Service& service, Body body) {
    // The service may have any signature, as long as it can be tested for being set; the body
    // picks its arguments out of the call. Both are copied into the work, so they stay valid after
    // the services have been moved away.
    if (!service) return nullptr;
    return does([service, body](const CommandCall& call) { body(service, call); });
}

// Stands in when a search gives no result of its own, both when run_place_search returns nothing
// and when the thread fails, so the page reads the same three keys in either case. The counts are
// spelled as std::uint64_t so that their JSON type does not depend on how a bare 0 converts.
core::JsonValue empty_search_answer() {
    core::JsonValue answer = core::JsonValue::object();
    answer.set("places", core::JsonValue::array());
    answer.set("tilesRead", std::uint64_t{0});
    answer.set("tilesTotal", std::uint64_t{0});
    return answer;
}

// Runs on a thread of its own, so that reading the log does not hold up the window. The entry is
// built with the usual settings first and then given its thread, label and fallback.
CommandEntry log_text_command() {
    CommandEntry entry = command(
        "log_text", Takes::shared, {},
        [](const CommandCall& call) -> core::JsonValue {
            // Without a diagnostics service the inputs keep their default values and the log is
            // still read: the service only adds to the answer and is no condition for it.
            DiagnosticsInputs inputs;
            if (call.services.diagnostics) inputs = call.services.diagnostics(*call.app);
            return log_text_json(log_text(inputs));
        },
        AnswerKind::json);
    entry.run = RunKind::own_thread;
    entry.thread_label = "Reading the log";
    // Called with the reason when the work fails. The reason goes to the log, and the page still
    // gets an answer in its usual form, with the first two fields empty and the support address
    // filled in.
    entry.fallback = [](const std::string& why) {
        log_error(fmt::format("log window: could not read the log: {}", why));
        return log_text_json({{}, {}, std::string(support_address)});
    };
    return entry;
}

// Searches on its own thread, as log_text does, because the work reads map tiles and the window
// must stay usable meanwhile.
CommandEntry place_search_command() {
    CommandEntry entry = command(
        "place_search", Takes::shared, {text("query")},
        [](const CommandCall& call) -> core::JsonValue {
            // No value means that the search has nothing to answer, which is not an error: the
            // page gets the empty answer and nothing is logged here. A found answer is moved out,
            // as the local optional ends with this call.
            std::optional<core::JsonValue> found =
                run_place_search(call.args.text("query"), *call.app);
            return found ? std::move(*found) : empty_search_answer();
        },
        AnswerKind::json);
    entry.run = RunKind::own_thread;
    entry.thread_label = "Searching the map";
    // Unlike a search without a value, a failed one is logged. The page gets the same empty answer
    // for both, so the log is where the two can be told apart.
    entry.fallback = [](const std::string& why) {
        log_error(fmt::format("map: the search did not finish: {}", why));
        return empty_search_answer();
    };
    return entry;
}

// The first three commands rest on services handed over at start-up, and each is refused on its
// own if its service was not given. The others call the program directly and work in any case.
std::vector<CommandEntry> state_and_window_commands(const CommandServices& services) {
    return {
        command("state", Takes::shared, {}, from_service(services.build_state), AnswerKind::json),
        command("scene", Takes::shared, {}, from_service(services.build_scene), AnswerKind::json),
        command("map_source", Takes::shared, {}, from_service(services.map_source),
                AnswerKind::json),
        command("set_tab", Takes::both, {text("tab")},
                does([](const CommandCall& c) { set_tab(c.app, c.args.text("tab")); })),
        command("set_panel_width", Takes::both, {number("width")}, does([](const CommandCall& c) {
                    set_panel_width(*c.app, c.args.number("width"));
                })),
        command("dismiss_notice", Takes::both, {},
                does([](const CommandCall& c) { dismiss_notice(*c.app); })),
        command("quit", Takes::app, {},
                does([](const CommandCall& c) { quit_program(*c.window); })),
        command("click", Takes::both, {text("kind"), text("id"), flag("extend"), flag("range")},
                does([](const CommandCall& c) {
                    // kind and id are both text, and extend and range are both flags, so the
                    // compiler would not notice a swap. Their order here has to follow the
                    // parameters of click_row.
                    click_row(*c.app, c.args.text("kind"), c.args.text("id"), c.args.flag("extend"),
                              c.args.flag("range"));
                })),
        command("toggle_tick", Takes::both, {text("kind"), text("id")},
                does([](const CommandCall& c) {
                    toggle_row_tick(*c.app, c.args.text("kind"), c.args.text("id"));
                })),
        command("select_all", Takes::both, {text("list")},
                does([](const CommandCall& c) { select_all_rows(*c.app, c.args.text("list")); })),
        command("mark", Takes::both, {text("which")},
                does([](const CommandCall& c) { mark_gps_files(*c.app, c.args.text("which")); })),
    };
}

// place_search has its own builder because it needs a thread and a fallback; the other entries
// here are plain window-thread commands that answer nothing.
std::vector<CommandEntry> graph_spacing_and_places_commands() {
    return {
        command("graph_toggle", Takes::both, {},
                does([](const CommandCall& c) { graph_toggle(*c.app); })),
        command("graph_speed", Takes::both, {flag("speed")},
                does([](const CommandCall& c) { graph_speed(*c.app, c.args.flag("speed")); })),
        command("set_spacing", Takes::both, {number("km")},
                does([](const CommandCall& c) { set_spacing(*c.app, c.args.number("km")); })),
        command("set_place_category", Takes::both, {maybe_small("id"), flag("shown")},
                does([](const CommandCall& c) {
                    // A missing id is passed on as an empty optional and not as 0, which keeps "no
                    // id" apart from the category with the number 0.
                    const auto id = c.args.maybe<std::uint64_t>("id");
                    set_place_category(
                        *c.app, id ? std::optional(static_cast<std::uint8_t>(*id)) : std::nullopt,
                        c.args.flag("shown"));
                })),
        command("places_do", Takes::both,
                {text("what"), maybe_text("id"), maybe_text("text"), maybe_number("lat"),
                 maybe_number("lon"), maybe_small("category")},
                does([](const CommandCall& c) {
                    // One command serves several actions, so only `what` is required and the rest
                    // depends on it. A missing id or text becomes an empty string, which places_do
                    // cannot tell from one sent empty, whereas a missing position or category
                    // stays an empty optional. lat and lon are optional one by one, so one can
                    // arrive without the other.
                    const auto category = c.args.maybe<std::uint64_t>("category");
                    places_do(c.app,
                              {c.args.text("what"), c.args.maybe<std::string>("id").value_or(""),
                               c.args.maybe<std::string>("text").value_or(""),
                               c.args.maybe<double>("lat"), c.args.maybe<double>("lon"),
                               category ? std::optional(static_cast<std::int64_t>(*category))
                                        : std::nullopt});
                })),
        place_search_command(),
    };
}

// log_from_window takes neither the app nor the window, so the page can write to the log without
// either. The commands made with handed_over are refused one by one where their service is
// missing.
std::vector<CommandEntry> log_help_and_update_commands(const CommandServices& services) {
    return {
        command("log_from_window", Takes::none, {text("text")},
                does([](const CommandCall& c) { log_from_window(c.args.text("text")); })),
        log_text_command(),
        command("email_log", Takes::app, {text("header"), text("log")},
                does([](const CommandCall& c) {
                    // The page sends the header and the log text it shows, while the version is
                    // added here from the running program.
                    email_log(c.window->shell(), running_version(), c.args.text("header"),
                              c.args.text("log"));
                })),
        command("show_log_folder", Takes::app, {},
                does([](const CommandCall& c) { show_log_folder(c.window->shell()); })),
        command("open_site", Takes::app, {},
                handed_over(services.open_site,
                            [](const auto& open, const CommandCall& c) { open(c.window); })),
        command("whats_new", Takes::both, {},
                handed_over(services.whats_new,
                            [](const auto& show, const CommandCall& c) { show(*c.app); })),
        command("dismiss_whats_new", Takes::both, {},
                handed_over(services.dismiss_whats_new,
                            [](const auto& dismiss, const CommandCall& c) { dismiss(*c.app); })),
        command("install_update", Takes::both, {},
                handed_over(
                    services.install_update,
                    [](const auto& install, const CommandCall& c) { install(c.app, c.window); })),
        command("open_download", Takes::app, {text("url")},
                handed_over(services.open_download,
                            [](const auto& open, const CommandCall& c) {
                                open(c.window, c.args.text("url"));
                            })),
    };
}

// The page's paths are JSON text; a name that is not UTF-8 comes with its bytes escaped beside
// it, and those bytes, not the text shown, name the file.
std::vector<std::filesystem::path> as_paths(const std::vector<std::string>& texts,
                                            const std::optional<std::vector<std::string>>& bytes) {
    // The result has one path for each text, in the same order, with duplicates kept; an empty
    // list gives no paths.
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::optional<std::string> own;
        // Bytes belong to texts by index, so they count only if both lists are equally long. With
        // two texts and one entry of bytes, pairing would be a guess, and both paths are made from
        // their texts. A single entry that gives no bytes falls back to its own text, and the
        // others keep theirs.
        if (bytes && bytes->size() == texts.size()) own = core::unescape_path_bytes((*bytes)[i]);
        paths.emplace_back(own ? std::move(*own) : texts[i]);
    }
    return paths;
}

// Apart from clear_outbox and send_again, which are plain changes of the model, these commands
// hand the call to a function that does its own locking and threading. The two delete requests
// answer JSON; the others answer nothing.
std::vector<CommandEntry> files_outbox_and_gps_commands() {
    return {
        command("choose_files", Takes::both, {},
                does([](const CommandCall& c) { choose_files(c.app, *c.window); })),
        command("open_paths", Takes::both, {texts("paths"), maybe_texts("pathBytes")},
                does([](const CommandCall& c) {
                    // pathBytes is optional: without it as_paths uses the texts alone.
                    open_paths_in_app(
                        c.app, as_paths(c.args.texts("paths"),
                                        c.args.maybe<std::vector<std::string>>("pathBytes")));
                })),
        command("show_backups", Takes::both, {},
                does([](const CommandCall& c) { show_backups(*c.app, *c.window); })),
        command("set_destination", Takes::both, {text("id")},
                does([](const CommandCall& c) { set_destination(*c.app, c.args.text("id")); })),
        command("clear_outbox", Takes::both, {},
                changes([](AppModel& model, const DecodedArgs&) { empty_outbox(model); })),
        command("send", Takes::both, {},
                does([](const CommandCall& c) { send_outbox_to_gps(c.app); })),
        command("refresh_gps", Takes::both, {},
                does([](const CommandCall& c) { start_reading_gps(c.app); })),
        command("eject", Takes::both, {}, does([](const CommandCall& c) { eject_gps(c.app); })),
        command("resend_skipped", Takes::both, {},
                does([](const CommandCall& c) { resend_skipped_routes(c.app); })),
        command("stage_fix", Takes::both, {text("id")},
                does([](const CommandCall& c) { stage_route_fix(c.app, c.args.text("id")); })),
        command("send_again", Takes::both, {text("base")},
                changes([](AppModel& model, const DecodedArgs& args) {
                    // This only changes the model. No GPS job is started here, unlike send, which
                    // calls send_outbox_to_gps.
                    send_deleted_trip_again(model, args.text("base"));
                })),
        command("rename", Takes::both, {text("kind"), text("id"), text("name")},
                does([](const CommandCall& c) {
                    rename_item(c.app, c.args.text("kind"), c.args.text("id"), c.args.text("name"));
                })),
        command(
            "request_delete", Takes::both, {text("kind"), text("id")},
            [](const CommandCall& c) {
                // Not wrapped in does, which would drop the returned value. The AnswerKind::json
                // given with the entry has to match what is returned here.
                return request_delete_item(c.app, c.args.text("kind"), c.args.text("id"));
            },
            AnswerKind::json),
        command(
            "request_delete_marked", Takes::both, {},
            [](const CommandCall& c) { return request_delete_ticked_files(c.app); },
            AnswerKind::json),
        command("delete_items", Takes::both, {texts("ids")}, does([](const CommandCall& c) {
                    delete_items_from_gps(c.app, c.args.texts("ids"));
                })),
        command("delete_map", Takes::both, {text("id")},
                does([](const CommandCall& c) { delete_map_from_gps(c.app, c.args.text("id")); })),
        command("save", Takes::both, {text("kind"), text("id")}, does([](const CommandCall& c) {
                    save_item_from_gps(c.app, c.args.text("kind"), c.args.text("id"));
                })),
        command("save_logs", Takes::both, {texts("ids")},
                does([](const CommandCall& c) { save_trip_logs(c.app, c.args.texts("ids")); })),
    };
}

// Two commands here answer something: history_copy_table a text and history_rename_group a flag.
// They return their value directly, and all the others go through does.
std::vector<CommandEntry> history_commands() {
    return {
        command("history_add", Takes::both, {},
                does([](const CommandCall& c) { history_add(c.app, *c.window); })),
        command("history_save", Takes::both, {texts("ids")}, does([](const CommandCall& c) {
                    history_save(c.app, c.window, c.args.texts("ids"));
                })),
        command("history_save_csv", Takes::both, {},
                does([](const CommandCall& c) { history_save_csv(c.app, c.window); })),
        command(
            "history_copy_table", Takes::both, {},
            [](const CommandCall& c) -> core::JsonValue { return history_copy_table(*c.app); },
            AnswerKind::text),
        command("history_remove", Takes::both, {texts("ids")},
                does([](const CommandCall& c) { history_remove(*c.app, c.args.texts("ids")); })),
        command("history_month", Takes::both, {text("key")},
                does([](const CommandCall& c) { history_month(*c.app, c.args.text("key")); })),
        command("history_view", Takes::both, {text("view")},
                does([](const CommandCall& c) { history_view(c.app, c.args.text("view")); })),
        command("history_sort_table", Takes::both, {text("column")}, does([](const CommandCall& c) {
                    history_sort_table(*c.app, c.args.text("column"));
                })),
        command("history_order", Takes::both, {},
                does([](const CommandCall& c) { history_order(*c.app); })),
        command("history_toggle", Takes::both, {text("key")},
                does([](const CommandCall& c) { history_toggle(*c.app, c.args.text("key")); })),
        command("history_show", Takes::both, {text("key")},
                does([](const CommandCall& c) { history_show(*c.app, c.args.text("key")); })),
        command("history_select_all", Takes::both, {},
                does([](const CommandCall& c) { history_select_all(*c.app); })),
        command("history_deselect", Takes::both, {},
                does([](const CommandCall& c) { history_deselect(*c.app); })),
        command("history_new_group", Takes::both, {text("name")},
                does([](const CommandCall& c) { history_new_group(*c.app, c.args.text("name")); })),
        command("history_add_to_group", Takes::both, {text("id")}, does([](const CommandCall& c) {
                    history_add_to_group(*c.app, c.args.text("id"));
                })),
        command("history_take_out", Takes::both, {text("group"), text("id")},
                does([](const CommandCall& c) {
                    // The group comes first and the track second. Both are text, so a swap would
                    // compile and look for the track among the groups.
                    history_take_out(*c.app, c.args.text("group"), c.args.text("id"));
                })),
        command(
            "history_rename_group", Takes::both, {text("id"), text("name")},
            [](const CommandCall& c) -> core::JsonValue {
                // The result is returned so that the page learns how the renaming went; with does
                // it would get null whatever happened.
                return history_rename_group(*c.app, c.args.text("id"), c.args.text("name"));
            },
            AnswerKind::flag),
        command("history_delete_group", Takes::both, {text("id")}, does([](const CommandCall& c) {
                    history_delete_group(*c.app, c.args.text("id"));
                })),
        command("settings_choose_folder", Takes::both, {},
                does([](const CommandCall& c) { settings_choose_folder(c.app, *c.window); })),
        command("settings_default_folder", Takes::both, {},
                does([](const CommandCall& c) { settings_default_folder(c.app); })),
        command("show_history_folder", Takes::both, {},
                does([](const CommandCall& c) { show_history_folder(c.app, *c.window); })),
        command("dismiss_settings_problem", Takes::both, {},
                does([](const CommandCall& c) { dismiss_settings_problem(*c.app); })),
        command("gpx_save_ask", Takes::both, {text("place")},
                does([](const CommandCall& c) { gpx_save_ask(*c.app, c.args.text("place")); })),
        command("gpx_save_one", Takes::both, {flag("one")},
                does([](const CommandCall& c) { gpx_save_one(*c.app, c.args.flag("one")); })),
        command("gpx_save_choose", Takes::both, {},
                does([](const CommandCall& c) { gpx_save_choose_in_window(c.app, c.window); })),
        command("gpx_save_show", Takes::both, {},
                does([](const CommandCall& c) { gpx_save_show(*c.app, c.window->shell()); })),
        command("gpx_save_cancel", Takes::both, {},
                does([](const CommandCall& c) { gpx_save_cancel(*c.app); })),
    };
}

// The change_ commands drive a trim, split or join, and the points_ commands an edit of single
// points. None of them starts routing, as they work on history tracks and not on the open trip.
std::vector<CommandEntry> track_change_commands() {
    return {
        command("change_start", Takes::both, {text("kind")},
                does([](const CommandCall& c) { change_start(*c.app, c.args.text("kind")); })),
        command("change_move", Takes::both, {text("which"), number("lat"), number("lon")},
                does([](const CommandCall& c) {
                    // The position is passed on as the page sent it, because change_move checks it
                    // itself. The planning commands further down do that check in their own
                    // lambdas instead.
                    change_move(*c.app, c.args.text("which"), c.args.number("lat"),
                                c.args.number("lon"));
                })),
        command("change_step", Takes::both, {text("which"), integer("by")},
                does([](const CommandCall& c) {
                    change_step(*c.app, c.args.text("which"), c.args.integer("by"));
                })),
        command("change_rename", Takes::both, {text("name"), maybe_count("part")},
                does([](const CommandCall& c) {
                    // Without a part the optional stays empty, which keeps "no part named" apart
                    // from part 0.
                    change_rename(*c.app, c.args.text("name"), c.args.maybe<std::uint64_t>("part"));
                })),
        command("change_save", Takes::both, {},
                does([](const CommandCall& c) { change_save(*c.app); })),
        command("change_cancel", Takes::both, {},
                does([](const CommandCall& c) { change_cancel(*c.app); })),
        command("change_trash_originals", Takes::both, {},
                does([](const CommandCall& c) { change_trash_originals(*c.app); })),
        command("points_start", Takes::both, {},
                does([](const CommandCall& c) { points_start(*c.app); })),
        command("points_choose", Takes::both, {count("index"), flag("extend")},
                does([](const CommandCall& c) {
                    // The index is a count, read without a sign. Whether it lies within the track
                    // cannot be known here and is left to the code that holds the points.
                    points_choose(*c.app, c.args.count("index"), c.args.flag("extend"));
                })),
        command("points_move", Takes::both, {count("index"), number("lat"), number("lon")},
                does([](const CommandCall& c) {
                    points_move(*c.app, c.args.count("index"), c.args.number("lat"),
                                c.args.number("lon"));
                })),
        command("points_add", Takes::both, {count("after"), number("lat"), number("lon")},
                does([](const CommandCall& c) {
                    points_add(*c.app, c.args.count("after"), c.args.number("lat"),
                               c.args.number("lon"));
                })),
        command("points_rename", Takes::both, {text("name")},
                does([](const CommandCall& c) { points_rename(*c.app, c.args.text("name")); })),
        command("points_do", Takes::both, {text("what")},
                does([](const CommandCall& c) { points_do(*c.app, c.args.text("what")); })),
    };
}

// The helper each entry uses decides about routing: creating or opening a trip goes through
// changes_trip, as its legs may still lack roads, while closing, deleting, choosing a day,
// splitting and enlarging go through changes and start none.
std::vector<CommandEntry> trip_commands() {
    return {
        command("plan_new_trip", Takes::both,
                {text("name"), maybe_text("firstDay"), integer("leaveAt")},
                changes_trip([](AppModel& model, const DecodedArgs& args) {
                    // firstDay may be missing, and the trip is then created with an empty optional
                    // for it; the name and the leaving time are required.
                    create_trip(model, args.text("name"), args.maybe<std::string>("firstDay"),
                                args.integer("leaveAt"));
                })),
        command("plan_open", Takes::both, {text("id")},
                changes_trip([](AppModel& model, const DecodedArgs& args) {
                    open_trip(model, args.text("id"));
                })),
        command("plan_close", Takes::both, {},
                changes([](AppModel& model, const DecodedArgs&) { close_trip(model); })),
        command("plan_delete_trip", Takes::both, {text("id")},
                changes([](AppModel& model, const DecodedArgs& args) {
                    delete_trip_file(model, args.text("id"));
                })),
        command("plan_select_day", Takes::both, {count("number")},
                changes([](AppModel& model, const DecodedArgs& args) {
                    select_plan_day(model, args.count("number"));
                })),
        command("plan_settings", Takes::both,
                {maybe_text("firstDay"), maybe_integer("leaveAt"), maybe_text("name"),
                 maybe_flag("shorter")},
                does([](const CommandCall& c) {
                    // The change is put together before change_model is called, so the lock is
                    // held only while it is applied. Each setting is filled from its own argument,
                    // so the page can send one setting without the others.
                    TripSettingsChange change;
                    // Set only if the page sent a day; otherwise the field keeps its default. The
                    // value is moved out, as the local optional is not used again.
                    if (auto first_day = c.args.maybe<std::string>("firstDay"))
                        change.first_day = std::optional(std::move(*first_day));
                    change.leave_at = c.args.maybe<std::int64_t>("leaveAt");
                    change.name = c.args.maybe<std::string>("name");
                    change.shorter = c.args.maybe<bool>("shorter");
                    change_model(*c.app,
                                 [&](AppModel& model) { change_trip_settings(model, change); });
                    // This asks whether the setting was sent, not whether it is true: shorter is
                    // an optional, so a sent false starts routing as well, as switching back needs
                    // other roads too. A new name, day or leaving time alone starts none.
                    if (change.shorter) start_routing_thread(c.app);
                })),
        command("plan_split", Takes::both, {number("hours")},
                changes([](AppModel& model, const DecodedArgs& args) {
                    // The hours are a number and not a count, so a day of 7.5 hours can be asked
                    // for.
                    split_trip_into_days(model, args.number("hours"));
                })),
        command("plan_to_send", Takes::both, {}, changes([](AppModel& model, const DecodedArgs&) {
                    put_trip_days_on_send_list(model);
                })),
        command("plan_enlarge", Takes::both, {},
                changes([](AppModel& model, const DecodedArgs&) { toggle_plan_enlarged(model); })),
    };
}

// Adding, removing and moving stops changes which stops are neighbours, so these go through
// changes_trip. Names, stays, leaving times and the toggles go through changes and start no
// routing.
std::vector<CommandEntry> stop_commands() {
    return {
        command("plan_add_stop", Takes::both, {number("lat"), number("lon")},
                changes_trip([](AppModel& model, const DecodedArgs& args) {
                    // The position is checked inside the change. If it is unusable, no stop is
                    // added, but the call still runs through change_model and the routing start
                    // like any other.
                    if (const auto at =
                            position_from_map("planning", args.number("lat"), args.number("lon")))
                        add_stop_to_trip(model, at->lat, at->lon);
                })),
        command("plan_add_place", Takes::both, {number("lat"), number("lon"), maybe_text("name")},
                changes_trip([](AppModel& model, const DecodedArgs& args) {
                    // Same check as for plan_add_stop. The name is optional and is passed on empty
                    // when the page has none for the place.
                    if (const auto at =
                            position_from_map("planning", args.number("lat"), args.number("lon")))
                        add_named_place_to_trip(model, at->lat, at->lon,
                                                args.maybe<std::string>("name"));
                })),
        command("plan_remove_stop", Takes::both, {text("id")},
                changes_trip([](AppModel& model, const DecodedArgs& args) {
                    remove_stop_from_trip(model, args.text("id"));
                })),
        command("plan_move_stop", Takes::both, {text("id"), integer("by")},
                changes_trip([](AppModel& model, const DecodedArgs& args) {
                    // `by` is signed, so a stop can be moved towards either end of the trip. What
                    // happens at the ends is up to move_stop_in_trip.
                    move_stop_in_trip(model, args.text("id"), args.integer("by"));
                })),
        command("plan_rename_stop", Takes::both, {text("id"), text("name")},
                changes([](AppModel& model, const DecodedArgs& args) {
                    rename_trip_stop(model, args.text("id"), args.text("name"));
                })),
        command("plan_edit_stop", Takes::both, {text("id")},
                changes([](AppModel& model, const DecodedArgs& args) {
                    toggle_stop_editor(model, args.text("id"));
                })),
        command("plan_stay", Takes::both, {text("id"), integer("minutes")},
                changes([](AppModel& model, const DecodedArgs& args) {
                    // The minutes are read as a signed integer, so a negative value reaches
                    // set_stop_stay_minutes as it was sent; no range is applied here.
                    set_stop_stay_minutes(model, args.text("id"), args.integer("minutes"));
                })),
        command("plan_leave", Takes::both, {text("id"), integer("minutes")},
                changes([](AppModel& model, const DecodedArgs& args) {
                    set_stop_leave_time(model, args.text("id"), args.integer("minutes"));
                })),
        command("plan_night", Takes::both, {text("id")},
                changes([](AppModel& model, const DecodedArgs& args) {
                    toggle_stop_night(model, args.text("id"));
                })),
        command("plan_through", Takes::both, {text("id")},
                changes([](AppModel& model, const DecodedArgs& args) {
                    toggle_stop_through(model, args.text("id"));
                })),
        command(
            "plan_drag_line", Takes::both, {count("after"), number("lat"), number("lon")},
            [](const CommandCall& c) -> core::JsonValue {
                // Built without changes_trip because the page needs an answer, which the helpers
                // would drop. plan_drag_line gets the app itself and not a model under a lock.
                const auto at =
                    position_from_map("planning", c.args.number("lat"), c.args.number("lon"));
                // False means either that the position was unusable, in which case plan_drag_line
                // is not called at all, or that plan_drag_line itself answered false. The check
                // has to come first, since at is read in the call.
                return at && plan_drag_line(c.app, c.args.count("after"), at->lat, at->lon);
            },
            AnswerKind::flag),
    };
}

// Choosing a known or an installed map goes through changes_plan_map. The other entries either
// need something that helper does not pass on, such as the window, or must not start routing.
std::vector<CommandEntry> planning_map_commands() {
    return {
        command("plan_choose_map", Takes::both, {}, does([](const CommandCall& c) {
                    // The drawing service is handed on as it is, possibly empty, because the map
                    // is chosen inside plan_choose_map and drawing makes sense only after that.
                    plan_choose_map(c.app, *c.window, c.services.start_drawing_planner_map);
                })),
        command("plan_use_map", Takes::both, {text("id")},
                changes_plan_map([](AppModel& model, const DecodedArgs& args) {
                    use_known_planning_map(model, args.text("id"));
                })),
        command("plan_add_installed_map", Takes::both, {text("path")},
                changes_plan_map([](AppModel& model, const DecodedArgs& args) {
                    plan_on_installed_map(model, std::filesystem::path(args.text("path")));
                })),
        command("plan_remove_map", Takes::both, {}, does([](const CommandCall& c) {
                    // changes_plan_map is not used here because it would also start routing, and
                    // there is no map left to route on. Drawing is asked for after the removal, so
                    // that it finds the model without the map.
                    remove_plan_map(*c.app);
                    if (c.services.start_drawing_planner_map)
                        c.services.start_drawing_planner_map(c.app);
                })),
        command("plan_keep_ask", Takes::both, {},
                changes([](AppModel& model, const DecodedArgs&) { ask_keep_question(model); })),
        command("plan_keep", Takes::both, {text("answer")}, does([](const CommandCall& c) {
                    answer_keep_question(c.app, c.args.text("answer"));
                })),
    };
}

}  // namespace

// Puts the groups together into one table. The services are read while the groups are built and
// given to the table only at the end, so a new group that needs them has to be built before the
// return.
CommandTable make_command_table(CommandServices services) {
    std::vector<CommandEntry> all;
    // The elements of an initializer list are const, so each group is taken by value: only from
    // this copy can the entries be moved out. With a reference to the element, std::move would
    // quietly copy every entry. The groups are built and added from left to right, which gives the
    // table its order.
    for (auto group : {state_and_window_commands(services), graph_spacing_and_places_commands(),
                       log_help_and_update_commands(services), files_outbox_and_gps_commands(),
                       history_commands(), track_change_commands(), trip_commands(),
                       stop_commands(), planning_map_commands()}) {
        for (CommandEntry& entry : group)
            all.push_back(std::move(entry));
    }
    // The works keep their own copies of the services they captured, so moving the rest away here
    // does not empty them. The table needs the services too, because some works read call.services
    // only when they run, such as the one that draws the planning map.
    return CommandTable(std::move(all), std::move(services));
}

}  // namespace tarnwick::app
