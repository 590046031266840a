/*
 * Builds the JSON of the history page and its footer from a context that holds the model, the
 * clock and the chosen tracks. The overloads that take a model read that context and pass it on.
 * The page stops at an invitation when no track is kept, and the totals, sections and table are
 * built only after that test. The chosen tracks travel in two forms: as pointers, for their
 * lengths and dates, and as a set of ids, for matching table rows and group members.
 */
#include "app/panel/history_page.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/panel/history_rows.hpp"
#include "app/panel/history_sections.hpp"
#include "app/panel/history_table.hpp"
#include "app/panel/view_records.hpp"
#include "core/history_changes.hpp"
#include "core/history_store.hpp"
#include "core/map_file_names.hpp"

namespace tarnwick::app {

using core::JsonValue;

namespace {

// The pointers are followed without a test, so none may be null. With nothing chosen the sum is 0.
double chosen_km(const HistoryEntryRefs& chosen) {
    double km = 0;
    for (const core::HistoryEntry* track : chosen)
        km += track->length_km;
    return km;
}

JsonValue figure(std::string value, std::string_view label) {
    JsonValue object = JsonValue::object();
    object.set("value", std::move(value));
    object.set("label", label);
    return object;
}

// Needs at least one entry, because the oldest track is read with back(), which is undefined on an
// empty container; build_history_page returns before this call in that case. The figures cover the
// whole history, so a change of choice alters just anyChosen.
JsonValue build_history_totals(const HistoryRowContext& context, HistoryView view) {
    const auto& entries = context.model->history.index.entries;
    double km = 0;
    double seconds = 0;
    for (const core::HistoryEntry& entry : entries) {
        km += entry.length_km;
        seconds += core::history_entry_duration_seconds(entry);
    }
    JsonValue totals = JsonValue::object();
    // Seconds are added up first and divided once, so rounding touches the total and not the
    // single tracks: 5400 s and 1800 s make 2 hours.
    totals.set("figures", JsonValue::Array{figure(history_km_text(km, 100), "KM"),
                                           figure(fmt::format("{}", entries.size()),
                                                  entries.size() == 1 ? "TRACK" : "TRACKS"),
                                           figure(rounded_number_text(seconds / 3600.0), "HOURS")});
    // Entries are newest first: the last is the oldest track.
    const std::string since = core::ascii_upper_case(
        format_local_time(entries.back().start, "%B %Y", context.clock.zone));
    totals.set("line", fmt::format("SINCE {}{}KEPT ON THIS COMPUTER", since, part_joiner));
    totals.set("views", make_history_view_choices(view));
    totals.set("selectAll", make_button("SELECT ALL", "history_select_all"));
    totals.set("deselectAll", make_button("DESELECT ALL", "history_deselect"));
    totals.set("anyChosen", !context.chosen.empty());
    // A default JsonValue is null, so outside the list view the order key is still sent, without a
    // button.
    JsonValue order;
    if (view == HistoryView::list) {
        order =
            make_button(history_newest_first(*context.model) ? "NEWEST FIRST ↓" : "OLDEST FIRST ↑",
                        "history_order");
    }
    totals.set("order", std::move(order));
    return totals;
}

// The count comes from the context while groups are matched through chosen_ids, so both must
// describe the same choice. Nothing chosen is valid input: the title then says 0 tracks and the
// dates are empty.
JsonValue build_group_sheet(const HistoryRowContext& context,
                            const std::set<std::string>& chosen_ids) {
    const std::size_t chosen = context.chosen.size();
    JsonValue sheet = JsonValue::object();
    sheet.set("title", chosen == 1 ? std::string("ADD 1 TRACK TO A GROUP")
                                   : fmt::format("ADD {} TRACKS TO A GROUP", chosen));
    std::string dates;
    // At most four dates are written out and the rest are counted. Six tracks give four dates and
    // " and 2 more"; with four tracks the tail is empty.
    for (std::size_t index = 0; index < chosen && index < 4; ++index) {
        if (index > 0) dates += ", ";
        dates += format_weekday_date(*context.chosen[index], context.clock.zone);
    }
    const std::string more = chosen >= 5 ? fmt::format(" and {} more", chosen - 4) : "";
    sheet.set("sub", fmt::format("{}{}{}{} km", dates, more, part_joiner,
                                 history_km_text(chosen_km(context.chosen))));
    sheet.set("groups",
              make_group_choices(core::sorted_history_groups(context.model->history.index),
                                 chosen_ids, chosen));
    return sheet;
}

JsonValue build_history_table_view(const HistoryRowContext& context,
                                   const std::set<std::string>& chosen_ids) {
    const AppModel& model = *context.model;
    HistoryTableRows table = build_history_table_rows(model, chosen_ids);
    JsonValue view = JsonValue::object();
    view.set("columns", build_history_table_columns(model));
    // The count is taken before the rows are moved into the view, because the ALL line below still
    // needs it and a moved-from array can no longer be relied on for it.
    const std::size_t rows = table.rows.size();
    view.set("rows", std::move(table.rows));
    // Stays null while no row of the table is chosen, so the summary of ticked rows is present
    // only when it has something to sum.
    JsonValue ticked;
    if (table.chosen > 0) {
        ticked = JsonValue::object();
        ticked.set("count", fmt::format("{} TICKED", table.chosen));
        ticked.set("km", fmt::format("{:.1f}", table.chosen_km));
        ticked.set("time", history_hours_text(table.chosen_seconds));
        ticked.set("points", fmt::format("{}", table.chosen_points));
    }
    view.set("ticked", std::move(ticked));
    view.set("all", fmt::format("ALL {}{}{:.1f} KM{}{}", rows, part_joiner, table.total_km,
                                part_joiner, history_hours_text(table.total_seconds)));
    const std::size_t chosen = chosen_ids.size();
    // The label follows the choice: none offers the table, one uses the singular, and 5 gives
    // "COPY 5 ROWS". The command is the same in the three cases.
    view.set("copy", make_button(chosen == 0   ? std::string("COPY TABLE")
                                 : chosen == 1 ? std::string("COPY 1 ROW")
                                               : fmt::format("COPY {} ROWS", chosen),
                                 "history_copy_table"));
    view.set("csv", make_button("SAVE AS CSV…", "history_save_csv"));
    JsonValue place = JsonValue::object();
    // The footer's save button sends the same gpx_save_ask command with "history" as its place, so
    // this word is what tells the two apart.
    place.set("place", "table");
    view.set("gpx", make_button("SAVE AS GPX…", "gpx_save_ask", std::move(place)));
    return view;
}

// The flag is added to an ordinary button, so a tool that does not suit the current choice is
// still sent, marked as not enabled, and does not vanish from the footer.
JsonValue footer_button(std::string_view title, std::string_view command, JsonValue args,
                        bool enabled) {
    JsonValue button = make_button(title, command, std::move(args));
    button.set("enabled", enabled);
    return button;
}

// TRIM, SPLIT and JOIN share the change_start command, and this kind is what distinguishes them.
JsonValue change_args(std::string_view kind) {
    JsonValue args = JsonValue::object();
    args.set("kind", kind);
    return args;
}

}  // namespace

JsonValue build_history_page(const AppModel& model, const LocalClock& clock) {
    return build_history_page(read_history_row_context(model, clock));
}

JsonValue build_history_page(const HistoryRowContext& context) {
    const AppModel& model = *context.model;
    PageView page;
    // A missing folder does not end the page. The index in the model still decides between the
    // invitation and the tracks, so the warning can appear above either of them.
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
        JsonValue object = make_page(std::move(page));
        // The key is filled in with null when make_page has not set it, so a reader finds
        // "warning" on both return paths.
        if (!object.find("warning")) object.set("warning", JsonValue());
        return object;
    }
    const HistoryView view = read_history_view_setting(model);
    // The set is built once and shared by the table and the group sheet, which ask again and again
    // whether an id is chosen.
    std::set<std::string> chosen_ids;
    for (const core::HistoryEntry* track : context.chosen)
        chosen_ids.insert(track->id);
    page.totals = build_history_totals(context, view);
    page.sections = build_history_sections(context, view);
    if (view == HistoryView::table) page.table = build_history_table_view(context, chosen_ids);
    JsonValue object = make_page(std::move(page));
    if (!object.find("warning")) object.set("warning", JsonValue());
    if (!object.find("table")) object.set("table", JsonValue());
    // The group sheet is added to the finished object, after make_page, and it is sent whether or
    // not a track is chosen.
    object.set("groupSheet", build_group_sheet(context, chosen_ids));
    return object;
}

