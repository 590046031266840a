#include "roads/memory.hpp"

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>

namespace tarnwick::roads {
namespace {

constexpr std::size_t large_page = std::size_t{2} << 20;
// Below this a block may share its pages with other allocations, and gains little.
constexpr std::size_t smallest_advised = 4 * large_page;

}  // namespace

void advise_large_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (!block || bytes < smallest_advised) return;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + large_page - 1) & ~(large_page - 1);
    const std::uintptr_t end = (start + bytes) & ~(large_page - 1);
    if (end <= first) return;
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

void* zeroed_block(std::size_t count, std::size_t size) {
    void* block = std::calloc(count, size);
    if (block) advise_large_pages(block, count * size);
    return block;
}

}  // namespace tarnwick::roads
