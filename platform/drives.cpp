/*
 * Finds mounted drives, whole disks and USB devices by reading the mount table, sysfs and udev's
 * link folders. The mount table gives the drives, and a device number such as 8:17 leads from a
 * mount to its sysfs folder, whose name finds the label and UUID. Disks start from /sys/block
 * instead, and the folders above each one supply its instance ID. volume_disk ties the two lists
 * together by turning a drive's number into that of its disk. System paths are put under root_, so
 * a copied folder tree can stand in for the real one.
 */
#include "platform/drives.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/file_io.hpp"

namespace tarnwick::platform {
using detail::decode_udev_name;
using detail::errno_error;
using detail::parse_mountinfo;

namespace fs = std::filesystem;

namespace {

// Sysfs attributes are a page at most; the mount table of a busy machine is far below this.
constexpr std::size_t attribute_limit = 64 * 1024;
constexpr std::size_t mount_table_limit = 16 * 1024 * 1024;

// Reads through a descriptor, with a limit on the size. The read's error code is kept inside the
// result, so closing the descriptor first cannot disturb it.
std::expected<std::string, SystemError> read_file(const fs::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errno_error(fmt::format("could not read {}", path.string()), errno));
    auto text = read_to_end(fd, limit);
    ::close(fd);
    if (!text) {
        return std::unexpected(
            errno_error(fmt::format("could not read {}", path.string()), text.error().value()));
    }
    return std::move(*text);
}

// Returns a view into the caller's text, which must outlive it.
std::string_view trim(std::string_view text) {
    const auto is_blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Any failure to read gives nullopt, while an attribute that is there but blank gives an empty
// string. Callers that need a value have to test for both.
std::optional<std::string> read_attribute(const fs::path& path) {
    auto text = read_file(path, attribute_limit);
    if (!text) return std::nullopt;
    return std::string(trim(*text));
}

// The whole text must be digits of the base: a sign, a blank, a "0x" or anything left over gives
// nullopt, as do an empty text and a number too large for 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, int base = 10) {
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc() || next != end) return std::nullopt;
    return value;
}

// Reads "8:17" as major 8, minor 17. Both are checked against 32 bits before the casts, which
// would otherwise cut a larger number down to a wrong device without notice.
std::optional<DeviceNumber> parse_device_number(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto major = parse_unsigned(text.substr(0, colon));
    const auto minor = parse_unsigned(text.substr(colon + 1));
    if (!major || !minor || *major > UINT32_MAX || *minor > UINT32_MAX) return std::nullopt;
    return DeviceNumber{static_cast<std::uint32_t>(*major), static_cast<std::uint32_t>(*minor)};
}

// Keeps apart a file that cannot be read, which passes its own error on, and one that reads but
// holds something else, which gives EINVAL with the text found.
std::expected<DeviceNumber, SystemError> read_device_number(const fs::path& file) {
    auto text = read_file(file, attribute_limit);
    if (!text) return std::unexpected(text.error());
    const auto number = parse_device_number(trim(*text));
    if (!number)
        return std::unexpected(
            SystemError{fmt::format("{} does not hold a device number", file.string()),
                        fmt::format("it reads \"{}\"", trim(*text)), EINVAL});
    return *number;
}

