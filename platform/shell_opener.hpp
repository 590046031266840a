// Opens things in the user's own programs: a URL in the browser or mail program, a folder in the
// file manager, and a file shown selected in its folder.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::platform {

class ShellOpener {
  public:
    virtual ~ShellOpener() = default;
    // A URL of any scheme the desktop knows (https, mailto, file).
    virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
    virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
    virtual std::expected<void, std::string> reveal_file(const std::filesystem::path& path) = 0;
};

// Through GIO: the default handler of a URI, and the file manager's ShowItems call on the
// session bus.
std::shared_ptr<ShellOpener> gio_shell_opener();

}  // namespace tarnwick::platform
