#include "roads/memory.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <malloc.h>
#include <sys/mman.h>

namespace tarnwick::roads {
namespace {

constexpr std::size_t large_page = std::size_t{2} << 20;
// Below this a block stays with the C library: it may share pages with other allocations. Above
// it a growing block moves its pages when it grows, where the C library would copy it into fresh
// memory, which costs more than the copy: each fresh page is faulted in and zeroed, and a
// graph's arrays grow many times while a route's tiles load.
constexpr std::size_t smallest_mapped = large_page / 8;

std::atomic<std::size_t> mapped_bytes{0};

// Blocks up to this size come from the heap: a tile's largest working lists stay below it.
constexpr int heap_block_limit = 32 << 20;
// Freed memory at the top of the heap is given back beyond this.
constexpr int kept_heap_top = 64 << 20;
// Room at the top of a thread's heap put on large pages: about what loading a large tile and
// planning its merge take, and less than the above, so that it stays.
constexpr std::size_t heap_room_on_large_pages = std::size_t{24} << 20;

std::uintptr_t round_up(std::uintptr_t value, std::uintptr_t step) {
    return (value + step - 1) & ~(step - 1);
}

void advise_large_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = round_up(start, large_page);
    const std::uintptr_t end = (start + bytes) & ~(large_page - 1);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

bool is_mapped(std::size_t bytes) {
    return bytes >= smallest_mapped;
}

std::size_t mapping_size(std::size_t bytes) {
    return round_up(bytes, large_page);
}

// An address range of `bytes` (a multiple of the large page) that starts on a large-page
// boundary, reserved but not usable yet; null when there is none.
void* reserve_aligned(std::size_t bytes) {
    if (bytes > SIZE_MAX - large_page) return nullptr;
    void* range = ::mmap(nullptr, bytes + large_page, PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(range);
    const std::uintptr_t aligned = round_up(start, large_page);
    if (aligned > start) ::munmap(range, aligned - start);
    const std::uintptr_t tail = aligned + bytes;
    if (start + bytes + large_page > tail)
        ::munmap(reinterpret_cast<void*>(tail), start + bytes + large_page - tail);
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* zeroed_block(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    const std::size_t bytes = count * size;
    if (!is_mapped(bytes)) return std::calloc(count, size);
    // Fresh pages from the system read as zero.
    return grow_block(nullptr, 0, bytes);
}

void free_zeroed_block(void* block, std::size_t bytes) {
    free_growing_block(block, bytes);
}

void* grow_block(void* block, std::size_t old_bytes, std::size_t new_bytes) {
    if (!is_mapped(new_bytes)) return std::realloc(block, new_bytes);
    const std::size_t old_mapping = is_mapped(old_bytes) ? mapping_size(old_bytes) : 0;
    const std::size_t new_mapping = mapping_size(new_bytes);
    if (new_mapping <= old_mapping) return block;
    void* target = reserve_aligned(new_mapping);
    if (!target) return nullptr;
    void* grown = nullptr;
    if (old_mapping > 0) {
        // The pages move to the new place as they are, large ones included.
        grown = ::mremap(block, old_mapping, new_mapping, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    } else {
        grown = ::mmap(target, new_mapping, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    }
    if (grown == MAP_FAILED) {
        ::munmap(target, new_mapping);
        return nullptr;
    }
    advise_large_pages(grown, new_mapping);
    if (old_mapping == 0 && block) {
        std::memcpy(grown, block, old_bytes);
        std::free(block);
    }
    mapped_bytes += new_mapping - old_mapping;
    return grown;
}

void free_growing_block(void* block, std::size_t bytes) {
    if (!block) return;
    if (!is_mapped(bytes)) {
        std::free(block);
        return;
    }
    ::munmap(block, mapping_size(bytes));
    mapped_bytes -= mapping_size(bytes);
}

void keep_freed_heap_for_reuse() {
    keep_freed_heap_for_reuse(heap_room_on_large_pages);
}

void keep_freed_heap_for_reuse(std::size_t room_bytes) {
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_MMAP_THRESHOLD, heap_block_limit);
        ::mallopt(M_TRIM_THRESHOLD, kept_heap_top);
    });
    // A tile's lists are written to fresh heap memory, faulted in a 4 KiB page at a time, and on a
    // fresh process those faults cost about as much as the decoding. A block taken from this
    // thread's heap and freed at once stays at the heap's top for the tiles: advised onto large
    // pages, it is faulted in 2 MiB at a time. A large page covers only an aligned 2 MiB: the
    // stretch below the block's first boundary is held by a block of its own while the thread
    // lives, so that the tiles' lists start on large pages.
    struct Room {
        bool advised = false;
        void* below_boundary = nullptr;
        ~Room() { std::free(below_boundary); }
    };
    thread_local Room room;
    if (std::exchange(room.advised, true)) return;
    void* block = std::malloc(heap_room_on_large_pages);
    if (!block) return;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t below = round_up(start, large_page) - start;
    if (below > 64) {
        // Shrunk in place, the rest going back to the top of the heap.
        void* const shrunk = std::realloc(block, below - 64);
        room.below_boundary = shrunk ? shrunk : block;
        block = std::malloc(heap_room_on_large_pages);
        if (!block) return;
    }
    // More room is taken a block at a time, each below the size the C library maps apart: taken
    // from a fresh top they follow one another, and are advised as one stretch. Freed, they stay
    // at the top as long as they fit below the trim threshold.
    constexpr std::size_t most_blocks = kept_heap_top / heap_room_on_large_pages;
    std::array<void*, most_blocks> blocks{block};
    std::size_t count = 1;
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    std::uintptr_t end = begin + heap_room_on_large_pages;
    while (count < most_blocks && end - begin < room_bytes) {
        void* const next = std::malloc(heap_room_on_large_pages);
        if (!next) break;
        blocks[count++] = next;
        const auto at = reinterpret_cast<std::uintptr_t>(next);
        if (at < end || at - end > 64) break;
        end = at + heap_room_on_large_pages;
    }
    // The blocks must really be taken, though nothing is written to them.
    asm volatile("" : : "r"(blocks.data()) : "memory");
    advise_large_pages(block, end - begin);
    for (std::size_t i = count; i-- > 0;)
        std::free(blocks[i]);
}

std::size_t mapped_block_bytes() {
    return mapped_bytes.load();
}

}  // namespace tarnwick::roads
