// Starting a downloaded installer. The program's updates are Windows installers; this system has
// none to start, so its starter says so and the update card offers the download page instead.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>

namespace tarnwick::platform {

class InstallerStarter {
  public:
    virtual ~InstallerStarter() = default;
    virtual bool can_start_installers() const = 0;
    // Starts the program held open by `fd` (so exactly the bytes that were checked run, whatever
    // happens to its path meanwhile) with the arguments; does not wait for it.
    virtual std::expected<void, std::string> start_installer(
        int fd, std::span<const std::string> arguments) = 0;
};

// This system's answer: no installers.
std::shared_ptr<InstallerStarter> system_installer_starter();

// Starts the open file as a program in a new process (fexecve); for systems and tests whose
// installers are programs of this system.
class ProgramInstallerStarter final : public InstallerStarter {
  public:
    bool can_start_installers() const override { return true; }
    std::expected<void, std::string> start_installer(
        int fd, std::span<const std::string> arguments) override;
};

}  // namespace tarnwick::platform
