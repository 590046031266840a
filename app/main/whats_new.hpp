// What is new after an update: the notes of each released version, kept in the program as a
// short document, and the record the panel shows after an update or when the user asks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app_fwd.hpp"
#include "app/model/model.hpp"

namespace tarnwick::app {

// The document as built into the program: a title and notes for its maintainers, then one
// "## {version}" section a released version, newest first, each change a "- " line.
std::string_view whats_new_document();

// The sections in the document's order; a section without a change is left out.
std::vector<WhatsNewSection> read_whats_new_document(std::string_view document);
// The sections not newer than the running version, in order.
std::vector<WhatsNewSection> keep_current_whats_new(std::vector<WhatsNewSection> sections,
                                                    std::string_view running);
// Every section up to the running version, without a version run before.
WhatsNewRecord whats_new_for_command(std::string_view document, std::string_view running);
// The sections after the version that ran last, up to the running one, newest first; none on a
// first start, on the same version, after a downgrade, or when no section lies between.
std::optional<WhatsNewRecord> whats_new_after_update(const std::optional<std::string>& last,
                                                     std::string_view document,
                                                     std::string_view running);

// The setting `lastVersionRun` when it is a text, else the version of the previous run's start
// line in the log.
std::optional<std::string> find_last_version_run(const SettingsStore& settings,
                                                 const std::optional<std::string>& log_version);
// Under the model lock at start-up: stores the running version as `lastVersionRun` and puts what
// is new since the last version into the model.
void note_version_run(AppModel& model, const std::optional<std::string>& log_version);

// The commands: show every section up to the running version, or close the list.
void whats_new(App& app);
void dismiss_whats_new(App& app);

}  // namespace tarnwick::app
