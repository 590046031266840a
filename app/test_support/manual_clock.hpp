// Time that moves only when the test says so: sleepers wake once it passes their deadline, and
// every sleeper wakes (and no later sleep waits) once the clock is released, as a test ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/model/clock.hpp"

namespace tarnwick::app::testing {

// How long a test waits for the app's real threads: only a broken build waits this long.
inline constexpr std::chrono::seconds patience{60};

class ManualClock final : public Clock {
  public:
    TimePoint now() const override;
    void sleep_for(std::chrono::milliseconds duration) override;
    void sleep_until(TimePoint deadline, std::stop_token wake) override;
    void advance(std::chrono::milliseconds duration);
    void release();
    // True once that many threads sleep, within the tests' patience.
    bool wait_for_sleepers(int count);

  private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    TimePoint now_{};
    int sleepers_ = 0;
    bool released_ = false;
};

}  // namespace tarnwick::app::testing