// The title is what the user reads; the word is what goes out as the argument of history_view, so
// it has to stay in step with whatever reads that command. Each view is listed once, so no more
// than one choice is active.
JsonValue::Array make_history_view_choices(HistoryView current) {
    struct Choice {
        HistoryView view;
        std::string_view title;
        std::string_view word;
    };
    static constexpr std::array<Choice, 4> choices = {{{HistoryView::byDate, "BY DATE", "byDate"},
                                                       {HistoryView::groups, "GROUPS", "groups"},
                                                       {HistoryView::list, "LIST", "list"},
                                                       {HistoryView::table, "TABLE", "table"}}};
    JsonValue::Array objects;
    for (const Choice& choice : choices) {
        JsonValue object = JsonValue::object();
        object.set("title", choice.title);
        object.set("active", choice.view == current);
        object.set("command", "history_view");
        JsonValue args = JsonValue::object();
        args.set("view", choice.word);
        object.set("args", std::move(args));
        objects.push_back(std::move(object));
    }
    return objects;
}

// The chosen count must equal the number of ids in chosen_ids, because a group is full when its
// matches reach that count. With 3 chosen, a group that holds 2 of them gives "· 2 of 3 in it" and
// is not full; one that holds 3 gives "· in it" and is full.
JsonValue::Array make_group_choices(const std::vector<core::HistoryGroup>& groups,
                                    const std::set<std::string>& chosen_ids, std::size_t chosen) {
    JsonValue::Array choices;
    choices.reserve(groups.size());
    for (const core::HistoryGroup& group : groups) {
        // A member listed twice is still one track.
        const std::set<std::string_view> members(group.members.begin(), group.members.end());
        std::size_t in_it = 0;
        // The id set is keyed by std::string with the default ordering, which offers no lookup by
        // view, so a string is made for the test. The bool it returns adds 1 or 0.
        for (const std::string_view member : members)
            in_it += chosen_ids.contains(std::string(member));
        JsonValue choice = JsonValue::object();
        choice.set("id", group.id);
        choice.set("name", group.name);
        choice.set("count", fmt::format("{}", group.members.size()));
        // Without the first test, an empty choice would make every group full, since 0 matches
        // equal 0 chosen.
        const bool full = chosen > 0 && in_it == chosen;
        choice.set("inIt", in_it == 0 || chosen == 0 ? std::string()
                           : full                    ? std::string("· in it")
                                  : fmt::format("· {} of {} in it", in_it, chosen));
        choice.set("full", full);
        choices.push_back(std::move(choice));
    }
    return choices;
}

