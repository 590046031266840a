// Looking at the system for a GPS drive: drives, disks, free space, the GPS's own description.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/text.hpp"
#include "core/xml.hpp"
#include "device/detail.hpp"
#include "device/drive.hpp"
#include "device/drive_detail.hpp"
#include "device/file_stream.hpp"
#include "device/gps_layout.hpp"

namespace tarnwick::device {
using detail::failure_text;
using detail::is_usb_device_id;
using detail::join;
using detail::starts_with_ignoring_ascii_case;
namespace fs = std::filesystem;

namespace {

// What was last found and logged, shared by `find_gps_drive` and `is_gps_drive_present`.
LastLogText& finding_slot() {
    // Holds "none" while no drive has a device file, else the lines of the last finding joined
    // together.
    static LastLogText slot;
    return slot;
}

// `key` and `answer` belong together and are read and written under `mutex`. Until the first
// inquiry `key` is empty, which equals no string, so the first question always misses the cache.
struct PresenceCache {
    std::mutex mutex;
    std::optional<std::string> key;
    bool answer = false;
};

PresenceCache& presence_cache() {
    static PresenceCache cache;
    return cache;
}

}  // namespace

// A failure gives an empty list, so callers see it as no drives at all. The same failure is logged
// once; a success clears the slot, and the next failure is logged again even if its text is the
// same.
std::vector<DriveInfo> list_drives(platform::Drives& drives) {
    static LastLogText slot;
    auto listed = drives.list_drives();
    if (!listed) {
        const auto text = failure_text(listed.error().context, listed.error());
        if (replace_if_different(slot, text)) log_device_error(fmt::format("drives: {}", text));
        return {};
    }
    replace_if_different(slot, "");
    return std::move(*listed);
}

// Has no failure of its own: what went wrong is appended to `notes`, and the disks that were found
// are still returned.
std::vector<DiskInfo> list_disks(platform::Drives& drives, std::vector<std::string>& notes) {
    auto listed = drives.list_disks();
    for (const auto& note : listed.notes)
        notes.push_back(failure_text(note.context, note));
    return std::move(listed.disks);
}

std::expected<DiskInfo, std::string> find_drive_disk(platform::Drives& drives,
                                                     const DriveDetail& drive,
                                                     const std::vector<DiskInfo>& disks) {
    // Only the mount point, path and device are carried over; the other fields of `DriveInfo` keep
    // their defaults, so `volume_disk` has to manage with these three.
    DriveInfo volume;
    volume.mount_point = drive.mount_point;
    volume.path = drive.root;
    volume.device = drive.device;
    const auto number = drives.volume_disk(volume);
    if (!number) return std::unexpected(failure_text(number.error().context, number.error()));
    // Matches the disk, not the volume: a partition 8:17 that lies on disk 8:16 is found under
    // 8:16. `disks` was listed earlier, so a disk that appeared since then ends in the text below.
    for (const auto& disk : disks)
        if (disk.device == *number) return disk;
    return std::unexpected(
        fmt::format("{} is on disk {}, which is not among the disks Windows listed",
                    drive.mount_point, platform::to_string(*number)));
}

std::expected<VolumeBytes, std::string> query_free_space(platform::Drives& drives,
                                                         const fs::path& path) {
    const auto space = drives.query_space(path);
    if (!space)
        return std::unexpected(fmt::format("Windows would not say how much room is on {}: {}",
                                           path.string(), windows_error_text(space.error())));
    return VolumeBytes{space->free_bytes, space->total_bytes};
}

std::optional<VolumeBytes> query_volume_space(platform::Drives& drives, const fs::path& folder) {
    // One slot serves every folder, so a success for one folder lets the next failure of another
    // be logged again.
    static LastLogText slot;
    auto space = query_free_space(drives, folder);
    if (space) {
        replace_if_different(slot, "");
        return *space;
    }
    if (replace_if_different(slot, space.error()))
        log_device_error(fmt::format("{}; taken as no room", space.error()));
    return std::nullopt;
}

std::expected<GarminDeviceInfo, std::string> read_drive_identity(const fs::path& root) {
    const fs::path path = root / "Garmin" / "GarminDevice.xml";
    const auto system_text = [](int error) { return std::string(std::strerror(error)); };
    // Looking at the size first refuses an oversized file before it is opened. The reported size
    // is not relied on alone: the loop below counts the bytes it really reads.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::unexpected(
            fmt::format("could not look at {}: {}", path.string(), system_text(errno)));
    const auto too_big = [&](std::uint64_t size) {
        return fmt::format("{} is {}, too big to be the device file", path.string(),
                           core::format_byte_size(size));
    };
    if (static_cast<std::uint64_t>(info.st_size) > most_device_file_bytes)
        return std::unexpected(too_big(static_cast<std::uint64_t>(info.st_size)));

