// What the benchmarks share: the generated GPX file they read, a scratch folder for generated
// files, and the process's memory as the kernel reports it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

namespace tarnwick::bench {

// A GPX of one track with `points` track points, each with a height and a time.
inline std::string make_gpx(int points) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"bench\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
        " <trk><name>Bench</name><trkseg>\n";
    text.reserve(static_cast<std::size_t>(points) * 100 + 200);
    for (int i = 0; i < points; ++i) {
        text += fmt::format(
            "  <trkpt lat=\"{:.7f}\" lon=\"{:.7f}\"><ele>{:05.1f}</ele>"
            "<time>2024-05-01T{:02}:{:02}:{:02}Z</time></trkpt>\n",
            47.0 + i * 1e-6, 8.0 + i * 1e-6, 400.0 + (i % 5000) * 0.1, (i / 3600) % 24,
            (i / 60) % 60, i % 60);
    }
    text += " </trkseg></trk>\n</gpx>\n";
    return text;
}

// Resident and peak resident memory of the process, in bytes.
inline std::size_t status_bytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key)) return std::stoull(line.substr(std::string(key).size())) * 1024;
    }
    return 0;
}

// Starts the peak resident memory afresh from the current one.
inline void reset_peak() {
    if (std::FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", file);
        std::fclose(file);
    }
}

// "tarnwick-{name}-{process id}" in the temporary folder, removed with everything in it.
class ScratchFolder {
  public:
    explicit ScratchFolder(std::string_view name)
        : path_(std::filesystem::temp_directory_path() /
                fmt::format("tarnwick-{}-{}", name, ::getpid())) {}
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace tarnwick::bench
