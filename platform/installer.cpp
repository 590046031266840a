#include "platform/installer.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwick::platform {
namespace {

class NoInstallers final : public InstallerStarter {
  public:
    bool can_start_installers() const override { return false; }
    std::expected<void, std::string> start_installer(int, std::span<const std::string>) override {
        return std::unexpected("installers cannot be started on this system");
    }
};

}  // namespace

std::shared_ptr<InstallerStarter> system_installer_starter() {
    return std::make_shared<NoInstallers>();
}

std::expected<void, std::string> ProgramInstallerStarter::start_installer(
    int fd, std::span<const std::string> arguments) {
    std::vector<char*> argv;
    std::string name = "installer";
    argv.push_back(name.data());
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The child reports a failed exec through a pipe that closes on a successful one.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return std::unexpected(std::error_code(errno, std::system_category()).message());
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(std::error_code(error, std::system_category()).message());
    }
    if (child == 0) {
        // A second fork leaves the installer to the system's init, so no process waits for it
        // and none is left behind when it ends.
        const pid_t installer = ::fork();
        if (installer > 0) ::_exit(0);
        // A script is run by its interpreter through /dev/fd, so the file must stay open in it.
        if (installer == 0) {
            // The installer runs on its own: it keeps none of our standard streams open.
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, STDIN_FILENO);
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            ::fcntl(fd, F_SETFD, 0);
            ::fexecve(fd, argv.data(), environ);
        }
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    ::waitpid(child, nullptr, 0);
    int error = 0;
    const ssize_t got = ::read(report[0], &error, sizeof error);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        return std::unexpected(std::error_code(error, std::system_category()).message());
    }
    return {};
}

}  // namespace tarnwick::platform