    auto reader = FileReader::open(path);
    if (!reader)
        return std::unexpected(
            fmt::format("could not read {}: {}", path.string(), reader.error().message()));
    std::string bytes;
    std::uint8_t buffer[65536];
    // Reading stops one chunk past the limit: a file that grew since it was looked at is refused.
    while (bytes.size() <= most_device_file_bytes) {
        auto got = reader->read_some(buffer);
        if (!got)
            return std::unexpected(fmt::format("could not read {}: {}", path.string(),
                                               display_gps_error(got.error())));
        // Zero bytes mean the end of the file, which is the normal way out of the loop.
        if (*got == 0) break;
        bytes.append(reinterpret_cast<const char*>(buffer), *got);
    }
    // A file of exactly `most_device_file_bytes` is accepted: at that size the loop reads once
    // more and finds the end. A single byte more makes this comparison true. At most one buffer,
    // 65536 bytes, is ever held beyond the limit.
    if (bytes.size() > most_device_file_bytes) return std::unexpected(too_big(bytes.size()));
    // The decoding is lossy, so a stray byte that is not UTF-8 does not by itself turn the file
    // down.
    auto identity = parse_garmin_device_info(core::utf8_lossy(bytes));
    if (!identity) return std::unexpected(fmt::format("{} has no <Model> in it", path.string()));
    return *identity;
}

// Fails for no drive: what cannot be learned stays at its default and, where it matters, leaves a
// note.
DriveDetail drive_detail(platform::Drives& drives, const DriveInfo& drive,
                         const std::vector<DiskInfo>& disks, std::vector<std::string>& notes) {
    DriveDetail detail;
    detail.root = drive.path;
    detail.label = drive.label;
    detail.file_system = drive.file_system;
    detail.mount_point = drive.mount_point;
    detail.is_removable = drive.kind == platform::DriveKind::removable;
    detail.is_system_drive = drive.is_system_drive;
    detail.has_garmin_folder = drive.has_garmin_folder;
    detail.device = drive.device;
    // Keeps ordinary fixed disks out of the log: a missing USB device or free space is noted only
    // for a drive that is removable or has a Garmin folder.
    const bool worth_a_note = detail.has_garmin_folder || detail.is_removable;

    if (!detail.is_system_drive) {
        // `find_drive_disk` reads the mount point, root and device from `detail`, so those must be
        // filled in before this call.
        auto disk = find_drive_disk(drives, detail, disks);
        if (disk) {
            // A disk that was found but is not on USB is no failure: the ID and the unit number
            // both stay empty, and no note is made.
            if (disk->parent_id && is_usb_device_id(*disk->parent_id)) {
                detail.usb_device_id = disk->parent_id;
                detail.lun = usbstor_lun(disk->instance_id);
            }
        } else if (worth_a_note) {
            notes.push_back(fmt::format("which USB device {} is on is not known: {}",
                                        detail.mount_point, disk.error()));
        }
    }
    // When the space cannot be read, both sizes stay 0, which looks the same as a volume that
    // reports none.
    if (auto space = query_free_space(drives, detail.root)) {
        detail.free_bytes = space->free_bytes;
        detail.total_bytes = space->total_bytes;
    } else if (worth_a_note) {
        notes.push_back(space.error());
    }
    // The listing already knows whether the file is there, so drives without it are not read. A
    // file that is there but cannot be read is noted whatever kind of drive it is on.
    if (drive.has_device_file) {
        auto identity = read_drive_identity(detail.root);
        if (identity)
            detail.identity = std::move(*identity);
        else
            notes.push_back(fmt::format("{}: GarminDevice.xml not read: {}", detail.mount_point,
                                        identity.error()));
    }
    return detail;
}

