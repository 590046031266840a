#include "roads/state_queue.hpp"

#include <algorithm>

namespace tarnwick::roads {

void StateQueue::push_near_or_far(const Entry& entry, std::uint64_t bucket) {
    if (bucket <= front_) {
        heap_push(entry);
    } else {
        far_.push_back(entry);
        std::push_heap(far_.begin(), far_.end(), later_key);
    }
}

void StateQueue::advance() {
    // The ring holds every bucket from front_ + 1 to front_ + ring_size - 1; past them, only far
    // entries are left.
    for (std::size_t step = 1; step < ring_size; ++step) {
        std::vector<Entry>& bucket = ring_[(front_ + step) % ring_size];
        if (bucket.empty()) continue;
        front_ += step;
        heap_.swap(bucket);
        make_heap();
        spread_far();
        return;
    }
    front_ = bucket_of(far_.front().key);
    spread_far();
}

void StateQueue::spread_far() {
    while (!far_.empty() && bucket_of(far_.front().key) - front_ < ring_size) {
        std::pop_heap(far_.begin(), far_.end(), later_key);
        const Entry entry = far_.back();
        far_.pop_back();
        const std::uint64_t bucket = bucket_of(entry.key);
        if (bucket <= front_) {
            heap_push(entry);
        } else {
            ring_[bucket % ring_size].push_back(entry);
        }
    }
}

void StateQueue::heap_push(const Entry& entry) {
    std::size_t at = heap_.size();
    heap_.push_back(entry);
    while (at > 0) {
        const std::size_t parent = (at - 1) / 4;
        if (!before(entry, heap_[parent])) break;
        heap_[at] = heap_[parent];
        at = parent;
    }
    heap_[at] = entry;
}

StateQueue::Entry StateQueue::heap_pop() {
    const Entry top = heap_.front();
    const Entry last = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) sink(0, last);
    return top;
}

void StateQueue::make_heap() {
    const std::size_t size = heap_.size();
    if (size < 2) return;
    for (std::size_t start = (size - 2) / 4 + 1; start-- > 0;)
        sink(start, heap_[start]);
}

void StateQueue::sink(std::size_t at, const Entry entry) {
    const std::size_t size = heap_.size();
    for (;;) {
        const std::size_t first = 4 * at + 1;
        if (first >= size) break;
        std::size_t best = first;
        const std::size_t end = std::min(first + 4, size);
        for (std::size_t child = first + 1; child < end; ++child) {
            if (before(heap_[child], heap_[best])) best = child;
        }
        if (!before(heap_[best], entry)) break;
        heap_[at] = heap_[best];
        at = best;
    }
    heap_[at] = entry;
}

}  // namespace tarnwick::roads
