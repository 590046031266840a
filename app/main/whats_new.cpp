/*
 * Reads the notes document into sections and chooses which of them the model shows. At start-up
 * note_version_run compares the last version run with the running one and leaves a record only
 * after an update; the command builds its record from every section not newer than the running
 * version. Both go through the same reader, and the model's `whats_new` holds the result until it
 * is replaced or dismissed.
 */
#include "app/main/whats_new.hpp"

#include <algorithm>
#include <cctype>

#include "app/model/app.hpp"
#include "app/model/change_model.hpp"
#include "app/shell/build_info.hpp"
#include "app/shell/settings.hpp"
#include "app/shell/update.hpp"

namespace tarnwick::app {

namespace {

constexpr const SettingKey& last_version_key = setting::last_version_run;

// Returns a view into the given text, not a copy, so it is valid only as long as that text. Text
// made only of blanks gives an empty view.
std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Called at each "## " heading and once at the end. The reset is needed even after the move,
// because a moved-from optional still counts as holding a value.
void keep_if_it_has_changes(std::vector<WhatsNewSection>& sections,
                            std::optional<WhatsNewSection>& open) {
    if (open && !open->items.empty()) sections.push_back(std::move(*open));
    open.reset();
}

}  // namespace

std::vector<WhatsNewSection> read_whats_new_document(std::string_view document) {
    std::vector<WhatsNewSection> sections;
    std::optional<WhatsNewSection> open;
    while (!document.empty()) {
        const std::size_t end = document.find('\n');
        const std::string_view line =
            trim_blanks(document.substr(0, end == std::string_view::npos ? document.size() : end));
        // Removes the line with its feed: for "ab\ncd", `end` is 2 and three characters go,
        // leaving "cd". A last line without a feed takes all that is left, so the loop ends.
        document.remove_prefix(end == std::string_view::npos ? document.size() : end + 1);
        if (line.starts_with("## ")) {
            // Closes the section before even when this heading names no version, so that the lines
            // below it are not added to the wrong section.
            keep_if_it_has_changes(sections, open);
            const std::string_view version = trim_blanks(line.substr(3));
            // Only the first character decides. The cast matters because isdigit is undefined for
            // negative char values.
            if (!version.empty() && std::isdigit(static_cast<unsigned char>(version.front()))) {
                open = WhatsNewSection{std::string(version), {}};
            }
        } else if (!open || line.empty() || line.starts_with('#')) {
            continue;
        } else if (line.starts_with("- ")) {
            open->items.emplace_back(line.substr(2));
        } else if (!open->items.empty()) {
            open->items.back() += ' ';
            open->items.back() += line;
        }
    }
    // No heading follows the last section to close it.
    keep_if_it_has_changes(sections, open);
    return sections;
}

std::vector<WhatsNewSection> keep_current_whats_new(std::vector<WhatsNewSection> sections,
                                                    std::string_view running) {
    std::erase_if(sections, [&](const WhatsNewSection& section) {
        return is_version_newer(section.version, running);
    });
    return sections;
}

WhatsNewRecord whats_new_for_command(std::string_view document, std::string_view running) {
    return {std::nullopt, keep_current_whats_new(read_whats_new_document(document), running)};
}

std::optional<WhatsNewRecord> whats_new_after_update(const std::optional<std::string>& last,
                                                     std::string_view document,
                                                     std::string_view running) {
    // The test is strict, so the same version and a downgrade both end here before the document is
    // read.
    if (!last || !is_version_newer(running, *last)) return std::nullopt;
    const std::vector<WhatsNewSection> all = read_whats_new_document(document);
    std::vector<WhatsNewSection> since = whats_new_since_last_run(all, running, *last);
    if (since.empty()) return std::nullopt;
    // Sorts by version, so newest first does not depend on the document's order.
    std::ranges::stable_sort(since, [](const WhatsNewSection& a, const WhatsNewSection& b) {
        return is_version_newer(a.version, b.version);
    });
    return WhatsNewRecord{*last, std::move(since)};
}

std::optional<std::string> find_last_version_run(const SettingsStore& settings,
                                                 const std::optional<std::string>& log_version) {
    if (auto stored = read_setting_text(settings, last_version_key.name)) return stored;
    return log_version;
}

void note_version_run(AppModel& model, const std::optional<std::string>& log_version) {
    // Must come before the store below, which would otherwise make the last version equal the
    // running one and hide every update.
    const std::optional<std::string> last = find_last_version_run(model.settings, log_version);
    store_setting_text_and_save(model.settings, last_version_key, running_version());
    model.whats_new = whats_new_after_update(last, whats_new_document(), running_version());
}

void whats_new(App& app) {
    change_model(app, [](AppModel& model) {
        model.whats_new = whats_new_for_command(whats_new_document(), running_version());
    });
}

void dismiss_whats_new(App& app) {
    change_model(app, [](AppModel& model) { model.whats_new.reset(); });
}

}  // namespace tarnwick::app
