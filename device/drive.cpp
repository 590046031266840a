/*
 * Decides which connected drives are a GPS and its memory card, and words what the user is told
 * about them and about ejecting them. choose_gps_drives is the centre: it takes the details
 * gathered for each drive and returns the GPS drives, each with an optional card, plus notes on
 * drives that were passed over. Its results feed the describing functions and eject_drive_text.
 * For ejecting, add_eject_target groups disks by the device they sit on, and a refusal goes
 * through program_holding and veto_type_of to become a GpsError. The functions work only on the
 * values passed in and keep no state between calls.
 */
#include "device/drive.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/xml.hpp"
#include "device/detail.hpp"
#include "device/drive_detail.hpp"
#include "device/wpd.hpp"

namespace tarnwick::device {
using detail::add_eject_target;
using detail::eject_drive_text;
using detail::failure_text;
using detail::is_usb_device_id;
using detail::join;
using detail::program_holding;
using detail::starts_with_ignoring_ascii_case;

namespace {

// Changes only A to Z, whatever the locale, so the bytes of a UTF-8 character pass through
// untouched.
char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lower_ascii(c);
    return out;
}

// Keeps the low 32 bits, so a code stored as a negative number prints in the usual hexadecimal
// form: -2147024891 becomes 0x80070005.
std::uint32_t code_bits(std::int64_t code) {
    return static_cast<std::uint32_t>(code);
}

std::string drive_names(const std::vector<const DriveDetail*>& drives) {
    std::vector<std::string> names;
    for (const auto* drive : drives)
        names.push_back(drive->mount_point);
    return join(names, ", ");
}

// Two unknown IDs do not match; otherwise any two drives without a USB device would be taken for
// one device.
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
    // With no message from the system, the context says at least what was being done.
    if (message.empty()) message = core::trim_white_space(error.context);
    return fmt::format("{} (0x{:08X})", message, code_bits(error.code));
}