std::vector<DriveDetail> gather_drive_details(platform::Drives& drives,
                                              const std::vector<DriveInfo>& listed) {
    static LastLogText slot;
    std::vector<std::string> notes;
    // Listed once and used for all the drives, which also keeps a disk's note from being repeated
    // for each drive.
    const auto disks = list_disks(drives, notes);
    std::vector<DriveDetail> details;
    for (const auto& drive : listed)
        details.push_back(drive_detail(drives, drive, disks, notes));
    // The notes are compared as one text, so a change in one of them logs them all again. With no
    // notes the text is empty, which clears the slot, and a problem that goes away and comes back
    // is logged anew.
    if (replace_if_different(slot, join(notes, "|")))
        for (const auto& note : notes)
            log_device_info(fmt::format("drives: {}", note));
    return details;
}

namespace {

bool any_device_file(const std::vector<DriveInfo>& listed) {
    return std::any_of(listed.begin(), listed.end(),
                       [](const DriveInfo& drive) { return drive.has_device_file; });
}

std::optional<GpsDrive> find_gps_drive_among(platform::Drives& drives,
                                             const std::vector<DriveInfo>& listed) {
    // Without a device file on some drive there can be no GPS, so the disk, space and identity
    // lookups are skipped. Setting the slot to "none" makes a GPS that is plugged in again show up
    // in the log again.
    if (!any_device_file(listed)) {
        replace_if_different(finding_slot(), "none");
        return std::nullopt;
    }
    const auto choice = choose_gps_drives(gather_drive_details(drives, listed));

    std::vector<std::string> lines;
    for (const auto& drive : choice.drives) {
        lines.push_back(
            fmt::format("Garmin connected as a USB drive: {}", describe_gps_drive(drive)));
        lines.push_back(fmt::format("  {}", describe_drive(drive.gps)));
        if (drive.card) lines.push_back(fmt::format("  {}", describe_drive(*drive.card)));
    }
    lines.insert(lines.end(), choice.notes.begin(), choice.notes.end());
    if (choice.drives.empty())
        lines.push_back("a GarminDevice.xml is on a drive, but no drive is taken for a GPS");
    // The finding is logged as a block, only when some line of it differs from the last one.
    if (replace_if_different(finding_slot(), join(lines, "\n")))
        for (const auto& line : lines)
            log_device_info(line);

    if (choice.drives.empty()) return std::nullopt;
    // The choice is ordered by mount point, so with several GPS drives the first in that order is
    // used; the others appear only in the log.
    return choice.drives.front();
}

// Names everything that makes a cached answer stale: mount point, UUID, device number, mount id,
// device name and the two Garmin flags. Other changes, such as new contents in an existing device
// file, leave the key as it is. The same drives in another order give another key, which costs one
// more inquiry.
std::string presence_key(const std::vector<DriveInfo>& listed) {
    std::string key;
    for (const auto& drive : listed)
        key += fmt::format("{}:{}|{}|{}|{:x}|{}|{}{},", drive.mount_point.size(), drive.mount_point,
                           drive.uuid, platform::to_string(drive.device), drive.mount_id,
                           drive.device_name, drive.has_garmin_folder ? 1 : 0,
                           drive.has_device_file ? 1 : 0);
    return key;
}

}  // namespace

