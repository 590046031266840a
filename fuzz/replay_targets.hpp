#pragma once
// The fuzz targets one replay program holds: each *_fuzz.cpp is compiled there with its
// LLVMFuzzerTestOneInput renamed to <name>_fuzz_one, and a table generated from the folder's files
// names them all.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick::fuzz {

struct ReplayTarget {
    const char* name;
    int (*run)(const std::uint8_t* data, std::size_t size);
};

std::span<const ReplayTarget> replay_targets();

}  // namespace tarnwick::fuzz
