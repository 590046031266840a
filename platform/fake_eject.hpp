// An ejector for tests.
#pragma once

#include <deque>
#include <mutex>

#include "platform/eject.hpp"

namespace tarnwick::platform {

// An ejector for tests: answers from a script and records what it was asked.
class FakeEjector final : public Ejector {
  public:
    // Answers in order, one per call; when the script is empty, success with nothing unmounted
    // and the devices powered off.
    void script(std::expected<EjectOutcome, EjectError> answer);

    // The disks of each call, in order.
    std::vector<std::vector<DeviceNumber>> calls() const;

    std::expected<EjectOutcome, EjectError> eject_disks(
        std::span<const DeviceNumber> disks) override;

  private:
    mutable std::mutex lock_;
    std::deque<std::expected<EjectOutcome, EjectError>> script_;
    std::vector<std::vector<DeviceNumber>> calls_;
};

}  // namespace tarnwick::platform
