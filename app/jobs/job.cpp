#include "app/jobs/job.hpp"

#include <cassert>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <pthread.h>

#include "app/model/change_model.hpp"
#include "app/shell/log.hpp"

namespace tarnwick::app {

namespace {

// The kernel keeps 15 bytes of a thread's name.
constexpr std::size_t thread_name_bytes = 15;

void name_this_thread(std::string_view label) {
    std::string name(label.substr(0, thread_name_bytes));
    // Not cut inside a UTF-8 sequence.
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
        name.pop_back();
    if (!name.empty() && (static_cast<unsigned char>(name.back()) & 0x80) != 0) name.pop_back();
    // A name the system does not take changes nothing else.
    (void)::pthread_setname_np(::pthread_self(), name.c_str());
}

// Anything thrown out of a part of the thread, logged with its label; false then.
bool run_caught(std::string_view label, const std::function<void()>& part) {
    bool done = false;
    run_guarded_loop(label, [&] {
        part();
        done = true;
    });
    return done;
}

// Clears the busy text only while it is still the claim the job made: once the job has applied
// its outcome, the text may belong to another job.
void give_up_busy_claim(AppModel& model, std::optional<std::uint64_t> claim) {
    if (claim && model.busy && model.busy.claim() == *claim) model.busy.reset();
}

void run_job(App& app, const Job& job, std::optional<std::uint64_t> claim) {
    name_this_thread(job.label);
    const bool done = run_caught(job.label, job.body);
    if (!done && claim) {
        run_caught(job.label, [&] {
            change_model(app, [&](AppModel& model) { give_up_busy_claim(model, claim); });
        });
    }
    if (done && job.then) run_caught(job.label, job.then);
}

void give_back(const std::shared_ptr<App>& app, const Job& job, std::optional<std::uint64_t> claim,
               const std::string& why) {
    if (job.not_started) {
        // The starter's own way back does not know the claim, which no body will now give up.
        if (claim) change_model(*app, [&](AppModel& model) { give_up_busy_claim(model, claim); });
        return job.not_started(why);
    }
    log_error(fmt::format("{}: failed to spawn thread: {}", job.label, why));
    change_model(*app, [&](AppModel& model) {
        give_up_busy_claim(model, claim);
        if (job.undo) job.undo(model);
        set_notice(model, fmt::format("{} could not start: {}. Try again.", job.label, why), true);
    });
}

}  // namespace

void run_guarded_loop(std::string_view label, const std::function<void()>& loop) {
    try {
        loop();
    } catch (...) {
        log_error(fmt::format(
            "{} stopped because of a bug in Tarnwick ({}); it starts again when Tarnwick is opened "
            "again",
            label, describe_panic_payload(std::current_exception())));
    }
}

bool claim_busy_text(AppModel& model, std::string_view text) {
    if (model.busy) return false;
    model.busy = std::string(text);
    return true;
}

JobStart start_job(const std::shared_ptr<App>& app, Job job) {
    assert(!app->model_lock.held_by_this_thread());
    // The claim the job holds on the busy text, when it holds one.
    std::optional<std::uint64_t> claim;
    if (job.busy == BusyClaim::when_idle) {
        claim = change_model(*app, [&](AppModel& model) -> std::optional<std::uint64_t> {
            if (!claim_busy_text(model, job.label)) return std::nullopt;
            return model.busy.claim();
        });
        if (!claim) return JobStart::refused;
    } else if (job.busy == BusyClaim::held) {
        ModelLock lock(app->model_lock);
        claim = app->model.busy.claim();
    }
    auto shared = std::make_shared<const Job>(std::move(job));
    app->threads.started();
    try {
        app->start_detached([app, shared, claim] {
            run_job(*app, *shared, claim);
            app->threads.ended();
        });
    } catch (...) {
        // No thread runs, so none will say it ended.
        app->threads.ended();
        give_back(app, *shared, claim, describe_panic_payload(std::current_exception()));
        return JobStart::no_thread;
    }
    return JobStart::running;
}

void show_job_progress(App& app, std::string_view label, double fraction) {
    {
        ModelLock lock(app.model_lock);
        set_busy_progress(app.model, label, fraction);
    }
    if (app.window.push_state) app.window.push_state();
}

}  // namespace tarnwick::app
