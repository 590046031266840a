// The notes shown after an update. Lines end with a carriage return and a line feed, as the
// reader expects of the document wherever it was edited.
#include "app/main/whats_new.hpp"

namespace tarnwick::app {

namespace {

constexpr std::string_view document =
    "# What is new in Tarnwick\r\n"
    "\r\n"
    "For whoever edits this file: one section a released version, newest first, headed by\r\n"
    "\"## \" and the version as the update check names it. Each change is a line beginning\r\n"
    "\"- \", in plain sentences for the user that name the page's buttons and tabs in their\r\n"
    "capitals; a change may go on over the next lines. One to six changes a section.\r\n"
    "A section for a version not yet released stays hidden until that version runs.\r\n"
    "\r\n"
    "## 0.1.0\r\n"
    "- Tarnwick opens its own window: the roadbook beside the map, with TO SEND, PLAN,\r\n"
    "  ON THE GPS and HISTORY.\r\n"
    "- Plug in your Garmin and ON THE GPS shows what it holds; every track it recorded is kept\r\n"
    "  in HISTORY.\r\n"
    "- PLAN draws the Garmin map you plan on and finds its towns, fuel stations and campsites\r\n"
    "  as you type.\r\n"
    "- Starting Tarnwick again while it is open brings its window to the front.\r\n";

}  // namespace

std::string_view whats_new_document() {
    return document;
}

}  // namespace tarnwick::app