std::optional<std::string> drive_path_kind(std::string_view device_path) {
    // The parts looked for below are in lower case, so the path has to be lowered first.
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

// Reads the LUN from the end of an instance ID: "USBSTOR\DISK&VEN_X\0000ABCD&1" has the last part
// "0000ABCD&1", and what follows its last '&' gives 1. A last part without '&' is read whole, so
// one that is not a short number gives nullopt.
std::optional<std::uint32_t> usbstor_lun(std::string_view instance_id) {
    if (!starts_with_ignoring_ascii_case(instance_id, "USBSTOR\\")) return std::nullopt;
    // The prefix checked above contains a backslash, so rfind always finds one.
    auto last = instance_id.substr(instance_id.rfind('\\') + 1);
    if (const auto amp = last.rfind('&'); amp != std::string_view::npos)
        last = last.substr(amp + 1);
    // At most three characters keeps the value at 999 or less, so the sum below cannot overflow.
    if (last.empty() || last.size() > 3) return std::nullopt;
    auto digits = last;
    // One leading plus sign is accepted, so "+1" reads as 1, but "+" alone is no number.
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

// The backslash is part of the test: it keeps "USBSTOR\" IDs, which name a disk and not the USB
// device under it, from passing.
bool detail::is_usb_device_id(std::string_view id) {
    return starts_with_ignoring_ascii_case(id, "USB\\");
}

// Works in passes whose order matters: notes on excluded drives, then drives with an identity,
// then those without. The last pass looks for a GPS on the same USB device, so all the GPS drives
// have to be known by then.
DriveChoice choose_gps_drives(const std::vector<DriveDetail>& details) {
    DriveChoice choice;
    auto& notes = choice.notes;

    // Explains only drives with some sign of Garmin; the others are skipped without a note. The
    // system drive is tested first, so a system drive that is also fixed and not on USB gets just
    // that reason.
    for (const auto& drive : details) {
        if (!drive.identity && !drive.has_garmin_folder) continue;
        if (drive.is_system_drive)
            notes.push_back(fmt::format("{} has a Garmin folder but is left alone: {}",
                                        drive.mount_point, "it is Windows' own drive"));
        else if (!drive.is_removable && !drive.usb_device_id)
            notes.push_back(fmt::format("{} has a Garmin folder but is left alone: {}",
                                        drive.mount_point,
                                        "it is a fixed disk that is not on USB"));
    }

    std::vector<const DriveDetail*> eligible;
    // Exactly the drives that the two tests above would not turn away. The pointers lead into
    // details, which stays unchanged during the call.
    for (const auto& drive : details)
        if (!drive.is_system_drive && (drive.is_removable || drive.usb_device_id))
            eligible.push_back(&drive);
    std::stable_sort(eligible.begin(), eligible.end(),
                     [](const DriveDetail* a, const DriveDetail* b) {
                         // The lowest LUN comes first, and the mount point settles ties. false
                         // sorts before true, so drives whose LUN is unknown come last and are not
                         // mistaken for LUN 0.
                         const auto key = [](const DriveDetail* d) {
                             return std::tuple(!d->lun.has_value(), d->lun.value_or(0),
                                               std::string_view(d->mount_point));
                         };
                         return key(a) < key(b);
                     });

    auto& gps_drives = choice.drives;
    // Because of the sort, the lower LUN of two drives with the same unit ID becomes the GPS and
    // the other its card: with E: on LUN 1 and F: on LUN 0, F: is the GPS and E: the card.
    for (const auto* drive : eligible) {
        if (!drive->identity) continue;
        const auto unit = core::trim_white_space(drive->identity->unit_id);
        GpsDrive* owner = nullptr;
        for (auto& taken : gps_drives) {
            // An empty unit ID proves nothing, so such a drive is never paired here and becomes a
            // GPS of its own. A GPS that already has a card takes no second one.
            if (taken.card || unit.empty()) continue;
            if (core::trim_white_space(taken.gps.identity->unit_id) != unit) continue;
            // Differing USB devices rule out a pair even when the unit IDs agree. If either device
            // is unknown, the unit ID alone decides.
            if (drive->usb_device_id && taken.gps.usb_device_id &&
                !equal_ignoring_ascii_case(*drive->usb_device_id, *taken.gps.usb_device_id))
                continue;
            // The pointer is used before gps_drives grows again; a push_back may move the elements
            // and leave it dangling.
            owner = &taken;
            break;
        }
        if (owner) {
            owner->card = *drive;
            owner->card_reason = fmt::format("its GarminDevice.xml has the same unit ID as {}'s",
                                             owner->gps.mount_point);
        } else {
            gps_drives.push_back({*drive, std::nullopt, std::nullopt});
        }
    }

    for (const auto* drive : eligible) {
        if (drive->identity) continue;
        GpsDrive* owner = nullptr;
        if (drive->usb_device_id) {
            for (auto& taken : gps_drives) {
                if (same_usb_device(drive->usb_device_id, taken.gps.usb_device_id)) {
                    owner = &taken;
                    break;
                }
            }
        }
        if (owner) {
            // No Garmin folder is needed here, so a blank card on the GPS's own USB device is
            // still recognised.
            if (!owner->card) {
                owner->card = *drive;
                owner->card_reason =
                    fmt::format("it is on the same USB device as {}", owner->gps.mount_point);
            } else {
                notes.push_back(fmt::format(
                    "{} is on the same USB device as the GPS on {}, which already has its memory "
                    "card on {}: left alone",
                    drive->mount_point, owner->gps.mount_point, owner->card->mount_point));
            }
        } else if (drive->has_garmin_folder) {
            notes.push_back(
                fmt::format("{} has a Garmin folder but no GarminDevice.xml, and is not on the "
                            "same USB device as a GPS: left alone",
                            drive->mount_point));
        }
    }

    // Puts the GPS with the first mount point at the front, which the note below names as the one
    // in use. The pointers in others are taken only after this sort, since sorting moves the
    // elements.
    std::stable_sort(
        gps_drives.begin(), gps_drives.end(),
        [](const GpsDrive& a, const GpsDrive& b) { return a.gps.mount_point < b.gps.mount_point; });
    // With GPS drives on D:, E: and F:, the note says that 3 units are connected and that D: is
    // used, not E:, F:.
    if (gps_drives.size() >= 2) {
        std::vector<const DriveDetail*> others;
        for (std::size_t i = 1; i < gps_drives.size(); ++i)
            others.push_back(&gps_drives[i].gps);
        notes.push_back(
            fmt::format("{} GPS units are connected as USB drives; using the one on "
                        "{}, not {}",
                        gps_drives.size(), gps_drives[0].gps.mount_point, drive_names(others)));
    }
    return choice;
}

// Falls back step by step: the identity's description, then the drive's label, then a fixed name.
// Each is trimmed first, so one made only of white space counts as missing and the result is never
// empty.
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
        fmt::format("{} \"{}\" {}", drive.mount_point, drive.label,
                    drive.file_system.empty() ? "(file system unknown)" : drive.file_system));
    parts.push_back(fmt::format("{} free of {}", core::format_byte_size(drive.free_bytes),
                                core::format_byte_size(drive.total_bytes)));
    parts.push_back(drive.is_removable ? "removable" : "fixed");
    // The LUN is shown only together with its USB device; a drive with a LUN but no known device
    // gets the first text.
    if (!drive.usb_device_id)
        parts.push_back("not on USB, or Windows would not say");
    else if (drive.lun)
        parts.push_back(fmt::format("LUN {} of {}", *drive.lun, *drive.usb_device_id));
    else
        parts.push_back(fmt::format("on {}", *drive.usb_device_id));
    if (drive.is_system_drive) parts.push_back("Windows' own drive");
    return join(parts, ", ");
}

