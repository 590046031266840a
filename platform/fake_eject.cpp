/*
 * Records each eject before answering it with the oldest scripted answer. One mutex covers both
 * steps, so calls_ keeps the order in which answers were handed out, and concurrent calls never
 * share a scripted answer.
 */
#include "platform/fake_eject.hpp"

namespace tarnwick::platform {

void FakeEjector::script(std::expected<EjectOutcome, EjectError> answer) {
    std::lock_guard guard(lock_);
    script_.push_back(std::move(answer));
}

std::vector<std::vector<DeviceNumber>> FakeEjector::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

std::expected<EjectOutcome, EjectError> FakeEjector::eject_disks(
    std::span<const DeviceNumber> disks) {
    std::lock_guard guard(lock_);
    calls_.emplace_back(disks.begin(), disks.end());
    if (script_.empty()) return EjectOutcome{{}, true, {}};
    auto answer = std::move(script_.front());
    script_.pop_front();
    return answer;
}

}  // namespace tarnwick::platform
