/*
 * Time that moves only when a test advances it. Sleepers wait on one condition variable until
 * their deadline is reached or the clock is released, and their count tells a test when a thread
 * has gone to sleep.
 */
#include "app/test_support/manual_clock.hpp"

namespace tarnwick::app::testing {

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    const TimePoint deadline = now_ + duration;
    ++sleepers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ || now_ >= deadline; });
    --sleepers_;
}

void ManualClock::sleep_until(TimePoint deadline, std::stop_token wake) {
    std::unique_lock lock(mutex_);
    ++sleepers_;
    changed_.notify_all();
    // A stop request on `wake` also ends this wait, before the deadline.
    changed_.wait(lock, wake, [&] { return released_ || now_ >= deadline; });
    --sleepers_;
    changed_.notify_all();
}

void ManualClock::advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
    changed_.notify_all();
}

void ManualClock::release() {
    std::lock_guard lock(mutex_);
    // Stays set, so later sleeps return at once.
    released_ = true;
    changed_.notify_all();
}

bool ManualClock::wait_for_sleepers(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return sleepers_ == count; });
}

}  // namespace tarnwick::app::testing
