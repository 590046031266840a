// The history index as a fresh process meets it at start-up: load and reconcile a history folder
// once, print the time it took, the entries and the file's size. stores_bench runs it on its
// 5 000-track history; started alone it times any folder. With --ahead the load is begun on the
// read-ahead thread, as start-up begins it, and taken at once: the time is then the read-ahead's
// whole wall time.
//
//   history_load_once FOLDER [--ahead]
//
// The exit status is 1 when the index was not read whole and 2 when the arguments were wrong.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/history_store.hpp"

int main(int argc, char** argv) {
    const bool ahead = argc == 3 && std::string_view(argv[2]) == "--ahead";
    if (argc != 2 && !ahead) {
        std::fputs("usage: history_load_once FOLDER [--ahead]\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const auto start = std::chrono::steady_clock::now();
    if (ahead) tarnwick::core::read_history_index_ahead(folder);
    const auto loaded = tarnwick::core::load_history_index(folder);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::error_code error;
    const auto bytes = std::filesystem::file_size(folder / "history.json", error);
    std::printf("%.4f %zu %llu\n", seconds, loaded.first.entries.size(),
                error ? 0ULL : static_cast<unsigned long long>(bytes));
    return loaded.second ? 1 : 0;
}