std::string describe_gps_drive(const GpsDrive& drive) {
    // Takes a pointer to a member, so one lambda serves the three identity fields. A missing
    // identity and an empty field both read "unknown".
    const auto known = [&](std::string GarminDeviceInfo::*field) -> std::string {
        if (!drive.gps.identity) return "unknown";
        const auto& value = (*drive.gps.identity).*field;
        return value.empty() ? "unknown" : value;
    };
    std::string card = "; no memory card";
    if (drive.card && drive.card_reason)
        card = fmt::format("; memory card on {} ({})", drive.card->mount_point, *drive.card_reason);
    else if (drive.card)
        card = fmt::format("; memory card on {}", drive.card->mount_point);
    return fmt::format("{}, part number {}, software {}, unit ID {}, on {}{}{}",
                       drive_gps_name(drive), known(&GarminDeviceInfo::part_number),
                       known(&GarminDeviceInfo::software_version),
                       known(&GarminDeviceInfo::unit_id), drive.gps.mount_point,
                       has_garmin_vendor_id(drive.gps) ? " (Garmin's USB vendor ID)" : "", card);
}

bool has_garmin_vendor_id(const DriveDetail& drive) {
    // The whole ID is lowered because the vendor part may be written in capitals, as in
    // "USB\VID_091E&PID_0003".
    return drive.usb_device_id &&
           lower_ascii(*drive.usb_device_id).find("vid_091e") != std::string::npos;
}

std::string detail::eject_drive_text(const GpsDrive& drive) {
    if (!drive.card) return drive.gps.mount_point;
    return fmt::format("{} and {}", drive.gps.mount_point, drive.card->mount_point);
}

// Disks with the same USB parent share one target, so a GPS's own memory and its card, as two
// disks under one USB device, give one target with two disks. Without a USB parent, the disk's own
// instance ID is the key.
void detail::add_eject_target(std::vector<EjectTarget>& targets, const DiskInfo& disk) {
    const std::string id =
        disk.parent_id && is_usb_device_id(*disk.parent_id) ? *disk.parent_id : disk.instance_id;
    for (auto& target : targets) {
        // IDs are compared exactly, so the same ID in different case would start a second target.
        if (target.id != id) continue;
        // Adding the same disk twice changes nothing, as happens when two volumes lie on one disk.
        if (std::find(target.disks.begin(), target.disks.end(), disk.device) == target.disks.end())
            target.disks.push_back(disk.device);
        return;
    }
    targets.push_back({{disk.device}, id});
}

std::string_view veto_text(VetoType veto) {
    // There is no default, so a compiler that checks switches over enums can point out a new value
    // left without a text. Unknown leaves the switch for the text at the end.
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

// Maps the platform's few eject problems onto the veto types, so that both share the texts of
// veto_text. A general failure carries no reason and becomes Unknown.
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

namespace detail {

// Program names come first because the user can act on them; the system's description is used only
// when none are known.
std::string veto_name(const platform::EjectError& error) {
    if (!error.programs.empty()) return join(error.programs, ", ");
    return platform::describe_system_error(error.error);
}

// Has a value only when the drive is busy and at least one program is named; a busy drive without
// names is left to the caller's more general text.
std::optional<GpsError> program_holding(const platform::EjectError& error) {
    if (error.problem != platform::EjectProblem::busy || error.programs.empty())
        return std::nullopt;
    return GpsError::in_use_by(join(error.programs, ", "));
}

}  // namespace detail

// Goes from the most specific answer to the least: named programs, then a refusal without a
// reason, which shows the error code instead, then missing rights. A busy drive with no named
// program reaches the last text, with "a file on it is open" in the brackets.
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

}  // namespace tarnwick::device
