// A shell opener that keeps what it was asked to open, and fails when told to.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/shell_opener.hpp"

namespace tarnwick::app::testing {

class RecordingOpener final : public platform::ShellOpener {
  public:
    // Each call as "url {}", "path {}" or "reveal {}".
    std::vector<std::string> calls;
    // URLs alone, in order.
    std::vector<std::string> opened;
    std::string failure;

    std::expected<void, std::string> open_url(std::string_view url) override {
        calls.push_back(fmt::format("url {}", url));
        opened.emplace_back(url);
        return answer();
    }
    std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
        calls.push_back(fmt::format("path {}", path.string()));
        return answer();
    }
    std::expected<void, std::string> reveal_file(const std::filesystem::path& path) override {
        calls.push_back(fmt::format("reveal {}", path.string()));
        return answer();
    }

  private:
    std::expected<void, std::string> answer() const {
        if (failure.empty()) return {};
        return std::unexpected(failure);
    }
};

}  // namespace tarnwick::app::testing
