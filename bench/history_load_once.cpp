// The history index as a fresh process meets it at start-up: load and reconcile a history folder
// once, with the sizes of its track files, and print the time it took, the entries, the file's
// size and the process's peak resident memory in MiB. stores_bench runs it on its 5 000-track
// history; started alone it times any folder. With --ahead the load is begun on the read-ahead
// thread, as start-up begins it, and taken at once: the time is the read ahead's whole wall time.
// With --taken the read ahead is given two seconds first: the time is what the load then still
// costs the thread that takes it.
//
//   history_load_once FOLDER [--ahead | --taken]
//
// The exit status is 1 when the index was not read whole and 2 when the arguments were wrong.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include <sys/resource.h>

#include "core/history_store.hpp"

int main(int argc, char** argv) {
    const std::string_view mode = argc == 3 ? argv[2] : "";
    if (argc < 2 || argc > 3 || (argc == 3 && mode != "--ahead" && mode != "--taken")) {
        std::fputs("usage: history_load_once FOLDER [--ahead | --taken]\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    if (mode == "--taken") {
        tarnwick::core::read_history_index_ahead(folder);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    const auto start = std::chrono::steady_clock::now();
    if (mode == "--ahead") tarnwick::core::read_history_index_ahead(folder);
    const auto loaded = tarnwick::core::load_history_index_and_file_sizes(folder);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::error_code error;
    const auto bytes = std::filesystem::file_size(folder / "history.json", error);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%.4f %zu %llu %.1f\n", seconds, loaded.index.entries.size(),
                error ? 0ULL : static_cast<unsigned long long>(bytes),
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return loaded.changed ? 1 : 0;
}
