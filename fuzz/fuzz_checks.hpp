// What several fuzz targets share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace tarnwick::fuzz {

// A rule the target checks: broken, the run stops where it is.
inline void require(bool condition) {
    if (!condition) __builtin_trap();
}

// A file of this process's own in the temporary folder, removed when the process ends.
struct ScratchFile {
    explicit ScratchFile(std::string_view stem)
        : path(std::filesystem::temp_directory_path() /
               (std::string(stem) + "-" + std::to_string(::getpid()) + ".img")) {}
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    std::filesystem::path path;
};

}  // namespace tarnwick::fuzz