// Undoes the kernel's octal escapes (\040 blank, \011 tab, \012 new line, \134 backslash).
std::string decode_octal_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bounds test comes first, so an escape cut off at the end of the text is copied as it
        // stands.
        const auto is_octal = [&](std::size_t at) {
            return at < text.size() && text[at] >= '0' && text[at] <= '7';
        };
        if (text[i] == '\\' && is_octal(i + 1) && is_octal(i + 2) && is_octal(i + 3)) {
            const int value =
                (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
            // Three octal digits reach 511, more than a byte holds. "\040" gives 32, a blank,
            // while "\777" is left as four plain characters.
            if (value <= 0xFF) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Runs of blanks give no empty fields: "a  b" splits into "a" and "b". The fields are views into
// the line and last only as long as its text.
std::vector<std::string_view> split_blanks(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto next = line.find(' ', at);
        const auto end = next == std::string_view::npos ? line.size() : next;
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The way a USB disk's vendor, product and revision stand in its instance ID.
std::string id_part(std::string_view text) {
    // Trimming comes before the replacement, so the blanks that pad a SCSI name do not become
    // underscores: "Gps Card  " gives "GPS_CARD".
    std::string out = upper_ascii(trim(text));
    std::replace(out.begin(), out.end(), ' ', '_');
    return out;
}

// True for four numbers parted by colons, such as "6:0:0:0". "target6:0:0" and "1-2:1.0" fail
// because their parts are not plain numbers.
bool is_scsi_address(std::string_view name) {
    int numbers = 0;
    // The loop runs while at equals the size too, so that a trailing colon yields an empty last
    // part, which is then refused.
    for (std::size_t at = 0; at <= name.size();) {
        const auto colon = name.find(':', at);
        const auto end = colon == std::string_view::npos ? name.size() : colon;
        if (!parse_unsigned(name.substr(at, end - at))) return false;
        ++numbers;
        if (colon == std::string_view::npos) break;
        at = colon + 1;
    }
    return numbers == 4;
}

// Builds the ID from hexadecimal attributes padded to four digits: vendor "0abc" and product
// "0012" in folder 1-2 without a serial give USB\VID_0ABC&PID_0012\1-2. A folder without both
// numbers, such as that of a USB interface, gives nullopt.
std::optional<std::string> usb_device_id(const fs::path& device) {
    const auto vendor = read_attribute(device / "idVendor");
    const auto product = read_attribute(device / "idProduct");
    if (!vendor || !product) return std::nullopt;
    const auto vendor_id = parse_unsigned(*vendor, 16);
    const auto product_id = parse_unsigned(*product, 16);
    if (!vendor_id || !product_id || *vendor_id > 0xFFFF || *product_id > 0xFFFF)
        return std::nullopt;
    auto serial = read_attribute(device / "serial");
    // The folder name stands for the port, so an ID made from it changes when the device is
    // plugged in elsewhere.
    if (!serial || serial->empty()) serial = device.filename().string();
    return fmt::format("USB\\VID_{:04X}&PID_{:04X}\\{}", *vendor_id, *product_id, *serial);
}

// What lies above a disk in the device tree: the SCSI device (its last number is the LUN) and the
// USB device.
struct Ancestry {
    // Folder of the nearest SCSI device, named by its address; empty for a disk that is not driven
    // through SCSI.
    std::optional<fs::path> scsi;
    // Folder of the nearest USB device; empty for a disk that is not on USB.
    std::optional<fs::path> usb;
};

// Climbs from the disk's parent folder. For .../1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/block/sdb it
// takes 6:0:0:0 as the SCSI device and 1-2 as the USB device. Both paths must be canonical, or the
// comparison with devices_folder would not stop the climb; the root folder ends it in any case.
Ancestry find_ancestry(const fs::path& disk_folder, const fs::path& devices_folder) {
    Ancestry found;
    for (fs::path at = disk_folder.parent_path(); at != devices_folder && at.has_relative_path();
         at = at.parent_path()) {
        if (!found.scsi && is_scsi_address(at.filename().string()) && fs::exists(at / "vendor"))
            found.scsi = at;
        std::error_code ignored;
        if (fs::is_regular_file(at / "idVendor", ignored) &&
            fs::is_regular_file(at / "idProduct", ignored)) {
            found.usb = at;
            // Going on would not change the USB device to a better one: the folders above it
            // belong to the hubs it hangs from.
            break;
        }
    }
    return found;
}

// Picks one of three forms: BLOCK with the device name when there is no SCSI device, SCSI with the
// address when there is no USB ID, and USBSTOR with the serial and LUN otherwise. An attribute
// that cannot be read leaves its part empty.
std::string disk_instance_id(const fs::path& disk_folder, const Ancestry& ancestry,
                             const std::optional<std::string>& usb_id) {
    const auto name = disk_folder.filename().string();
    if (!ancestry.scsi) return "BLOCK\\" + name;
    const auto& scsi = *ancestry.scsi;
    const auto part = [&](const char* attribute) {
        return id_part(read_attribute(scsi / attribute).value_or(""));
    };
    const auto kind =
        fmt::format("DISK&VEN_{}&PROD_{}&REV_{}", part("vendor"), part("model"), part("rev"));
    const auto address = scsi.filename().string();
    if (!usb_id) return fmt::format("SCSI\\{}\\{}", kind, address);
    // For address 6:0:0:1 this is "1", which tells apart the slots of a card reader that share one
    // serial. An address has passed is_scsi_address, so a colon is there.
    const auto lun = address.substr(address.rfind(':') + 1);
    // The USB device's own instance ID ends in its serial.
    const auto serial = usb_id->substr(usb_id->rfind('\\') + 1);
    return fmt::format("USBSTOR\\{}\\{}&{}", kind, serial, lun);
}

// Link name to the device name it points at ("GARMIN" -> "sdb1").
std::map<std::string, std::string> read_udev_links(const fs::path& folder) {
    std::map<std::string, std::string> by_device;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code link_error;
        const auto target = fs::read_symlink(it->path(), link_error);
        if (link_error) continue;
        by_device.emplace(target.filename().string(),
                          decode_udev_name(it->path().filename().string()));
    }
    return by_device;
}

// Joining a path with an absolute one would drop the root, so the leading slashes go first:
// "/tmp/x" and "/sys/block" give "/tmp/x/sys/block". A bare "/" gives the root itself.
fs::path under(const fs::path& root, std::string_view absolute) {
    while (!absolute.empty() && absolute.front() == '/')
        absolute.remove_prefix(1);
    return absolute.empty() ? root : root / absolute;
}

// Takes the folder of the whole disk, not of a partition. An attribute that cannot be read equals
// neither text, so such a disk counts as fixed.
bool is_removable(const fs::path& disk_folder) {
    if (read_attribute(disk_folder / "removable") == "1") return true;
    // A card in an SD slot reads as fixed, but it is taken out like any card.
    return read_attribute(disk_folder / "device" / "type") == "SD";
}

}  // namespace

// The form must stay "8:17": it is also the name of the link looked up in /sys/dev/block.
std::string to_string(DeviceNumber number) {
    return fmt::format("{}:{}", number.major, number.minor);
}

// Turns udev's "\x20" back into a blank. An escape that is cut short or has a digit that is not
// hexadecimal is copied as it stands.
std::string detail::decode_udev_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            if (const auto value = parse_unsigned(name.substr(i + 2, 2), 16)) {
                out.push_back(static_cast<char>(*value));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

// In "36 25 8:17 / /media/a rw shared:1 - vfat /dev/sdb1 rw", field 2 is the device, 3 the root
// within the file system and 4 the mount point; the type and source follow the dash. Escapes are
// undone only after the split, since a decoded blank would break a field in two.
std::vector<MountEntry> detail::parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        const auto fields = split_blanks(line);
        // Optional fields stand between the sixth field and the lone "-".
        const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        // A line without a dash is skipped here too, because the distance to the end is then 0.
        // The size test must come first, so that begin() + 6 stays within the fields.
        if (fields.size() < 6 || dash < fields.begin() + 6 || fields.end() - dash < 3) continue;
        const auto mount_id = parse_unsigned(fields[0]);
        const auto device = parse_device_number(fields[2]);
        if (!mount_id || !device) continue;
        entries.push_back({*mount_id, *device, decode_octal_escapes(fields[3]),
                           decode_octal_escapes(fields[4]), decode_octal_escapes(dash[1]),
                           decode_octal_escapes(dash[2])});
    }
    return entries;
}

