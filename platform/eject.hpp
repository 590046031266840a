// Making a USB disk safe to unplug: its file systems are unmounted, then its device is powered
// off.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives.hpp"
#include "platform/system_error.hpp"

namespace tarnwick::platform {

enum class EjectProblem {
    // A program holds a file or folder on it open; `programs` names those that can be seen.
    busy,
    // The system would not let this user unmount or power off the disk.
    not_authorized,
    // The system does not know the disk (it may have been unplugged already).
    not_found,
    // Anything else, a missing bus or disk service included.
    failed,
};

struct EjectError {
    EjectProblem problem = EjectProblem::failed;
    // context: what was being done, naming the device ("could not unmount /dev/sdb1");
    // message: the system's text; code: the GIO error code of the failed call.
    SystemError error;
    // The D-Bus error name, e.g. "org.freedesktop.UDisks2.Error.DeviceBusy"; empty when the
    // failure did not come from the bus.
    std::string error_name;
    // For busy: the names of the programs (as the system calls them, e.g. "gedit") that hold
    // something on the disk open, each once, sorted; empty when none can be seen (another user's).
    std::vector<std::string> programs;

    bool operator==(const EjectError&) const = default;
};

struct EjectOutcome {
    // The folders unmounted, in order.
    std::vector<std::string> unmounted;
    // Every disk's device was powered off; false when a device cannot be or would not be, in
    // which case its file systems are unmounted all the same and it is safe to unplug.
    bool powered_off = false;
    // Why a device was not powered off.
    std::vector<SystemError> notes;

    bool operator==(const EjectOutcome&) const = default;
};

// One attempt at ejecting; the caller decides whether and when to try again. An object may be
// used from any number of threads.
class Ejector {
  public:
    virtual ~Ejector() = default;

    // Unmounts every mounted file system on the disks (whole disks, named by device number, their
    // partitions included; a partition's number stands for that partition alone), then powers off
    // each disk's device once (two disks behind one USB device power off together). The first
    // failure to unmount ends the eject and is the result; what was unmounted before stays
    // unmounted. A disk unknown to the system is not_found and nothing is done.
    virtual std::expected<EjectOutcome, EjectError> eject_disks(
        std::span<const DeviceNumber> disks) = 0;
};

// udisks2 on the system bus, over GIO. Never waits forever: connecting is bounded by
// connect_timeout and every call by a timeout of its own.
class UdisksEjector final : public Ejector {
  public:
    struct Options {
        // The bus to reach udisks on; none means the system bus (DBUS_SYSTEM_BUS_ADDRESS or the
        // usual socket).
        std::optional<std::string> bus_address;
        std::chrono::milliseconds connect_timeout{10'000};
        std::chrono::milliseconds unmount_timeout{120'000};
        std::chrono::milliseconds call_timeout{30'000};
        // Where /proc is looked for when naming the programs that keep a disk busy.
        std::filesystem::path root = "/";
    };

    UdisksEjector();
    explicit UdisksEjector(Options options);

    std::expected<EjectOutcome, EjectError> eject_disks(
        std::span<const DeviceNumber> disks) override;

  private:
    Options options_;
};

// ---- inside this folder only ----

namespace detail {

// Which problem a udisks or D-Bus error name stands for.
EjectProblem classify_udisks_error(std::string_view error_name);

// The names of the programs (/proc/<pid>/comm) with an open file, or their current folder, in
// one of the folders or below it, each once, sorted. Processes that cannot be looked at are
// passed over.
std::vector<std::string> programs_using(const std::filesystem::path& root,
                                        std::span<const std::string> folders);

}  // namespace detail

}  // namespace tarnwick::platform
