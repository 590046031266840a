#include "app/panel/notice_timer.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "app/shell/log.hpp"

namespace tarnwick::app {

bool NoticeTimer::waiting() const {
    std::lock_guard lock(mutex_);
    return thread_runs_;
}

void schedule_notice_dismissal(const std::shared_ptr<App>& app,
                               const std::shared_ptr<NoticeTimer>& timer) {
    std::uint64_t number = 0;
    std::chrono::seconds delay = notice_time;
    {
        ModelLock lock(app->model_lock);
        const std::optional<Notice>& notice = app->model.notice;
        if (!notice || notice->is_error) return;
        number = notice->number;
        if (notice->copy_path) delay = notice_time_with_path;
    }
    const Clock::TimePoint deadline = app->clock->now() + delay;
    {
        std::lock_guard lock(timer->mutex_);
        auto& due = timer->due_;
        // A later call for the same notice keeps the first deadline; one for an older notice,
        // overtaken by a newer one, has nothing left to clear.
        if (due && (due->notice > number || (due->notice == number && due->deadline <= deadline)))
            return;
        due = NoticeTimer::Due{number, deadline};
        if (timer->thread_runs_) {
            if (deadline < timer->sleeping_until_) timer->wake_.request_stop();
            return;
        }
        timer->thread_runs_ = true;
    }
    try {
        app->threads.started();
        app->start_detached([app, timer] {
            timer->wait_and_clear(*app);
            app->threads.ended();
        });
    } catch (const std::exception& error) {
        app->threads.ended();
        {
            std::lock_guard lock(timer->mutex_);
            timer->thread_runs_ = false;
            // The next call starts its own time: nothing waits for this deadline.
            timer->due_.reset();
        }
        write_log_line(fmt::format("ERROR the notice timer could not start: {}", error.what()));
    }
}

void NoticeTimer::wait_and_clear(App& app) {
    std::unique_lock lock(mutex_);
    while (due_) {
        const Due due = *due_;
        wake_ = std::stop_source();
        sleeping_until_ = due.deadline;
        const std::stop_token token = wake_.get_token();
        lock.unlock();
        {
            ThreadTally::Asleep asleep(app.threads);
            app.clock->sleep_until(due.deadline, token);
        }
        lock.lock();
        // Woken for an earlier deadline, or the deadline moved on to a newer notice's.
        if (token.stop_requested() || !due_ || due_->deadline > due.deadline) continue;
        const std::uint64_t notice = due_->notice;
        due_.reset();
        lock.unlock();
        bool cleared = false;
        {
            ModelLock model_lock(app.model_lock);
            if (app.model.notice && app.model.notice->number == notice) {
                clear_notice(app.model);
                cleared = true;
            }
        }
        if (cleared && app.window.push_state) app.window.push_state();
        // A notice that waited is shown now, and has its own time.
        if (cleared && app.window.schedule_notice_dismissal) app.window.schedule_notice_dismissal();
        lock.lock();
    }
    thread_runs_ = false;
}

}  // namespace tarnwick::app