LinuxDrives::LinuxDrives(fs::path root) : root_(std::move(root)) {}

// Fails only when the mount table cannot be read. A mount whose device cannot be followed in sysfs
// is left out without an error.
std::expected<std::vector<DriveInfo>, SystemError> LinuxDrives::list_drives() {
    auto text = read_file(under(root_, "/proc/self/mountinfo"), mount_table_limit);
    if (!text) return std::unexpected(text.error());
    const auto mounts = parse_mountinfo(*text);

    // A later mount on the same folder hides the earlier one.
    std::vector<const MountEntry*> visible;
    for (const auto& mount : mounts) {
        std::erase_if(visible, [&](const MountEntry* seen) {
            return seen->mount_point == mount.mount_point;
        });
        visible.push_back(&mount);
    }
    // Taken from the visible mounts, so a later mount on "/" counts. Without one it stays empty
    // and equals no drive's device.
    std::optional<DeviceNumber> system_device;
    for (const auto* mount : visible)
        if (mount->mount_point == "/") system_device = mount->device;

    const auto labels = read_udev_links(under(root_, "/dev/disk/by-label"));
    const auto uuids = read_udev_links(under(root_, "/dev/disk/by-uuid"));
    const auto lookup = [](const std::map<std::string, std::string>& links,
                           const std::string& device) {
        const auto found = links.find(device);
        return found == links.end() ? std::string() : found->second;
    };

    std::vector<DriveInfo> drives;
    std::set<DeviceNumber> seen;
    for (const auto* mount : visible) {
        // Major 0 is a file system without a block device (proc, tmpfs, overlay, btrfs).
        if (mount->device.major == 0) continue;
        // A mount of a subfolder, such as a bind mount, would show part of a drive as a drive of
        // its own. The system's mount is let through, as its root can be a subfolder.
        if (mount->root != "/" && mount->mount_point != "/") continue;
        // The first usable mount of a device wins: with 8:17 on /media/a and later on /mnt/b, the
        // drive is listed at /media/a.
        if (seen.contains(mount->device)) continue;
        std::error_code error;
        // The link resolves to the device's real folder, whose last part is the kernel's name,
        // such as sdb1, and whose parent is the disk when it is a partition.
        const auto folder =
            fs::canonical(under(root_, "/sys/dev/block") / to_string(mount->device), error);
        if (error) continue;
        const auto name = folder.filename().string();
        // Linux names optical drives sr0, sr1 and so on.
        if (name.starts_with("sr")) continue;
        seen.insert(mount->device);

        const bool is_partition = fs::exists(folder / "partition", error);
        DriveInfo drive;
        drive.mount_point = mount->mount_point;
        drive.path = under(root_, mount->mount_point);
        drive.label = lookup(labels, name);
        drive.file_system = mount->file_system;
        drive.uuid = lookup(uuids, name);
        drive.mount_id = mount->mount_id;
        drive.device = mount->device;
        drive.device_name = name;
        // The removable attribute belongs to the disk, so a partition has to ask the folder above
        // its own.
        drive.kind = is_removable(is_partition ? folder.parent_path() : folder)
                         ? DriveKind::removable
                         : DriveKind::fixed;
        drive.is_system_drive = system_device == mount->device;
        drive.has_garmin_folder = fs::is_directory(drive.path / "Garmin", error);
        // A Garmin folder on the system drive may still be reported above, but that drive is never
        // taken for a device, whatever files it holds.
        drive.has_device_file =
            !drive.is_system_drive &&
            fs::is_regular_file(drive.path / "Garmin" / "GarminDevice.xml", error);
        drives.push_back(std::move(drive));
    }
    std::stable_sort(drives.begin(), drives.end(), [](const DriveInfo& a, const DriveInfo& b) {
        return a.mount_point < b.mount_point;
    });
    return drives;
}

