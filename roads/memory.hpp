// Memory for the large arrays of routing: the road graph's and a search's own. They are read in
// an order close to random, hundreds of megabytes of them, so the system is asked to back them
// with large pages: far fewer page faults while they fill, and far fewer address-translation
// misses while a search reads them.
#pragma once

#include <cstddef>

namespace tarnwick::roads {

// Asks for large pages over the whole large-page-aligned part of the block; a small block, or a
// system without them, is left as it is. Only advice: nothing fails.
void advise_large_pages(void* block, std::size_t bytes);

// A zeroed block of `count` items of `size` bytes from calloc, advised as above; null when there
// is no memory. Large blocks come from the system as zero pages, touched only when used, so a
// search pays for the part of the graph it reaches, not for the whole graph.
void* zeroed_block(std::size_t count, std::size_t size);

}  // namespace tarnwick::roads
