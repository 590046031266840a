// Memory for the large arrays of routing: the road graph's and a search's own. They are read in
// an order close to random, hundreds of megabytes of them, so they are backed by large pages
// where the system has them: far fewer page faults while they fill, and far fewer
// address-translation misses while a search reads them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace tarnwick::roads {

// A zeroed block of `count` items of `size` bytes; null when there is no memory. Large blocks
// are mapped from the system on large-page boundaries, large pages asked for, and come as zero
// pages touched only when used, so a search pays for the part of the graph it reaches, not for
// the whole graph. Free with `free_zeroed_block` and the same size.
void* zeroed_block(std::size_t count, std::size_t size);
void free_zeroed_block(void* block, std::size_t bytes);

// An array of `count` zeroed items in a `zeroed_block`, freed with it; throws std::bad_alloc when
// there is no memory.
template <typename T>
class ZeroedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

  public:
    explicit ZeroedArray(std::size_t count)
        : count_(std::max<std::size_t>(count, 1)),
          items_(static_cast<T*>(zeroed_block(count_, sizeof(T)))) {
        if (!items_) throw std::bad_alloc();
    }
    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;
    ZeroedArray(ZeroedArray&& other) noexcept
        : count_(std::exchange(other.count_, 0)), items_(std::exchange(other.items_, nullptr)) {}
    ZeroedArray& operator=(ZeroedArray&& other) noexcept {
        std::swap(count_, other.count_);
        std::swap(items_, other.items_);
        return *this;
    }
    ~ZeroedArray() { free_zeroed_block(items_, count_ * sizeof(T)); }

    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) { return items_[i]; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    T* data() const { return items_; }

  private:
    std::size_t count_;
    T* items_;
};

// Blocks that grow: `block` holds `old_bytes` (null with 0) and becomes at least `new_bytes`
// large, its contents kept; answers the block, or null (the old block untouched) when there is no
// memory. A large block is mapped from the system on large-page boundaries and grows by moving
// its pages, never by copying them. Free with `free_growing_block` and the same size.
void* grow_block(void* block, std::size_t old_bytes, std::size_t new_bytes);
void free_growing_block(void* block, std::size_t bytes);

// Has the C library keep the heap memory freed by loading tiles for the next tile, once per
// process: each tile allocates and frees blocks of much the same sizes, and the C library would
// otherwise unmap the larger ones and shrink its heap, so that every tile faulted fresh pages in
// again. Freed memory stays with the process, up to the trim threshold set here. Once per thread,
// room at the top of the thread's heap is asked for on large pages, for the tiles it loads.
void keep_freed_heap_for_reuse();
// The same with room for about `room_bytes` on large pages, for a thread that fills more of its
// heap than a tile does; no more than the trim threshold keeps.
void keep_freed_heap_for_reuse(std::size_t room_bytes);

// Bytes held by large growing blocks, which the C library's counts of its heap do not show.
std::size_t mapped_block_bytes();

}  // namespace tarnwick::roads
