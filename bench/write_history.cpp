// Writes a generated history into a folder, for the benchmarks that start the whole program on
// it:  write_history FOLDER TRACKS. The folder is made; a history already there is replaced.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "bench/bench_support.hpp"

int main(int argc, char** argv) {
    int tracks = 0;
    const std::string_view count = argc == 3 ? argv[2] : "";
    if (std::from_chars(count.data(), count.data() + count.size(), tracks).ec != std::errc() ||
        tracks < 0) {
        std::fputs("usage: write_history FOLDER TRACKS\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "write_history: %s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }
    if (!tarnwick::bench::write_bench_history(folder, tracks, 600)) {
        std::fprintf(stderr, "write_history: could not write the index in %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
