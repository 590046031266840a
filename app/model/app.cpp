/*
 * Counts running and sleeping background threads under one mutex and wakes waiters whenever the
 * counts meet, zero included.
 */
#include "app/model/app.hpp"

namespace tarnwick::app {

void ThreadTally::changed(int running, int asleep) {
    std::lock_guard lock(mutex_);
    running_ += running;
    asleep_ += asleep;
    if (running_ == asleep_) settled_.notify_all();
}

void ThreadTally::started() {
    changed(1, 0);
}

void ThreadTally::ended() {
    changed(-1, 0);
}

ThreadTally::Asleep::Asleep(ThreadTally& tally) : tally_(tally) {
    tally_.changed(0, 1);
}

ThreadTally::Asleep::~Asleep() {
    tally_.changed(0, -1);
}

bool ThreadTally::wait_until_settled(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    // An already settled tally returns at once; false means the limit passed first.
    return settled_.wait_for(lock, limit, [&] { return running_ == asleep_; });
}

}  // namespace tarnwick::app
