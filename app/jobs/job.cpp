#include "app/jobs/job.hpp"

#include <cassert>
#include <exception>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <pthread.h>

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
    try {
        part();
        return true;
    } catch (...) {
        log_error(fmt::format(
            "{} stopped because of a bug in Tarnwick ({}); it starts again when Tarnwick is opened "
            "again",
            label, describe_panic_payload(std::current_exception())));
        return false;
    }
}

void run_job(App& app, const Job& job) {
    name_this_thread(job.label);
    const bool done = run_caught(job.label, job.body);
    if (!done && job.busy != BusyClaim::none) {
        // The body did not get as far as applying its outcome, so the busy text is still its own:
        // no other job starts while one is set.
        run_caught(job.label, [&] {
            {
                std::lock_guard lock(app.model_lock);
                app.model.busy.reset();
            }
            detail::after_model_change(app);
        });
    }
    if (done && job.then) run_caught(job.label, job.then);
}

void give_back(const std::shared_ptr<App>& app, const Job& job, const std::string& why) {
    if (job.not_started) return job.not_started(why);
    log_error(fmt::format("{}: no thread could be started for it: {}", job.label, why));
    {
        std::lock_guard lock(app->model_lock);
        AppModel& model = app->model;
        if (job.busy != BusyClaim::none && model.busy == job.label) model.busy.reset();
        if (job.undo) job.undo(model);
        set_notice(model, fmt::format("{} could not start: {}. Try again.", job.label, why), true);
    }
    detail::after_model_change(*app);
}

}  // namespace

namespace detail {

void after_model_change(App& app) {
    assert(!app.model_lock.held_by_this_thread());
    if (app.window.schedule_notice_dismissal) app.window.schedule_notice_dismissal();
    if (app.window.push_state) app.window.push_state();
}

}  // namespace detail

bool claim_busy_text(AppModel& model, std::string_view text) {
    if (model.busy) return false;
    model.busy = std::string(text);
    return true;
}

JobStart start_job(const std::shared_ptr<App>& app, Job job) {
    assert(!app->model_lock.held_by_this_thread());
    if (job.busy == BusyClaim::when_idle) {
        bool claimed = false;
        {
            std::lock_guard lock(app->model_lock);
            claimed = claim_busy_text(app->model, job.label);
        }
        detail::after_model_change(*app);
        if (!claimed) return JobStart::refused;
    }
    auto shared = std::make_shared<const Job>(std::move(job));
    app->threads.started();
    try {
        app->start_detached([app, shared] {
            run_job(*app, *shared);
            app->threads.ended();
        });
    } catch (...) {
        // No thread runs, so none will say it ended.
        app->threads.ended();
        give_back(app, *shared, describe_panic_payload(std::current_exception()));
        return JobStart::no_thread;
    }
    return JobStart::running;
}

void show_job_progress(App& app, std::string_view label, double fraction) {
    {
        std::lock_guard lock(app.model_lock);
        set_busy_progress(app.model, label, fraction);
    }
    if (app.window.push_state) app.window.push_state();
}

}  // namespace tarnwick::app
