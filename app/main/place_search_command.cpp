/*
 * Runs a place search as a job and hands back one JSON answer whichever way it goes. A finished
 * search gives its own result; a search that throws, or a thread that cannot start, is logged and
 * gives the empty answer, so the caller is not left waiting.
 */
#include "app/main/place_search_command.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/jobs/job.hpp"
#include "app/planner/place_search.hpp"
#include "app/shell/log.hpp"

namespace tarnwick::app {

namespace {

constexpr std::string_view searching_label = "Searching places";

void log_unfinished_search(std::string_view why) {
    log_error(fmt::format("map: the search did not finish: {}", why));
}

}  // namespace

core::JsonValue empty_place_search_answer() {
    core::JsonValue answer = core::JsonValue::object();
    answer.set("places", core::JsonValue(core::JsonValue::Array{}));
    answer.set("tilesRead", core::JsonValue(std::uint64_t{0}));
    answer.set("tilesTotal", core::JsonValue(std::uint64_t{0}));
    return answer;
}

void place_search(const std::shared_ptr<App>& app, std::string query,
                  std::function<void(core::JsonValue)> answer) {
    // Both the body and the not_started step need the callback, and only one of them runs.
    auto shared_answer = std::make_shared<std::function<void(core::JsonValue)>>(std::move(answer));
    start_job(app,
              {.label = std::string(searching_label),
               .body =
                   [app, query = std::move(query), shared_answer] {
                       std::optional<core::JsonValue> found;
                       // Caught here rather than at the top of the job's thread, where the fault
                       // would be logged but no answer given.
                       try {
                           found = run_place_search(query, *app);
                       } catch (...) {
                           log_unfinished_search(describe_panic_payload(std::current_exception()));
                       }
                       (*shared_answer)(found ? std::move(*found) : empty_place_search_answer());
                   },
               .not_started =
                   [shared_answer](const std::string& why) {
                       // Runs inside start_job, on the thread that asked for the search.
                       log_unfinished_search(why);
                       (*shared_answer)(empty_place_search_answer());
                   }});
}

}  // namespace tarnwick::app