JsonValue build_history_footer(const AppModel& model, const LocalClock& clock) {
    return build_history_footer(read_history_row_context(model, clock));
}

// The footer has two parts. The change tools are left out altogether while the history is empty;
// the history part is always there, so files can be added to an empty history.
JsonValue build_history_footer(const HistoryRowContext& context) {
    const AppModel& model = *context.model;
    const bool any_track = !model.history.index.entries.empty();
    const HistoryEntryRefs& chosen = context.chosen;
    const std::size_t n = chosen.size();
    JsonValue footer = JsonValue::object();
    if (any_track) {
        JsonValue change = JsonValue::object();
        change.set("title", "CHANGE");
        // Editing, trimming and splitting take exactly one track and joining takes two or more, so
        // JOIN is never enabled together with the others. With nothing chosen the four are
        // disabled.
        change.set("buttons",
                   JsonValue::Array{
                       footer_button("EDIT POINTS", "points_start", JsonValue::object(), n == 1),
                       footer_button("TRIM", "change_start", change_args("trim"), n == 1),
                       footer_button("SPLIT", "change_start", change_args("split"), n == 1),
                       footer_button("JOIN", "change_start", change_args("join"), n > 1),
                   });
        footer.set("change", std::move(change));
    }
    JsonValue history = JsonValue::object();
    history.set("add", make_button("ADD GPX FILES…", "history_add"));
    JsonValue::Array buttons{make_button("FOLDER…", "open_settings")};
    if (n > 0) {
        JsonValue place = JsonValue::object();
        place.set("place", "history");
        buttons.push_back(make_button(fmt::format("SAVE {}", n), "gpx_save_ask", std::move(place)));
        // The trash button carries the ids of the tracks that its label counts, whereas the save
        // button sends just its place.
        JsonValue::Array ids;
        for (const core::HistoryEntry* track : chosen)
            ids.emplace_back(track->id);
        JsonValue args = JsonValue::object();
        args.set("ids", std::move(ids));
        buttons.push_back(
            make_button(fmt::format("TRASH {}", n), "history_remove", std::move(args)));
    }
    history.set("buttons", std::move(buttons));
    // Null until a track is chosen, so the key is present in both cases.
    JsonValue chosen_line;
    if (n > 0) {
        chosen_line = JsonValue::object();
        chosen_line.set("deselect", make_button("DESELECT ALL", "history_deselect"));
        chosen_line.set("group",
                        make_button(fmt::format("ADD {} TO GROUP…", n), "open_group_sheet"));
        chosen_line.set("text", fmt::format("{} CHOSEN{}{} KM", n, part_joiner,
                                            history_km_text(chosen_km(chosen))));
    }
    history.set("chosen", std::move(chosen_line));
    // The note is joined from two parts. The first is about changing tracks, is skipped for an
    // empty history and ends in a space so that the second can follow directly. With two tracks
    // chosen it explains JOIN, and then come the map and the groups; with none chosen the second
    // part names the history folder.
    std::string note;
    if (any_track) {
        note = n == 1  ? "A change is saved as a new track. The original stays in the history. "
               : n > 1 ? "JOIN puts chosen tracks end to end, in time order, as one new track. "
                       : "Choose a track to change it. ";
    }
    note += n > 0 ? std::string(
                        "Chosen tracks are the ones on the map. They can go into groups of "
                        "your own; a track can be in several, and taking it out of one "
                        "leaves it in the history.")
                  : fmt::format(
                        "Each track is its GPX file, as the GPS wrote it, in {} (change "
                        "it in Settings). Trashed ones can be put back from the Recycle "
                        "Bin.",
                        model.history.folder.string());
    history.set("note", std::move(note));
    footer.set("history", std::move(history));
    return footer;
}

}  // namespace tarnwick::app
