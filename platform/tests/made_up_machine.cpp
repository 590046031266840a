/*
 * Builds a small tree of folders, files and symbolic links below one temporary folder, so that
 * code given that root can read it in place of the real /sys, /proc and /dev. The device folders
 * handed back are relative to the root, which lets the result of usb_device go into disk and that
 * of disk into partition. The tree goes when the object does, so readers must finish first.
 */
#include "made_up_machine.hpp"

#include <fstream>

#include <fmt/format.h>
#include <unistd.h>

namespace tarnwick::platform::testing {
namespace fs = std::filesystem;

namespace {

// Drops the leading sys, so that a link can climb to that folder and go down again: sys/devices/a
// becomes devices/a.
fs::path relative_to_sys(const fs::path& folder) {
    return folder.lexically_relative("sys");
}

}  // namespace

MadeUpMachine::MadeUpMachine(std::string_view kind, std::string_view name) {
    root_ = fs::temp_directory_path() / fmt::format("tarnwick-{}-{}-{}", kind, ::getpid(), name);
    // Process ids come round again, so an interrupted run may have left this folder, and its old
    // links would make create_symlink fail.
    fs::remove_all(root_);
    fs::create_directories(root_ / "proc/self");
}

MadeUpMachine::~MadeUpMachine() {
    fs::remove_all(root_);
}

void MadeUpMachine::write(const fs::path& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text;
}

void MadeUpMachine::link(const fs::path& relative, const fs::path& target) {
    fs::create_directories((root_ / relative).parent_path());
    // The target is stored as given and need not exist; a second link of the same name throws.
    fs::create_symlink(target, root_ / relative);
}

fs::path MadeUpMachine::usb_device(const std::string& port, const std::string& vendor,
                                   const std::string& product, const std::string& serial) {
    const fs::path folder = fs::path("sys/devices/pci0000:00/0000:00:14.0/usb1") / port;
    write(folder / "idVendor", vendor + "\n");
    write(folder / "idProduct", product + "\n");
    if (!serial.empty()) write(folder / "serial", serial + "\n");
    // Three steps up from sys/bus/usb/devices reach sys. An absolute target would lead out of the
    // made-up root.
    link(fs::path("sys/bus/usb/devices") / port,
         fs::path("../../../devices/pci0000:00/0000:00:14.0/usb1") / port);
    return folder;
}

fs::path MadeUpMachine::disk(const fs::path& parent, int host, int lun, const std::string& vendor,
                             const std::string& model, const std::string& name, int major,
                             int minor, bool removable) {
    // Parent 1-2, host 6 and lun 0 give 1-2:1.0/host6/target6:0:0/6:0:0:0.
    const fs::path scsi = parent / fmt::format("{}:1.0/host{}/target{}:0:0/{}:0:0:{}",
                                               parent.filename().string(), host, host, host, lun);
    write(scsi / "vendor", vendor + "\n");
    write(scsi / "model", model + "\n");
    write(scsi / "rev", "1.00\n");
    const fs::path folder = scsi / "block" / name;
    add_block(folder, major, minor);
    write(folder / "removable", removable ? "1\n" : "0\n");
    link(fs::path("sys/block") / name, fs::path("..") / relative_to_sys(folder));
    return folder;
}

fs::path MadeUpMachine::partition(const fs::path& disk, const std::string& name, int major,
                                  int minor) {
    const fs::path folder = disk / name;
    add_block(folder, major, minor);
    write(folder / "partition", "1\n");
    return folder;
}

void MadeUpMachine::label(const std::string& link_name, const std::string& device) {
    link(fs::path("dev/disk/by-label") / link_name, fs::path("../..") / device);
}

void MadeUpMachine::uuid(const std::string& link_name, const std::string& device) {
    link(fs::path("dev/disk/by-uuid") / link_name, fs::path("../..") / device);
}

void MadeUpMachine::mounts(const std::string& text) {
    write("proc/self/mountinfo", text);
}

void MadeUpMachine::garmin_folder(const std::string& mount_point, bool with_device_file) {
    // The leading slash has to go, because joining an absolute path to root_ would replace root_
    // altogether.
    fs::create_directories(root_ / mount_point.substr(1) / "Garmin");
    if (with_device_file) write(mount_point.substr(1) + "/Garmin/GarminDevice.xml", "<x/>");
}

void MadeUpMachine::add_block(const fs::path& folder, int major, int minor) {
    write(folder / "dev", fmt::format("{}:{}\n", major, minor));
    // Leads from a device number, as the mount table gives it, to the folder of the disk or
    // partition.
    link(fs::path("sys/dev/block") / fmt::format("{}:{}", major, minor),
         fs::path("../..") / relative_to_sys(folder));
}

}  // namespace tarnwick::platform::testing
