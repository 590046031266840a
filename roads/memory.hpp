// Memory for the large arrays of routing: the road graph's and a search's own. They are read in
// an order close to random, hundreds of megabytes of them, so they are backed by large pages
// where the system has them: far fewer page faults while they fill, and far fewer
// address-translation misses while a search reads them.
#pragma once

#include <cstddef>

namespace tarnwick::roads {

// A zeroed block of `count` items of `size` bytes from calloc, large pages asked for; null when
// there is no memory. Large blocks come from the system as zero pages, touched only when used, so
// a search pays for the part of the graph it reaches, not for the whole graph.
void* zeroed_block(std::size_t count, std::size_t size);

// Blocks that grow: `block` holds `old_bytes` (null with 0) and becomes at least `new_bytes`
// large, its contents kept; answers the block, or null (the old block untouched) when there is no
// memory. A large block is mapped from the system on large-page boundaries and grows by moving
// its pages, never by copying them. Free with `free_growing_block` and the same size.
void* grow_block(void* block, std::size_t old_bytes, std::size_t new_bytes);
void free_growing_block(void* block, std::size_t bytes);

// Bytes held by large growing blocks, which the C library's counts of its heap do not show.
std::size_t mapped_block_bytes();

}  // namespace tarnwick::roads
