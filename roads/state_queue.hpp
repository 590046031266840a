// The queue of a road search: entries (key, state id) pop in the order of their keys, the smaller
// state id first on equal keys.
//
// The keys of an A* search rise nearly in step with its pops, and most entries wait far behind
// the front. So only the entries of the front's bucket of keys are kept in a heap; the others
// wait unsorted in the buckets of a ring (farther ones in a heap of their own), and a bucket
// becomes the heap when the front reaches it. The heap stays small enough for the fastest cache,
// where one heap of every waiting entry would not. An entry whose key lies below the front's
// bucket, which a search may push, goes into the heap too, so the order is always exact.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick::roads {

class StateQueue {
  public:
    struct Entry {
        std::uint64_t key;
        std::uint32_t state;
        std::uint32_t hint;  // carried along for the caller, e.g. for prefetching
    };

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }

    void push(const Entry& entry) {
        ++size_;
        const std::uint64_t bucket = bucket_of(entry.key);
        if (bucket > front_ && bucket - front_ < ring_size) {
            ring_[bucket % ring_size].push_back(entry);
        } else {
            push_near_or_far(entry, bucket);
        }
    }
    // The entry that pops next, or null when the queue is empty.
    const Entry* peek() {
        if (size_ == 0) return nullptr;
        if (heap_.empty()) advance();
        return &heap_.front();
    }
    // Takes the entry that pops next; the queue must not be empty.
    Entry pop() {
        if (heap_.empty()) advance();
        --size_;
        return heap_pop();
    }

  private:
    // Keys of one bucket share all but their lowest `bucket_bits` bits: 64 ms of cost.
    static constexpr unsigned bucket_bits = 6;
    static constexpr std::size_t ring_size = 2048;

    static bool before(const Entry& a, const Entry& b) {
        return a.key < b.key || (a.key == b.key && a.state < b.state);
    }
    static std::uint64_t bucket_of(std::uint64_t key) { return key >> bucket_bits; }

    void push_near_or_far(const Entry& entry, std::uint64_t bucket);
    void heap_push(const Entry& entry);
    Entry heap_pop();
    void make_heap();
    // Puts `entry` at `at` or below, moving smaller children up.
    void sink(std::size_t at, Entry entry);
    // Moves the front to the next bucket that holds entries and makes it the heap.
    void advance();
    // Puts the far entries that the ring now reaches into their buckets.
    void spread_far();
    static bool later_key(const Entry& a, const Entry& b) { return a.key > b.key; }

    std::vector<Entry> heap_;  // 4-ary; the entries of buckets up to `front_`
    std::uint64_t front_ = 0;
    std::array<std::vector<Entry>, ring_size> ring_;  // bucket b at b % ring_size
    std::vector<Entry> far_;  // buckets from front_ + ring_size on; a heap by key alone
    std::size_t size_ = 0;
};

}  // namespace tarnwick::roads
