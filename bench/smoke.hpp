// A smoke run (TARNWICK_BENCH_SMOKE set and not "0") shows only that every benchmark still runs:
// each at its smallest size, once, in a few seconds, as the CI runs them. Its figures mean
// nothing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace tarnwick::bench {

inline bool smoke_run() {
    static const bool on = [] {
        const char* value = std::getenv("TARNWICK_BENCH_SMOKE");
        return value != nullptr && *value != '\0' && std::string_view(value) != "0";
    }();
    return on;
}

// The full size, or in a smoke run the small one: a count, a size in bytes, iterations or
// seconds.
template <typename T>
T full_or_smoke(T full, T small) {
    return smoke_run() ? small : full;
}

// A benchmark's fixed count of iterations, or one in a smoke run. (Without Google Benchmark's
// header, which programs that only write the benchmarks' files do not link.)
inline std::int64_t iterations(std::int64_t full) {
    return full_or_smoke<std::int64_t>(full, 1);
}

// A benchmark's least time, or in a smoke run so short that one iteration is enough.
inline double min_seconds(double full) {
    return full_or_smoke(full, 1e-9);
}

}  // namespace tarnwick::bench
