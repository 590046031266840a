#include "roads/state_queue.hpp"

#include <algorithm>

namespace tarnwick::roads {

void StateQueue::push_far(const Entry& entry) {
    far_.push_back(entry);
    std::push_heap(far_.begin(), far_.end(), later_key);
}

void StateQueue::sort_entries(std::vector<Entry>& entries) {
    // Most buckets hold an entry or two.
    if (entries.size() > 16) {
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return before(a, b); });
        return;
    }
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const Entry entry = entries[i];
        std::size_t at = i;
        for (; at > 0 && before(entry, entries[at - 1]); --at)
            entries[at] = entries[at - 1];
        entries[at] = entry;
    }
}

bool StateQueue::sort_next_bucket_in_block() {
    const std::uint64_t last = (block_ << block_bits) | (buckets_per_block - 1);
    while (front_ < last) {
        ++front_;
        std::vector<Entry>& entries = buckets_[front_ % buckets_per_block];
        if (entries.empty()) continue;
        in_buckets_ -= entries.size();
        sort_entries(entries);
        return true;
    }
    return false;
}

bool StateQueue::sort_next_bucket() {
    for (;;) {
        if (in_buckets_ > 0 && sort_next_bucket_in_block()) return true;
        if (!next_block()) return false;
    }
}

bool StateQueue::next_block() {
    std::uint64_t next = 0;
    if (in_blocks_ > 0) {
        std::size_t step = 1;
        while (blocks_[(block_ + step) % block_ring_size].empty())
            ++step;
        next = block_ + step;
    } else if (!far_.empty()) {
        next = block_of(bucket_of(far_.front().key));
    } else {
        return false;
    }
    block_ = next;
    front_ = (block_ << block_bits) - 1;
    std::vector<Entry>& entries = blocks_[block_ % block_ring_size];
    in_blocks_ -= entries.size();
    for (const Entry& entry : entries)
        buckets_[bucket_of(entry.key) % buckets_per_block].push_back(entry);
    in_buckets_ += entries.size();
    entries.clear();
    spread_far();
    return true;
}

void StateQueue::spread_far() {
    while (!far_.empty()) {
        const std::uint64_t bucket = bucket_of(far_.front().key);
        const std::uint64_t block = block_of(bucket);
        if (block - block_ >= block_ring_size) break;
        std::pop_heap(far_.begin(), far_.end(), later_key);
        const Entry entry = far_.back();
        far_.pop_back();
        if (block == block_) {
            buckets_[bucket % buckets_per_block].push_back(entry);
            ++in_buckets_;
        } else {
            blocks_[block % block_ring_size].push_back(entry);
            ++in_blocks_;
        }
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