// A disk that cannot be read adds a note and the others are still listed. Only a failure to list
// the block folder itself ends the work early.
DiskList LinuxDrives::list_disks() {
    DiskList list;
    const auto block = under(root_, "/sys/block");
    std::error_code error;
    // Resolved like the disk folders below, so that find_ancestry compares paths of the same form.
    const auto devices = fs::weakly_canonical(under(root_, "/sys/devices"), error);
    std::vector<std::string> names;
    for (fs::directory_iterator it(block, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    if (error) {
        list.notes.push_back(
            errno_error(fmt::format("could not list {}", block.string()), error.value()));
        return list;
    }
    std::sort(names.begin(), names.end());

    for (const auto& name : names) {
        std::error_code link_error;
        const auto folder = fs::canonical(block / name, link_error);
        if (link_error) {
            list.notes.push_back(errno_error(
                fmt::format("could not follow {}", (block / name).string()), link_error.value()));
            continue;
        }
        const auto number = read_device_number(folder / "dev");
        if (!number) {
            list.notes.push_back(number.error());
            continue;
        }
        const auto ancestry = find_ancestry(folder, devices);
        std::optional<std::string> usb_id;
        // When the USB device's numbers cannot be read, usb_id stays empty and the disk gets an ID
        // of the SCSI form, if it has a SCSI device.
        if (ancestry.usb) usb_id = usb_device_id(*ancestry.usb);
        list.disks.push_back({disk_instance_id(folder, ancestry, usb_id), usb_id, *number, name});
    }
    return list;
}

std::expected<DeviceNumber, SystemError> LinuxDrives::volume_disk(const DriveInfo& drive) {
    const auto link = under(root_, "/sys/dev/block") / to_string(drive.device);
    std::error_code error;
    const auto folder = fs::canonical(link, error);
    if (error)
        return std::unexpected(
            errno_error(fmt::format("could not follow {}", link.string()), error.value()));
    // A file system that fills a whole disk has no partition file, and its number is already the
    // disk's. For partition 8:17 of sdb, the folder above gives 8:16.
    if (!fs::exists(folder / "partition", error)) return drive.device;
    return read_device_number(folder.parent_path() / "dev");
}

// Takes the folder as it is, without root_ in front; the path of a listed drive already has it.
std::expected<VolumeSpace, SystemError> LinuxDrives::query_space(const fs::path& folder) {
    struct statvfs figures {};
    if (::statvfs(folder.c_str(), &figures) != 0)
        return std::unexpected(errno_error(
            fmt::format("could not learn how much room is on {}", folder.string()), errno));
    // The first figure is the room open to ordinary users, without the blocks kept for root.
    // Counts are in units of f_frsize, so 1000 blocks of 4096 give 4,096,000 bytes; widening first
    // keeps the product from overflowing a narrower type.
    return VolumeSpace{static_cast<std::uint64_t>(figures.f_bavail) * figures.f_frsize,
                       static_cast<std::uint64_t>(figures.f_blocks) * figures.f_frsize};
}

std::expected<std::vector<std::string>, SystemError> LinuxDrives::list_usb_devices() {
    const auto folder = under(root_, "/sys/bus/usb/devices");
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    // Without this folder the system has no USB, which is an empty list and not a failure.
    if (error == std::errc::no_such_file_or_directory) return std::vector<std::string>();
    if (error)
        return std::unexpected(
            errno_error(fmt::format("could not list {}", folder.string()), error.value()));
    std::sort(names.begin(), names.end());
    std::vector<std::string> ids;
    // The order is that of the folder names, not of the IDs. Entries without a vendor and product,
    // such as interfaces, drop out here.
    for (const auto& name : names)
        if (auto id = usb_device_id(folder / name)) ids.push_back(std::move(*id));
    return ids;
}

}  // namespace tarnwick::platform