// Makes the full inquiry each time; it neither reads nor fills the presence cache.
std::optional<GpsDrive> find_gps_drive(platform::Drives& drives) {
    return find_gps_drive_among(drives, list_drives(drives));
}

bool is_gps_drive_present(platform::Drives& drives) {
    const auto listed = list_drives(drives);
    // Answered from the listing alone. The cache is left as it was, since its key still describes
    // the drives its answer was found for.
    if (!any_device_file(listed)) {
        replace_if_different(finding_slot(), "none");
        return false;
    }
    auto key = presence_key(listed);
    auto& cache = presence_cache();
    {
        // This lock ends with the block, before the inquiry, which reads files and may take long.
        // Two threads may therefore both inquire; the one that finishes last stores its own key
        // and answer together.
        std::lock_guard guard(cache.mutex);
        if (cache.key == key) return cache.answer;
    }
    const bool answer = find_gps_drive_among(drives, listed).has_value();
    std::lock_guard guard(cache.mutex);
    cache.key = std::move(key);
    // A "no" is kept as well, so drives that gave no GPS are not inquired into again here until
    // the key changes.
    cache.answer = answer;
    return answer;
}

std::unique_ptr<FolderStorage> make_drive_storage(const GpsDrive& drive, VolumeQuery query) {
    // The GPS comes first and the card, if there is one, second; the root of each drive is the
    // root of its storage.
    std::vector<StorageFolder> storages{{"Internal Storage", drive.gps.root}};
    MtpIdentity properties{{"connected as", "a USB drive (mass storage)"},
                           {"internal memory", describe_drive(drive.gps)}};
    if (drive.card) {
        storages.push_back({"Memory Card", drive.card->root});
        auto card = describe_drive(*drive.card);
        // The reason is added only where the choice recorded one.
        if (drive.card_reason)
            card += fmt::format(" (taken as the card because {})", *drive.card_reason);
        properties.emplace_back("memory card", std::move(card));
    }
    return std::make_unique<FolderStorage>(
        VolumeSpace{std::make_shared<const VolumeQuery>(std::move(query))}, std::move(storages),
        drive_gps_name(drive), std::move(properties), true);
}

GpsResult<std::unique_ptr<GpsDevice>> open_gps_drive(std::shared_ptr<platform::Drives> drives) {
    const auto found = find_gps_drive(*drives);
    if (!found) return std::unexpected(GpsError::not_connected());
    // The query holds its own share of `drives`, because the storage may ask for free space long
    // after this function has returned.
    return make_drive_storage(
        *found, [drives](const fs::path& folder) { return query_volume_space(*drives, folder); });
}

namespace {

bool is_garmin_usb_id(std::string_view id) {
    // Matches the vendor part alone, in either case, so the product number after "PID_" may be
    // anything; "usb\vid_091e&pid_0003" passes too.
    return starts_with_ignoring_ascii_case(id, "USB\\VID_091E&PID_");
}

}  // namespace

namespace detail {

bool garmin_on_usb(platform::Drives& drives) {
    const auto ids = drives.list_usb_devices();
    if (!ids) return true;
    return std::any_of(ids->begin(), ids->end(),
                       [](const std::string& id) { return is_garmin_usb_id(id); });
}
}  // namespace detail

std::optional<std::string> find_garmin_usb_device_id(platform::Drives& drives) {
    static LastLogText slot;
    const auto ids = drives.list_usb_devices();
    // The caller gets the same empty result as when no Garmin is found; only the log tells the two
    // apart, once for each new error code.
    if (!ids) {
        const auto text = fmt::format(
            "USB: the list of USB devices could not be had (CONFIGRET {}); a Garmin Windows does "
            "not identify is not told apart from none",
            ids.error().code);
        if (replace_if_different(slot, text)) log_device_error(text);
        return std::nullopt;
    }
    replace_if_different(slot, "");
    for (const auto& id : *ids)
        if (is_garmin_usb_id(id)) return id;
    return std::nullopt;
}

}  // namespace tarnwick::device
