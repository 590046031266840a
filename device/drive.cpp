#include "device/drive.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/text.hpp"
#include "core/xml.hpp"
#include "device/detail.hpp"
#include "device/file_stream.hpp"
#include "device/gps_layout.hpp"
#include "device/wpd.hpp"

namespace tarnwick::device {
using detail::add_eject_target;
using detail::eject_drive_text;
using detail::failure_text;
using detail::is_usb_device_id;
using detail::join;
using detail::mtp_gps_candidates;
namespace fs = std::filesystem;

namespace {

// What was last found and logged, shared by `find_gps_drive` and `is_gps_drive_present`.
LastLogText& finding_slot() {
    static LastLogText slot;
    return slot;
}

struct PresenceCache {
    std::mutex mutex;
    std::optional<std::string> key;
    bool answer = false;
};

PresenceCache& presence_cache() {
    static PresenceCache cache;
    return cache;
}

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lower_ascii(c);
    return out;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

std::uint32_t code_bits(std::int64_t code) {
    return static_cast<std::uint32_t>(code);
}

std::string drive_names(const std::vector<const DriveDetail*>& drives) {
    std::vector<std::string> names;
    for (const auto* drive : drives)
        names.push_back(drive->mountPoint);
    return join(names, ", ");
}

bool same_usb_device(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && b && equal_ignoring_ascii_case(*a, *b);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Texts and decisions

std::string detail::failure_text(std::string_view context, const platform::SystemError& error) {
    const auto message = core::trim_white_space(error.message);
    if (message.empty()) return fmt::format("{} (0x{:08X})", context, code_bits(error.code));
    return fmt::format("{}: {} (0x{:08X})", context, message, code_bits(error.code));
}

std::string windows_error_text(const platform::SystemError& error) {
    auto message = core::trim_white_space(error.message);
    if (message.empty()) message = core::trim_white_space(error.context);
    return fmt::format("{} (0x{:08X})", message, code_bits(error.code));
}

std::optional<std::string> drive_path_kind(std::string_view device_path) {
    const std::string path = core::unicode_lower_case(device_path);
    static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
        {"usbstor", "its device path is a USB drive's (USBSTOR)"},
        {"wpdbusenum#_??_", "its device path is a drive volume's"},
        {"storage#volume", "its device path is a drive volume's"},
        {"storage#removablemedia", "its device path is a drive volume's"},
        {"scsi#disk", "its device path is a disk's"},
    };
    for (const auto& [part, reason] : kinds)
        if (path.find(part) != std::string::npos) return std::string(reason);
    return std::nullopt;
}

std::optional<std::uint32_t> usbstor_lun(std::string_view instance_id) {
    if (!starts_with_ignoring_ascii_case(instance_id, "USBSTOR\\")) return std::nullopt;
    auto last = instance_id.substr(instance_id.rfind('\\') + 1);
    if (const auto amp = last.rfind('&'); amp != std::string_view::npos)
        last = last.substr(amp + 1);
    if (last.empty() || last.size() > 3) return std::nullopt;
    auto digits = last;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

bool detail::is_usb_device_id(std::string_view id) {
    return starts_with_ignoring_ascii_case(id, "USB\\");
}

DriveChoice choose_gps_drives(const std::vector<DriveDetail>& details) {
    DriveChoice choice;
    auto& notes = choice.notes;

    for (const auto& drive : details) {
        if (!drive.identity && !drive.hasGarminFolder) continue;
        if (drive.isSystemDrive)
            notes.push_back(fmt::format("{} has a Garmin folder but is left alone: {}",
                                        drive.mountPoint, "it is Windows' own drive"));
        else if (!drive.isRemovable && !drive.usbDeviceId)
            notes.push_back(fmt::format("{} has a Garmin folder but is left alone: {}",
                                        drive.mountPoint, "it is a fixed disk that is not on USB"));
    }

    std::vector<const DriveDetail*> eligible;
    for (const auto& drive : details)
        if (!drive.isSystemDrive && (drive.isRemovable || drive.usbDeviceId))
            eligible.push_back(&drive);
    std::stable_sort(eligible.begin(), eligible.end(),
                     [](const DriveDetail* a, const DriveDetail* b) {
                         const auto key = [](const DriveDetail* d) {
                             return std::tuple(!d->lun.has_value(), d->lun.value_or(0),
                                               std::string_view(d->mountPoint));
                         };
                         return key(a) < key(b);
                     });

    auto& gps_drives = choice.drives;
    for (const auto* drive : eligible) {
        if (!drive->identity) continue;
        const auto unit = core::trim_white_space(drive->identity->unitId);
        GpsDrive* owner = nullptr;
        for (auto& taken : gps_drives) {
            if (taken.card || unit.empty()) continue;
            if (core::trim_white_space(taken.gps.identity->unitId) != unit) continue;
            if (drive->usbDeviceId && taken.gps.usbDeviceId &&
                !equal_ignoring_ascii_case(*drive->usbDeviceId, *taken.gps.usbDeviceId))
                continue;
            owner = &taken;
            break;
        }
        if (owner) {
            owner->card = *drive;
            owner->cardReason = fmt::format("its GarminDevice.xml has the same unit ID as {}'s",
                                            owner->gps.mountPoint);
        } else {
            gps_drives.push_back({*drive, std::nullopt, std::nullopt});
        }
    }

    for (const auto* drive : eligible) {
        if (drive->identity) continue;
        GpsDrive* owner = nullptr;
        if (drive->usbDeviceId) {
            for (auto& taken : gps_drives) {
                if (same_usb_device(drive->usbDeviceId, taken.gps.usbDeviceId)) {
                    owner = &taken;
                    break;
                }
            }
        }
        if (owner) {
            if (!owner->card) {
                owner->card = *drive;
                owner->cardReason =
                    fmt::format("it is on the same USB device as {}", owner->gps.mountPoint);
            } else {
                notes.push_back(fmt::format(
                    "{} is on the same USB device as the GPS on {}, which already has its memory "
                    "card on {}: left alone",
                    drive->mountPoint, owner->gps.mountPoint, owner->card->mountPoint));
            }
        } else if (drive->hasGarminFolder) {
            notes.push_back(
                fmt::format("{} has a Garmin folder but no GarminDevice.xml, and is not on the "
                            "same USB device as a GPS: left alone",
                            drive->mountPoint));
        }
    }

    std::stable_sort(
        gps_drives.begin(), gps_drives.end(),
        [](const GpsDrive& a, const GpsDrive& b) { return a.gps.mountPoint < b.gps.mountPoint; });
    if (gps_drives.size() >= 2) {
        std::vector<const DriveDetail*> others;
        for (std::size_t i = 1; i < gps_drives.size(); ++i)
            others.push_back(&gps_drives[i].gps);
        notes.push_back(
            fmt::format("{} GPS units are connected as USB drives; using the one on "
                        "{}, not {}",
                        gps_drives.size(), gps_drives[0].gps.mountPoint, drive_names(others)));
    }
    return choice;
}

std::string drive_gps_name(const GpsDrive& drive) {
    if (drive.gps.identity) {
        const auto description = core::trim_white_space(drive.gps.identity->description);
        if (!description.empty()) return std::string(description);
    }
    const auto label = core::trim_white_space(drive.gps.label);
    if (!label.empty()) return std::string(label);
    return "Garmin GPS (USB drive)";
}

std::string describe_drive(const DriveDetail& drive) {
    std::vector<std::string> parts;
    parts.push_back(
        fmt::format("{} \"{}\" {}", drive.mountPoint, drive.label,
                    drive.fileSystem.empty() ? "(file system unknown)" : drive.fileSystem));
    parts.push_back(fmt::format("{} free of {}", core::format_byte_size(drive.freeBytes),
                                core::format_byte_size(drive.totalBytes)));
    parts.push_back(drive.isRemovable ? "removable" : "fixed");
    if (!drive.usbDeviceId)
        parts.push_back("not on USB, or Windows would not say");
    else if (drive.lun)
        parts.push_back(fmt::format("LUN {} of {}", *drive.lun, *drive.usbDeviceId));
    else
        parts.push_back(fmt::format("on {}", *drive.usbDeviceId));
    if (drive.isSystemDrive) parts.push_back("Windows' own drive");
    return join(parts, ", ");
}

std::string describe_gps_drive(const GpsDrive& drive) {
    const auto known = [&](std::string GarminDeviceInfo::*field) -> std::string {
        if (!drive.gps.identity) return "unknown";
        const auto& value = (*drive.gps.identity).*field;
        return value.empty() ? "unknown" : value;
    };
    std::string card = "; no memory card";
    if (drive.card && drive.cardReason)
        card = fmt::format("; memory card on {} ({})", drive.card->mountPoint, *drive.cardReason);
    else if (drive.card)
        card = fmt::format("; memory card on {}", drive.card->mountPoint);
    return fmt::format("{}, part number {}, software {}, unit ID {}, on {}{}{}",
                       drive_gps_name(drive), known(&GarminDeviceInfo::partNumber),
                       known(&GarminDeviceInfo::softwareVersion), known(&GarminDeviceInfo::unitId),
                       drive.gps.mountPoint,
                       has_garmin_vendor_id(drive.gps) ? " (Garmin's USB vendor ID)" : "", card);
}

bool has_garmin_vendor_id(const DriveDetail& drive) {
    return drive.usbDeviceId &&
           lower_ascii(*drive.usbDeviceId).find("vid_091e") != std::string::npos;
}

std::string detail::eject_drive_text(const GpsDrive& drive) {
    if (!drive.card) return drive.gps.mountPoint;
    return fmt::format("{} and {}", drive.gps.mountPoint, drive.card->mountPoint);
}

void detail::add_eject_target(std::vector<EjectTarget>& targets, const DiskInfo& disk) {
    const std::string id =
        disk.parent_id && is_usb_device_id(*disk.parent_id) ? *disk.parent_id : disk.instance_id;
    for (auto& target : targets) {
        if (target.id != id) continue;
        if (std::find(target.disks.begin(), target.disks.end(), disk.device) == target.disks.end())
            target.disks.push_back(disk.device);
        return;
    }
    targets.push_back({{disk.device}, id});
}

std::string_view veto_text(VetoType veto) {
    switch (veto) {
        case VetoType::LegacyDevice:
            return "legacy device";
        case VetoType::PendingClose:
            return "pending close";
        case VetoType::WindowsApp:
            return "a Windows app is using it";
        case VetoType::WindowsService:
            return "a Windows service is using it";
        case VetoType::OutstandingOpen:
            return "a file on it is open";
        case VetoType::Device:
            return "the device said no";
        case VetoType::Driver:
            return "its driver said no";
        case VetoType::IllegalDeviceRequest:
            return "not a request it takes";
        case VetoType::InsufficientPower:
            return "insufficient power";
        case VetoType::NonDisableable:
            return "it cannot be disabled";
        case VetoType::LegacyDriver:
            return "legacy driver";
        case VetoType::InsufficientRights:
            return "insufficient rights";
        case VetoType::AlreadyRemoved:
            return "already removed";
        case VetoType::Unknown:
            break;
    }
    return "unknown reason";
}

VetoType veto_type_of(platform::EjectProblem problem) {
    switch (problem) {
        case platform::EjectProblem::busy:
            return VetoType::OutstandingOpen;
        case platform::EjectProblem::not_authorized:
            return VetoType::InsufficientRights;
        case platform::EjectProblem::not_found:
            return VetoType::AlreadyRemoved;
        case platform::EjectProblem::failed:
            break;
    }
    return VetoType::Unknown;
}

namespace {

// The programs holding the disk when they can be named, else what the system said.
std::string veto_name(const platform::EjectError& error) {
    if (!error.programs.empty()) return join(error.programs, ", ");
    return platform::describe_system_error(error.error);
}

std::optional<GpsError> program_holding(const platform::EjectError& error) {
    if (error.problem != platform::EjectProblem::busy || error.programs.empty())
        return std::nullopt;
    return GpsError::in_use_by(join(error.programs, ", "));
}

}  // namespace

GpsError eject_refused_error(const platform::EjectError& last, std::string_view drive_text) {
    if (auto holding = program_holding(last)) return *holding;
    const auto veto = veto_type_of(last.problem);
    if (veto == VetoType::Unknown)
        return GpsError::other(
            fmt::format("Windows could not eject the GPS (error {}). Close anything showing {} and "
                        "click EJECT again, or use Safely Remove Hardware in the taskbar.",
                        last.error.code, drive_text));
    if (veto == VetoType::InsufficientRights)
        return GpsError::other(
            fmt::format("Windows would not let Tarnwick eject the GPS. Eject {} in File Explorer, "
                        "or with Safely Remove Hardware in the taskbar, then unplug it.",
                        drive_text));
    return GpsError::other(fmt::format(
        "Windows could not eject the GPS: a program is still using it ({}). Close any File "
        "Explorer window or program that shows {}, then click EJECT again. Until then, do not "
        "unplug it.",
        veto_text(veto), drive_text));
}

// ---------------------------------------------------------------------------------------------
// Looking at the system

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

std::vector<DiskInfo> list_disks(platform::Drives& drives, std::vector<std::string>& notes) {
    auto listed = drives.list_disks();
    for (const auto& note : listed.notes)
        notes.push_back(failure_text(note.context, note));
    return std::move(listed.disks);
}

std::expected<DiskInfo, std::string> find_drive_disk(platform::Drives& drives,
                                                     const DriveDetail& drive,
                                                     const std::vector<DiskInfo>& disks) {
    DriveInfo volume;
    volume.mount_point = drive.mountPoint;
    volume.path = drive.root;
    volume.device = drive.device;
    const auto number = drives.volume_disk(volume);
    if (!number) return std::unexpected(failure_text(number.error().context, number.error()));
    for (const auto& disk : disks)
        if (disk.device == *number) return disk;
    return std::unexpected(
        fmt::format("{} is on disk {}, which is not among the disks Windows listed",
                    drive.mountPoint, platform::to_string(*number)));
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
        if (*got == 0) break;
        bytes.append(reinterpret_cast<const char*>(buffer), *got);
    }
    if (bytes.size() > most_device_file_bytes) return std::unexpected(too_big(bytes.size()));
    auto identity = parse_garmin_device_info(core::utf8_lossy(bytes));
    if (!identity) return std::unexpected(fmt::format("{} has no <Model> in it", path.string()));
    return *identity;
}

DriveDetail drive_detail(platform::Drives& drives, const DriveInfo& drive,
                         const std::vector<DiskInfo>& disks, std::vector<std::string>& notes) {
    DriveDetail detail;
    detail.root = drive.path;
    detail.label = drive.label;
    detail.fileSystem = drive.file_system;
    detail.mountPoint = drive.mount_point;
    detail.isRemovable = drive.kind == platform::DriveKind::removable;
    detail.isSystemDrive = drive.is_system_drive;
    detail.hasGarminFolder = drive.has_garmin_folder;
    detail.device = drive.device;
    const bool worth_a_note = detail.hasGarminFolder || detail.isRemovable;

    if (!detail.isSystemDrive) {
        auto disk = find_drive_disk(drives, detail, disks);
        if (disk) {
            if (disk->parent_id && is_usb_device_id(*disk->parent_id)) {
                detail.usbDeviceId = disk->parent_id;
                detail.lun = usbstor_lun(disk->instance_id);
            }
        } else if (worth_a_note) {
            notes.push_back(fmt::format("which USB device {} is on is not known: {}",
                                        detail.mountPoint, disk.error()));
        }
    }
    if (auto space = query_free_space(drives, detail.root)) {
        detail.freeBytes = space->freeBytes;
        detail.totalBytes = space->totalBytes;
    } else if (worth_a_note) {
        notes.push_back(space.error());
    }
    if (drive.has_device_file) {
        auto identity = read_drive_identity(detail.root);
        if (identity)
            detail.identity = std::move(*identity);
        else
            notes.push_back(fmt::format("{}: GarminDevice.xml not read: {}", detail.mountPoint,
                                        identity.error()));
    }
    return detail;
}

std::vector<DriveDetail> gather_drive_details(platform::Drives& drives,
                                              const std::vector<DriveInfo>& listed) {
    static LastLogText slot;
    std::vector<std::string> notes;
    const auto disks = list_disks(drives, notes);
    std::vector<DriveDetail> details;
    for (const auto& drive : listed)
        details.push_back(drive_detail(drives, drive, disks, notes));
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
    if (replace_if_different(finding_slot(), join(lines, "\n")))
        for (const auto& line : lines)
            log_device_info(line);

    if (choice.drives.empty()) return std::nullopt;
    return choice.drives.front();
}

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

std::optional<GpsDrive> find_gps_drive(platform::Drives& drives) {
    return find_gps_drive_among(drives, list_drives(drives));
}

bool is_gps_drive_present(platform::Drives& drives) {
    const auto listed = list_drives(drives);
    if (!any_device_file(listed)) {
        replace_if_different(finding_slot(), "none");
        return false;
    }
    auto key = presence_key(listed);
    auto& cache = presence_cache();
    {
        std::lock_guard guard(cache.mutex);
        if (cache.key == key) return cache.answer;
    }
    const bool answer = find_gps_drive_among(drives, listed).has_value();
    std::lock_guard guard(cache.mutex);
    cache.key = std::move(key);
    cache.answer = answer;
    return answer;
}

std::unique_ptr<FolderStorage> make_drive_storage(const GpsDrive& drive, VolumeQuery query) {
    std::vector<StorageFolder> storages{{"Internal Storage", drive.gps.root}};
    MtpIdentity properties{{"connected as", "a USB drive (mass storage)"},
                           {"internal memory", describe_drive(drive.gps)}};
    if (drive.card) {
        storages.push_back({"Memory Card", drive.card->root});
        auto card = describe_drive(*drive.card);
        if (drive.cardReason)
            card += fmt::format(" (taken as the card because {})", *drive.cardReason);
        properties.emplace_back("memory card", std::move(card));
    }
    return std::make_unique<FolderStorage>(
        VolumeSpace{std::make_shared<const VolumeQuery>(std::move(query))}, std::move(storages),
        drive_gps_name(drive), std::move(properties), true);
}

GpsResult<std::unique_ptr<GpsDevice>> open_gps_drive(std::shared_ptr<platform::Drives> drives) {
    const auto found = find_gps_drive(*drives);
    if (!found) return std::unexpected(GpsError::not_connected());
    return make_drive_storage(
        *found, [drives](const fs::path& folder) { return query_volume_space(*drives, folder); });
}

namespace {

bool is_garmin_usb_id(std::string_view id) {
    return starts_with_ignoring_ascii_case(id, "USB\\VID_091E&PID_");
}

// The cheap look at the USB bus that spares the MTP listing, which may probe devices, when no
// Garmin is plugged in. A bus that cannot be looked at leaves the question to the listing.
bool garmin_on_usb(platform::Drives& drives) {
    const auto ids = drives.list_usb_devices();
    if (!ids) return true;
    return std::any_of(ids->begin(), ids->end(),
                       [](const std::string& id) { return is_garmin_usb_id(id); });
}

}  // namespace

std::optional<std::string> find_garmin_usb_device_id(platform::Drives& drives) {
    static LastLogText slot;
    const auto ids = drives.list_usb_devices();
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

// ---------------------------------------------------------------------------------------------
// The connector

UsbBackends UsbBackends::real() {
    return {std::make_shared<platform::LinuxDrives>(), std::make_shared<platform::LibmtpSystem>(),
            std::make_shared<platform::UdisksEjector>(),
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

UsbConnector::UsbConnector() : UsbConnector(UsbBackends::real()) {}

UsbConnector::UsbConnector(UsbBackends backends) : backends_(std::move(backends)) {
    if (!backends_.sleep)
        backends_.sleep = [](std::chrono::milliseconds pause) {
            std::this_thread::sleep_for(pause);
        };
}

GpsError usb_drive_open_failed(std::string_view mtp_error_text, const GpsError& drive_error) {
    log_device_error(
        fmt::format("the Garmin is a USB drive, but its drive letter could not be opened: {}",
                    display_gps_error(drive_error)));
    return GpsError::other(std::string(mtp_error_text));
}

GpsResult<std::unique_ptr<GpsDevice>> UsbConnector::open_gps() const {
    static LastLogText way_slot;
    auto listed = list_portable_devices(*backends_.mtp);
    if (!listed) {
        auto drive = open_gps_drive(backends_.drives);
        if (!drive && drive.error().kind == GpsErrorKind::NotConnected)
            return std::unexpected(listed.error());
        return drive;
    }
    if (mtp_gps_candidates(*listed).empty()) {
        replace_if_different(way_slot, "drive");
        return open_gps_drive(backends_.drives);
    }
    if (replace_if_different(way_slot, "mtp") && is_gps_drive_present(*backends_.drives))
        log_device_info(
            "a Garmin over MTP and a Garmin connected as a USB drive are both connected; using "
            "the one over MTP");
    auto chosen = choose_mtp_gps(*backends_.mtp, *listed);
    if (!chosen && chosen.error() == GpsError::other(std::string(usb_drive_not_mtp_text))) {
        auto drive = open_gps_drive(backends_.drives);
        if (drive) return drive;
        return std::unexpected(usb_drive_open_failed(usb_drive_not_mtp_text, drive.error()));
    }
    return chosen;
}

// The drive question comes first: it is answered from the mount table and a cache, while the
// MTP listing may talk to the devices themselves.
bool UsbConnector::is_gps_present() const {
    if (is_gps_drive_present(*backends_.drives)) return true;
    if (!garmin_on_usb(*backends_.drives)) return false;
    const auto listed = list_portable_devices(*backends_.mtp);
    return listed && !mtp_gps_candidates(*listed).empty();
}

GpsResult<std::string> UsbConnector::eject_attached_gps() const {
    return eject_gps_drive(backends_);
}

namespace {

constexpr int device_tries = 3;
constexpr std::chrono::milliseconds device_pause{600};
constexpr int dismount_tries = 10;
constexpr std::chrono::milliseconds dismount_pause{200};

// Ejects the disks behind one USB device, trying again while the system refuses.
GpsResult<void> eject_target(const UsbBackends& backends, const EjectTarget& target,
                             std::string_view drive_text) {
    std::optional<platform::EjectError> last;
    for (int attempt = 1; attempt <= device_tries; ++attempt) {
        auto ejected = backends.ejector->eject_disks(target.disks);
        if (ejected) {
            log_device_info(fmt::format("ejected {} ({}), try {}", target.id, drive_text, attempt));
            for (const auto& note : ejected->notes)
                log_device_info(fmt::format("eject: {}", failure_text(note.context, note)));
            return {};
        }
        last = std::move(ejected.error());
        log_device_info(fmt::format("Windows would not eject {} yet (try {}): {} {} (CONFIGRET {})",
                                    target.id, attempt, veto_text(veto_type_of(last->problem)),
                                    veto_name(*last), last->error.code));
        backends.sleep(device_pause);
    }
    log_device_error(fmt::format("could not eject {}: {} {} (CONFIGRET {})", target.id,
                                 veto_text(veto_type_of(last->problem)), veto_name(*last),
                                 last->error.code));
    return std::unexpected(eject_refused_error(*last, drive_text));
}

// A drive whose USB device is not known: its volume alone is unmounted.
GpsResult<void> dismount_drive(const UsbBackends& backends, const DriveDetail& drive) {
    const platform::DeviceNumber volume[] = {drive.device};
    std::optional<platform::EjectError> last;
    for (int attempt = 1; attempt <= dismount_tries; ++attempt) {
        auto ejected = backends.ejector->eject_disks(volume);
        if (ejected) {
            if (!ejected->powered_off) {
                std::vector<std::string> notes;
                for (const auto& note : ejected->notes)
                    notes.push_back(failure_text(note.context, note));
                log_device_info(fmt::format(
                    "eject: {} is dismounted (safe to unplug), but its medium would not eject: {}",
                    drive.mountPoint, join(notes, "; ")));
            }
            log_device_info(fmt::format("dismounted and ejected {}", drive.mountPoint));
            return {};
        }
        last = std::move(ejected.error());
        if (last->problem != platform::EjectProblem::busy) break;
        backends.sleep(dismount_pause);
    }
    const auto text = last->problem == platform::EjectProblem::busy
                          ? fmt::format("a file on {} is open.", drive.mountPoint)
                          : fmt::format("{} could not be dismounted ({}).", drive.mountPoint,
                                        windows_error_text(last->error));
    log_device_error(fmt::format("could not eject {}: {}", drive.mountPoint, text));
    if (auto holding = program_holding(*last)) return std::unexpected(*holding);
    return std::unexpected(GpsError::other(
        fmt::format("Windows could not eject the GPS: {} Close any File Explorer window or program "
                    "that shows {}, then click EJECT again. Until then, do not unplug it.",
                    text, drive.mountPoint)));
}

}  // namespace

GpsResult<std::string> eject_gps_drive(const UsbBackends& backends) {
    auto& drives = *backends.drives;
    const auto found = find_gps_drive(drives);
    if (!found) return std::unexpected(GpsError::not_connected());
    const auto drive_text = eject_drive_text(*found);

    std::vector<std::string> disk_notes;
    const auto disks = list_disks(drives, disk_notes);
    for (const auto& note : disk_notes)
        log_device_info(fmt::format("eject: {}", note));

    std::vector<const DriveDetail*> parts{&found->gps};
    if (found->card) parts.push_back(&*found->card);
    std::vector<EjectTarget> targets;
    std::vector<const DriveDetail*> to_dismount;
    for (const auto* part : parts) {
        auto disk = find_drive_disk(drives, *part, disks);
        if (disk) {
            add_eject_target(targets, *disk);
        } else {
            log_device_info(
                fmt::format("eject: the USB device of {} is not known ({}); dismounting the drive "
                            "instead",
                            part->mountPoint, disk.error()));
            to_dismount.push_back(part);
        }
    }
    for (const auto& target : targets)
        if (auto ejected = eject_target(backends, target, drive_text); !ejected)
            return std::unexpected(ejected.error());
    for (const auto* part : to_dismount)
        if (auto dismounted = dismount_drive(backends, *part); !dismounted)
            return std::unexpected(dismounted.error());
    return fmt::format("{} ({})", drive_gps_name(*found), drive_text);
}

std::shared_ptr<const GpsConnector> choose_gps_backend() {
    if (auto folder = folder_connector_from_environment())
        return std::make_shared<const FolderConnector>(std::move(*folder));
    return std::make_shared<const UsbConnector>();
}

}  // namespace tarnwick::device
