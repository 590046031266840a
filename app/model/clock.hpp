// The clock seam: monotonic time and sleeping, which tests drive by hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tarnwick::app {

class Clock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
    // Sleeps until the deadline, or until a stop is asked of `wake`, whichever comes first. A
    // clock that cannot be woken sleeps the whole time.
    virtual void sleep_until(TimePoint deadline, std::stop_token wake) {
        const auto left = deadline - now();
        if (left > TimePoint::duration::zero() && !wake.stop_requested())
            sleep_for(std::chrono::ceil<std::chrono::milliseconds>(left));
    }
};

class SystemClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
    void sleep_until(TimePoint deadline, std::stop_token wake) override {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait_until(lock, wake, deadline, [] { return false; });
    }
};

}  // namespace tarnwick::app
