// A made-up machine: the mount table, sysfs and udev's links, laid out as the kernel lays them
// out, in a folder of its own. The drives tests and the presence benchmark read it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::platform::testing {

class MadeUpMachine {
  public:
    // The folder is "tarnwick-<kind>-<process id>-<name>" in the temporary folder, emptied first.
    MadeUpMachine(std::string_view kind, std::string_view name);
    ~MadeUpMachine();
    MadeUpMachine(const MadeUpMachine&) = delete;
    MadeUpMachine& operator=(const MadeUpMachine&) = delete;

    const std::filesystem::path& root() const { return root_; }

    void write(const std::filesystem::path& relative, const std::string& text);
    void link(const std::filesystem::path& relative, const std::filesystem::path& target);

    // A USB device on a port of the first controller; an empty serial writes no serial file.
    std::filesystem::path usb_device(const std::string& port, const std::string& vendor,
                                     const std::string& product, const std::string& serial);

    // A SCSI disk below parent (a USB device or a controller), as host:0:0:lun.
    std::filesystem::path disk(const std::filesystem::path& parent, int host, int lun,
                               const std::string& vendor, const std::string& model,
                               const std::string& name, int major, int minor, bool removable);

    std::filesystem::path partition(const std::filesystem::path& disk, const std::string& name,
                                    int major, int minor);

    void label(const std::string& link_name, const std::string& device);
    void uuid(const std::string& link_name, const std::string& device);

    void mounts(const std::string& text);

    void garmin_folder(const std::string& mount_point, bool with_device_file);

  private:
    void add_block(const std::filesystem::path& folder, int major, int minor);

    std::filesystem::path root_;
};

}  // namespace tarnwick::platform::testing
