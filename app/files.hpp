// Whole-file reads for the shell's own small files (settings, log, system facts).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace tarnwick::app {

// The file's bytes; `no_such_file_or_directory` when it is not there. A folder cannot be read.
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

// "{}" of an error code, as the system words it.
std::string error_text(const std::error_code& error);

}  // namespace tarnwick::app
