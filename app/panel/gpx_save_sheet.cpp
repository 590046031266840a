/*
 * Builds the JSON for the sheet that asks how to save tracks as GPX, or that reports how the last
 * save went. An open session comes first and supplies its own place; once it is closed, the stored
 * outcome supplies the place and the text. Either way, a sheet that belongs to another tab gives a
 * null value.
 */
#include "app/panel/gpx_save_sheet.hpp"

#include "app/history/gpx_save.hpp"

namespace tarnwick::app {

using core::JsonValue;

namespace {

Tab tab_of_gpx_save_place(GpxSavePlace place) {
    switch (place) {
        case GpxSavePlace::history:
        case GpxSavePlace::table:
            return Tab::History;
        case GpxSavePlace::onGPS:
            return Tab::OnTheGps;
        case GpxSavePlace::trip:
            break;
    }
    return Tab::Plan;
}

}  // namespace

JsonValue build_gpx_save_sheet(const AppModel& model, const LocalClock& clock) {
    const GpxSaveSession& session = model.gpx_save;
    JsonValue sheet = JsonValue::object();
    if (session.sheet != GpxSaveSheet::closed) {
        // Returning here, and not going on to the outcome, means that a question open on another
        // tab also hides the result of an earlier save.
        if (model.tab != tab_of_gpx_save_place(session.place)) return JsonValue();
        const bool one_file = session.sheet == GpxSaveSheet::one;
        // Counted afresh, so that choosing or ticking while the sheet asks shows at once.
        const core::GpxSaveChoices choices = core::describe_gpx_save_choices(
            gpx_save_kind(session.place), count_items_to_save_as_gpx(model, session.place, clock),
            one_file);
        sheet.set("each", choices.each);
        sheet.set("kind", "ask");
        sheet.set("note", choices.note);
        sheet.set("oneFile", one_file);
        sheet.set("place", gpx_save_place_word(session.place));
        sheet.set("title", choices.title);
        return sheet;
    }
    const auto& outcome = session.outcome;
    if (!outcome || model.tab != tab_of_gpx_save_place(outcome->place)) return JsonValue();
    sheet.set("place", gpx_save_place_word(outcome->place));
    sheet.set("text", outcome->text);
    // An outcome with a title counts as saved; one without it is a failure and gets the fixed
    // heading.
    sheet.set("kind", outcome->title ? "saved" : "failed");
    sheet.set("title", outcome->title ? *outcome->title : std::string("COULD NOT SAVE THERE"));
    return sheet;
}

}  // namespace tarnwick::app
