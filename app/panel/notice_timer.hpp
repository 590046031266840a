// Takes a timed notice away 14 seconds (40 with a path to copy) after the first call that saw it.
// However many commands arm it, one thread waits, for the earliest deadline still due; it clears
// a notice only when it is still the one the deadline was set for, and then pushes the state.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "app/model/app.hpp"

namespace tarnwick::app {

inline constexpr std::chrono::seconds notice_time{14};
inline constexpr std::chrono::seconds notice_time_with_path{40};

class NoticeTimer {
  public:
    // Whether the waiting thread runs; for tests.
    bool waiting() const;

  private:
    friend void schedule_notice_dismissal(const std::shared_ptr<App>& app,
                                          const std::shared_ptr<NoticeTimer>& timer);
    struct Due {
        std::uint64_t notice = 0;
        Clock::TimePoint deadline;
    };
    void wait_and_clear(App& app);

    mutable std::mutex mutex_;
    std::optional<Due> due_;
    bool thread_runs_ = false;
    // Wakes the thread when an earlier deadline comes in.
    std::stop_source wake_;
    Clock::TimePoint sleeping_until_;
};

// Reads the notice under the model lock; for a timed one, notes its deadline and starts the
// waiting thread when none runs. A thread that cannot be started leaves the notice up until the
// next call.
void schedule_notice_dismissal(const std::shared_ptr<App>& app,
                               const std::shared_ptr<NoticeTimer>& timer);

}  // namespace tarnwick::app
