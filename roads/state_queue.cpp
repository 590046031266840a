#include "roads/state_queue.hpp"

#include <algorithm>
#include <cassert>

namespace tarnwick::roads {

void StateQueue::push_far(const Entry& entry) {
    far_.push_back(entry);
    std::push_heap(far_.begin(), far_.end(), later_key);
}

bool StateQueue::next_block() {
    std::uint64_t next = 0;
    if (in_blocks_ > 0) {
        // Before the first block, the ring starts at block_ itself.
        std::uint64_t step = started_ ? 1 : 0;
        while (blocks_[(block_ + step) % block_ring_size].empty())
            ++step;
        next = block_ + step;
    } else if (!far_.empty()) {
        next = block_of(far_.front().key);
    } else {
        return false;
    }
    block_ = next;
    started_ = true;
    spread_far();
    std::vector<Entry>& entries = blocks_[block_ % block_ring_size];
    assert(in_blocks_ >= entries.size());
    in_blocks_ -= entries.size();
    sort_block(entries);
    // Every entry of a block has that block's key bits, so the sort by low bits is an order.
    assert(std::all_of(sorted_.begin(), sorted_.end(),
                       [this](const Entry& entry) { return block_of(entry.key) == block_; }));
    assert(std::is_sorted(sorted_.begin(), sorted_.end(), before));
    entries.clear();
    at_ = 0;
    return true;
}

void StateQueue::sort_block(const std::vector<Entry>& entries) {
    sorted_.resize(entries.size());
    if (entries.size() < fewest_to_count) {
        std::copy(entries.begin(), entries.end(), sorted_.begin());
        std::sort(sorted_.begin(), sorted_.end(), before);
        return;
    }
    // The entries of a block differ only in their keys' low bits: counted, they give each entry
    // its place. Entries of equal keys then stand in the order they were pushed.
    constexpr std::uint64_t low_bits = (std::uint64_t{1} << block_bits) - 1;
    counts_.fill(0);
    for (const Entry& entry : entries)
        ++counts_[entry.key & low_bits];
    std::uint32_t sum = 0;
    for (std::uint32_t& count : counts_) {
        const std::uint32_t here = count;
        count = sum;
        sum += here;
    }
    for (const Entry& entry : entries)
        sorted_[counts_[entry.key & low_bits]++] = entry;
    // Equal keys, which are few, by their state ids.
    for (std::size_t i = 1; i < sorted_.size(); ++i) {
        if (!before(sorted_[i], sorted_[i - 1])) continue;
        const Entry entry = sorted_[i];
        std::size_t at = i;
        for (; at > 0 && before(entry, sorted_[at - 1]); --at)
            sorted_[at] = sorted_[at - 1];
        sorted_[at] = entry;
    }
}

void StateQueue::spread_far() {
    while (!far_.empty()) {
        const std::uint64_t block = block_of(far_.front().key);
        if (block - block_ >= block_ring_size) break;
        std::pop_heap(far_.begin(), far_.end(), later_key);
        blocks_[block % block_ring_size].push_back(far_.back());
        ++in_blocks_;
        far_.pop_back();
    }
}

void StateQueue::late_push(const Entry& entry) {
    std::size_t at = late_.size();
    late_.push_back(entry);
    while (at > 0) {
        const std::size_t parent = (at - 1) / 4;
        if (!before(entry, late_[parent])) break;
        late_[at] = late_[parent];
        at = parent;
    }
    late_[at] = entry;
}

StateQueue::Entry StateQueue::late_pop() {
    assert(!late_.empty());
    const Entry top = late_.front();
    const Entry last = late_.back();
    late_.pop_back();
    const std::size_t size = late_.size();
    if (size == 0) return top;
    // Sinks the last entry from the root, moving smaller children up.
    std::size_t at = 0;
    for (;;) {
        const std::size_t first = 4 * at + 1;
        if (first >= size) break;
        std::size_t best = first;
        const std::size_t end = std::min(first + 4, size);
        for (std::size_t child = first + 1; child < end; ++child) {
            if (before(late_[child], late_[best])) best = child;
        }
        if (!before(late_[best], last)) break;
        late_[at] = late_[best];
        at = best;
    }
    late_[at] = last;
    return top;
}

}  // namespace tarnwick::roads
