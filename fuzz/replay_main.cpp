// Replays a seed corpus through one fuzz target of the program: the first argument names the
// target, and every regular file below the folders or files named after it is fed to it once.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/replay_targets.hpp"

namespace {

using tarnwick::fuzz::ReplayTarget;

int replay_file(const ReplayTarget& target, const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 0;
}

const ReplayTarget* find_target(const char* name) {
    for (const auto& target : tarnwick::fuzz::replay_targets()) {
        if (std::strcmp(target.name, name) == 0) return &target;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const ReplayTarget* target = argc > 1 ? find_target(argv[1]) : nullptr;
    if (target == nullptr) {
        std::fprintf(stderr, "usage: %s TARGET [CORPUS...]\ntargets:", argv[0]);
        for (const auto& known : tarnwick::fuzz::replay_targets()) {
            std::fprintf(stderr, " %s", known.name);
        }
        std::fprintf(stderr, "\n");
        return 2;
    }
    int failures = 0;
    int files = 0;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path root(argv[i]);
        if (std::filesystem::is_directory(root)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                if (!entry.is_regular_file()) continue;
                failures += replay_file(*target, entry.path());
                ++files;
            }
        } else {
            failures += replay_file(*target, root);
            ++files;
        }
    }
    // An empty input is always worth one run.
    target->run(nullptr, 0);
    std::printf("%s: replayed %d files\n", target->name, files);
    return failures == 0 ? 0 : 1;
}
