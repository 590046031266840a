// MTP devices for tests: in-memory storages, folders and files, with faults to inject.
//
// A test builds a FakeMtpDevice (storages, folders, files), adds it to a FakeMtpSystem, hands the
// system to the code under test, and looks at the device afterwards. The device's fields are not
// locked (but for plugged_in): set them up before use, and look at them when the code under test is
// done with them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/mtp.hpp"

namespace tarnwick::platform {

// Faults a device shows until the test clears them.
struct FakeMtpFaults {
    // Opening the device fails with this error.
    std::optional<SystemError> open;
    std::optional<SystemError> device_properties;
    std::optional<SystemError> list_storages;
    std::optional<SystemError> list_objects;
    // The device refuses to make folders and files (stage start): nothing is made.
    std::optional<SystemError> create;
    // A read or a write fails after this many bytes have passed (stage transfer); a write leaves
    // nothing behind.
    std::optional<std::uint64_t> fail_after_bytes;
    // A write gets every byte, then the device will not keep the file (stage finish).
    std::optional<SystemError> finish;
    // A write is kept but its ID is not given (stage find): the file is on the device.
    bool lose_written_id = false;
    // The device refuses to delete: nothing is deleted.
    std::optional<SystemError> delete_object;
    // Objects the device will not delete, as files it holds read-only.
    std::vector<std::string> read_only;
    // The device refuses to rename: the name stays.
    std::optional<SystemError> rename;
    // The cable is pulled once this many more bytes have been written (counted down over every
    // write): the object being written stays on the device under the name it was given, cut
    // short, and the device is unplugged (stage transfer). The fault then clears itself.
    std::optional<std::uint64_t> pull_cable_after_bytes;
    std::optional<SystemError> close;
};

struct FakeMtpFile {
    std::string id;
    std::string storage;
    // None at the storage's top.
    std::optional<std::string> parent;
    // None for an object whose name the device does not give.
    std::optional<std::string> name;
    bool is_folder = false;
    std::vector<std::byte> content;
};

struct FakeMtpStorage {
    // free_bytes falls by what is written and rises by what is deleted.
    MtpStorage storage;
    // When set, the device reports this as its free space instead of the count: a device that
    // does not keep its figure up to date.
    std::optional<std::uint64_t> reported_free;
};

class FakeMtpDevice {
  public:
    explicit FakeMtpDevice(MtpDeviceInfo info);

    MtpDeviceInfo info;
    MtpDeviceProperties properties;
    FakeMtpFaults faults;
    std::vector<FakeMtpStorage> storages;
    // In the device's order; the order a listing gives.
    std::vector<FakeMtpFile> objects;
    // Unplugged: not listed, not opened, and every call of an open connection fails. A test may
    // pull the plug while another thread lists the devices.
    std::atomic<bool> plugged_in = true;
    // The size of the pieces a read hands to its sink.
    std::size_t read_piece = 64 * 1024;

    // Each result is the new ID. free_bytes and capacity may be none: a storage that does not say.
    std::string add_storage(std::string description, std::optional<std::uint64_t> free_bytes,
                            std::optional<std::uint64_t> capacity_bytes);
    // Folders and files may share a name with another in the same folder, as on MTP devices.
    std::string add_folder(const std::string& storage, const std::optional<std::string>& parent,
                           std::string name);
    std::string add_file(const std::string& storage, const std::optional<std::string>& parent,
                         std::optional<std::string> name, std::string_view content);

    const FakeMtpFile* find(const std::string& id) const;
    // The objects named so in the folder (none: the storage's top), in order.
    std::vector<const FakeMtpFile*> named(const std::string& storage,
                                          const std::optional<std::string>& parent,
                                          const std::string& name) const;
    FakeMtpStorage* find_storage(const std::string& id);

    // Connections opened and not yet closed, and opened in all.
    int open_connections = 0;
    int opens = 0;
    // Objects renamed.
    int renames = 0;

  private:
    friend class FakeMtpConnection;
    std::string next_id(char prefix);
    int last_id_ = 0;
};

class FakeMtpSystem final : public MtpSystem {
  public:
    std::shared_ptr<FakeMtpDevice> add_device(MtpDeviceInfo info);
    // The device list fails with this error while it is set.
    void fail_listing(std::optional<SystemError> error);
    int list_calls() const;

    std::expected<std::vector<MtpDeviceInfo>, SystemError> list_devices() override;
    std::expected<std::unique_ptr<MtpConnection>, SystemError> open_device(
        std::string_view path) override;

  private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<FakeMtpDevice>> devices_;
    std::optional<SystemError> list_error_;
    int list_calls_ = 0;
};

}  // namespace tarnwick::platform
