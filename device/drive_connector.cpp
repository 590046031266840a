// The connector that finds a GPS on USB as a drive or over MTP, and ejects it.
#include <thread>

#include <fmt/format.h>

#include "device/detail.hpp"
#include "device/drive.hpp"
#include "device/drive_detail.hpp"
#include "device/wpd.hpp"

namespace tarnwick::device {
using detail::add_eject_target;
using detail::eject_drive_text;
using detail::failure_text;
using detail::garmin_on_usb;
using detail::join;
using detail::mtp_gps_candidates;
using detail::program_holding;
using detail::veto_name;

UsbBackends UsbBackends::real() {
    return {std::make_shared<platform::LinuxDrives>(), std::make_shared<platform::LibmtpSystem>(),
            std::make_shared<platform::UdisksEjector>(),
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

UsbConnector::UsbConnector() : UsbConnector(UsbBackends::real()) {}

// Only an empty `sleep` gets a default here. `drives`, `mtp` and `ejector` are dereferenced as
// they come, so the caller must set all three.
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

// MTP is asked first. The drive is tried when the listing failed, when it holds no GPS candidate,
// or when the choice ended in the error that says the Garmin is a USB drive.
GpsResult<std::unique_ptr<GpsDevice>> UsbConnector::open_gps() const {
    // Static, so all connectors in the process share it. It holds the way last taken, "drive" or
    // "mtp", and a failed listing leaves it as it was.
    static LastLogText way_slot;
    auto listed = list_portable_devices(*backends_.mtp);
    if (!listed) {
        auto drive = open_gps_drive(backends_.drives);
        // "Not connected" from the drive side would hide that the MTP listing itself failed, so
        // the listing's error is returned in its place.
        if (!drive && drive.error().kind == GpsErrorKind::NotConnected)
            return std::unexpected(listed.error());
        return drive;
    }
    if (mtp_gps_candidates(*listed).empty()) {
        replace_if_different(way_slot, "drive");
        return open_gps_drive(backends_.drives);
    }
    // The order of the two conditions matters. The slot is updated first, and the drives are
    // looked at only when the way has just changed to "mtp". Swapped, each open over MTP would
    // look at the drives, and with no drive present the slot would keep its old value.
    if (replace_if_different(way_slot, "mtp") && is_gps_drive_present(*backends_.drives))
        log_device_info(
            "a Garmin over MTP and a Garmin connected as a USB drive are both connected; using "
            "the one over MTP");
    auto chosen = choose_mtp_gps(*backends_.mtp, *listed);
    // The error is recognised by comparing it whole, text included, so `choose_mtp_gps` must
    // report this very constant for the drive to be tried. Other errors go to the caller
    // unchanged.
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
    // A listing that fails counts as no GPS here, whereas `open_gps` hands its error to the
    // caller.
    return listed && !mtp_gps_candidates(*listed).empty();
}

// Works through the drive only: a Garmin attached over MTP alone gives the "not connected" error.
GpsResult<std::string> UsbConnector::eject_attached_gps() const {
    return eject_gps_drive(backends_);
}

namespace {

// Both counts must be at least 1, because the code after each loop dereferences `last`, which only
// a failed try fills.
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
        // Runs after each refusal, the last one included, so three refusals add up to 3 × 600 =
        // 1800 ms of pauses before the error is returned. Unlike `dismount_drive`, this loop tries
        // again whatever the problem was.
        backends.sleep(device_pause);
    }
    log_device_error(fmt::format("could not eject {}: {} {} (CONFIGRET {})", target.id,
                                 veto_text(veto_type_of(last->problem)), veto_name(*last),
                                 last->error.code));
    return std::unexpected(eject_refused_error(*last, drive_text));
}

// A drive whose USB device is not known: its volume alone is unmounted.
GpsResult<void> dismount_drive(const UsbBackends& backends, const DriveDetail& drive) {
    // The ejector is given the volume's own device number, since the disk under it could not be
    // found.
    const platform::DeviceNumber volume[] = {drive.device};
    std::optional<platform::EjectError> last;
    for (int attempt = 1; attempt <= dismount_tries; ++attempt) {
        auto ejected = backends.ejector->eject_disks(volume);
        if (ejected) {
            // Without the power-off the result is still a success, because the volume is unmounted
            // by then; the system's notes go to the log in one line.
            if (!ejected->powered_off) {
                std::vector<std::string> notes;
                for (const auto& note : ejected->notes)
                    notes.push_back(failure_text(note.context, note));
                log_device_info(fmt::format(
                    "eject: {} is dismounted (safe to unplug), but its medium would not eject: {}",
                    drive.mount_point, join(notes, "; ")));
            }
            log_device_info(fmt::format("dismounted and ejected {}", drive.mount_point));
            return {};
        }
        last = std::move(ejected.error());
        // Only a busy volume is worth waiting for, at most 10 × 200 = 2000 ms in all. Another
        // problem ends the loop after the try that met it.
        if (last->problem != platform::EjectProblem::busy) break;
        backends.sleep(dismount_pause);
    }
    // Used in the log and inside the user's sentence, so it must be a full sentence with its own
    // full stop.
    const auto text = last->problem == platform::EjectProblem::busy
                          ? fmt::format("a file on {} is open.", drive.mount_point)
                          : fmt::format("{} could not be dismounted ({}).", drive.mount_point,
                                        windows_error_text(last->error));
    log_device_error(fmt::format("could not eject {}: {}", drive.mount_point, text));
    // When the programs holding the volume can be named, that error replaces the general advice
    // below.
    if (auto holding = program_holding(*last)) return std::unexpected(*holding);
    return std::unexpected(GpsError::other(
        fmt::format("Windows could not eject the GPS: {} Close any File Explorer window or program "
                    "that shows {}, then click EJECT again. Until then, do not unplug it.",
                    text, drive.mount_point)));
}

}  // namespace

// Looks for the drive afresh, then sorts the GPS and its card into USB targets and volumes to
// unmount before anything is ejected, so the lookups still see both drives mounted.
GpsResult<std::string> eject_gps_drive(const UsbBackends& backends) {
    auto& drives = *backends.drives;
    const auto found = find_gps_drive(drives);
    if (!found) return std::unexpected(GpsError::not_connected());
    const auto drive_text = eject_drive_text(*found);

    std::vector<std::string> disk_notes;
    const auto disks = list_disks(drives, disk_notes);
    for (const auto& note : disk_notes)
        log_device_info(fmt::format("eject: {}", note));

    // These pointers lead into `found`, which must outlive both lists built from them.
    std::vector<const DriveDetail*> parts{&found->gps};
    if (found->card) parts.push_back(&*found->card);
    std::vector<EjectTarget> targets;
    std::vector<const DriveDetail*> to_dismount;
    for (const auto* part : parts) {
        auto disk = find_drive_disk(drives, *part, disks);
        if (disk) {
            // A GPS and a card that are two disks of one USB device end up in one target, so the
            // device is ejected once with both disks named.
            add_eject_target(targets, *disk);
        } else {
            log_device_info(
                fmt::format("eject: the USB device of {} is not known ({}); dismounting the drive "
                            "instead",
                            part->mount_point, disk.error()));
            to_dismount.push_back(part);
        }
    }
    // The first failure ends the whole eject. Targets before it have already been ejected, and the
    // volumes in `to_dismount` are then not touched.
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
