// A hint for buffers of many megabytes that are about to be filled whole; shared by the readers
// of large files, not part of the core's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tarnwick::core::detail {

// Filling a large buffer in small pages spends more time in page faults than in the work that
// fills it. Only a hint: a refusal changes nothing but the speed, and pages never written are
// never backed by memory.
inline void advise_huge_pages(const void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (begin + size) & ~(huge_page - 1);
    if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

template <typename T>
void advise_huge_pages(const std::vector<T>& vector) {
    advise_huge_pages(vector.data(), vector.capacity() * sizeof(T));
}

inline void advise_huge_pages(const std::string& text) {
    advise_huge_pages(text.data(), text.capacity());
}

}  // namespace tarnwick::core::detail
