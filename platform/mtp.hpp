// Devices that speak MTP (Media Transfer Protocol): listing them, opening one, and its storages,
// folders and files. IDs of storages and objects are the device's own, carried as opaque text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_error.hpp"

namespace tarnwick::platform {

// One MTP device as listed, before it is opened.
struct MtpDeviceInfo {
    // What open_device takes; holds "vid_" and "pid_" with the USB IDs in lower-case hexadecimal.
    std::string path;
    // The device's name as the system knows it without asking it, e.g. "Edge 530"; may be empty.
    std::string friendly_name;
    // The maker's name as the system knows it, e.g. "Garmin"; may be empty.
    std::string manufacturer;
    // Where it is plugged in, for the log.
    std::string description;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;

    bool operator==(const MtpDeviceInfo&) const = default;
};

// What an opened device says of itself; each is none when it would not say.
struct MtpDeviceProperties {
    std::optional<std::string> model;
    std::optional<std::string> friendly_name;
    std::optional<std::string> manufacturer;
    std::optional<std::string> firmware;
    std::optional<std::string> serial_number;
    // "MTP" for a device reached over MTP.
    std::optional<std::string> protocol;

    bool operator==(const MtpDeviceProperties&) const = default;
};

struct MtpStorage {
    std::string id;
    // What the device calls it ("Internal Storage"); may be empty.
    std::string description;
    // None when the device would not say.
    std::optional<std::uint64_t> free_bytes;
    std::optional<std::uint64_t> capacity_bytes;

    bool operator==(const MtpStorage&) const = default;
};

// A file or folder.
struct MtpObject {
    std::string id;
    // The file name; none when the device gave none.
    std::optional<std::string> name;
    // Bytes; 0 for a folder.
    std::uint64_t size = 0;
    bool is_folder = false;

    bool operator==(const MtpObject&) const = default;
};

// Where a transfer failed.
enum class MtpTransferStage {
    // The device would not begin: it refused the new object, or the object to read. Nothing was
    // made on the device.
    start,
    // The device failed part-way. A write leaves nothing on the device.
    transfer,
    // The caller's source or sink failed, or the source gave fewer bytes than the size; the error
    // is the one it gave. A write leaves nothing on the device.
    caller,
    // A write: every byte went, but the device would not keep the object. Nothing is left.
    finish,
    // A write: the object is on the device, but its ID could not be had.
    find,
};

struct MtpTransferError {
    MtpTransferStage stage = MtpTransferStage::transfer;
    SystemError error;

    bool operator==(const MtpTransferError&) const = default;
};

// Takes one piece of a file being read, in order; an error stops the read.
using MtpSink = std::function<std::expected<void, SystemError>(std::span<const std::byte>)>;
// Fills the buffer with the next bytes of a file being written and says how many it gave; 0 is
// the end. An error stops the write.
using MtpSource = std::function<std::expected<std::size_t, SystemError>(std::span<std::byte>)>;

// An opened device. It belongs to the thread that opened it: calls must not overlap. Destroying
// it closes it.
class MtpConnection {
  public:
    virtual ~MtpConnection() = default;

    virtual std::expected<MtpDeviceProperties, SystemError> device_properties() = 0;

    // The storages in the device's order, asked afresh on every call (so free space is current).
    virtual std::expected<std::vector<MtpStorage>, SystemError> list_storages() = 0;

    // The files and folders directly in a folder, or at the storage's top when parent is none,
    // in the device's order.
    virtual std::expected<std::vector<MtpObject>, SystemError> list_objects(
        const std::string& storage, const std::optional<std::string>& parent) = 0;

    // Makes one folder; the result is its ID.
    virtual std::expected<std::string, SystemError> create_folder(
        const std::string& storage, const std::optional<std::string>& parent,
        const std::string& name) = 0;

    // Hands the object's bytes to the sink, piece by piece; the result is the count.
    virtual std::expected<std::uint64_t, MtpTransferError> read_object(const std::string& object,
                                                                       const MtpSink& sink) = 0;

    // Makes a new file of exactly size bytes pulled from the source (bytes the source has beyond
    // size are not asked for); the result is its ID. The device may already hold a file of that
    // name: MTP allows two, and a second one is made. A failure leaves no object behind, except
    // at the stage find.
    virtual std::expected<std::string, MtpTransferError> create_object(
        const std::string& storage, const std::optional<std::string>& parent,
        const std::string& name, std::uint64_t size, const MtpSource& source) = 0;

    // Deletes one object.
    virtual std::expected<void, SystemError> delete_object(const std::string& object) = 0;

    // Gives an object a new file name in its folder. Some devices refuse to rename.
    virtual std::expected<void, SystemError> rename_object(const std::string& object,
                                                           const std::string& name) = 0;

    // Ends the session; every later call fails. Destroying an open connection does this and drops
    // the error.
    virtual std::expected<void, SystemError> close() = 0;
};

// The way to MTP devices; calls may come from any thread.
class MtpSystem {
  public:
    virtual ~MtpSystem() = default;

    // The MTP devices plugged in now; none is the empty list. Asked afresh on every call.
    virtual std::expected<std::vector<MtpDeviceInfo>, SystemError> list_devices() = 0;

    // Opens the device listed with that path.
    virtual std::expected<std::unique_ptr<MtpConnection>, SystemError> open_device(
        std::string_view path) = 0;
};

// libmtp over libusb. Listing devices may touch USB devices that libmtp does not know, to ask
// whether they speak MTP. A device that another program holds (a desktop's file manager) does not
// open.
class LibmtpSystem final : public MtpSystem {
  public:
    LibmtpSystem();

    std::expected<std::vector<MtpDeviceInfo>, SystemError> list_devices() override;
    std::expected<std::unique_ptr<MtpConnection>, SystemError> open_device(
        std::string_view path) override;
};

}  // namespace tarnwick::platform
