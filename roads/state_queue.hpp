// The queue of a road search: entries (key, state id) pop in the order of their keys, the smaller
// state id first on equal keys.
//
// The keys of an A* search rise nearly in step with its pops, and most entries wait far behind
// the front. So entries wait unsorted: in the buckets of keys of the current block, in whole
// blocks further on (a push writes to one of a few blocks, not to one of hundreds of buckets),
// or, farther still, in a heap of their own. A block is spread into its buckets when the pops
// reach it, and a bucket is sorted when the pops, or a look `ahead` at them, reach it; its
// entries then pop in order. An entry pushed into a bucket already sorted, which is rare, goes
// into a small heap beside the buckets, and each pop takes the smaller of the two fronts, so the
// order is always exact. Knowing the next pops lets a search fetch what they will need ahead of
// time.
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
        const std::uint64_t block = block_of(bucket);
        if (bucket <= front_) {
            late_push(entry);
        } else if (block == block_) {
            buckets_[bucket % buckets_per_block].push_back(entry);
            ++in_buckets_;
        } else if (block - block_ < block_ring_size) {
            blocks_[block % block_ring_size].push_back(entry);
            ++in_blocks_;
        } else {
            push_far(entry);
        }
    }
    // The entry that pops next, or null when the queue is empty.
    const Entry* peek() {
        if (size_ == 0) return nullptr;
        return take_bucket() ? &buckets_[current_ % buckets_per_block][at_] : &late_.front();
    }
    // Takes the entry that pops next; the queue must not be empty.
    Entry pop() {
        --size_;
        if (take_bucket()) return buckets_[current_ % buckets_per_block][at_++];
        return late_pop();
    }
    // The entry `places` pops after the next one as things stand (pushes may yet come before
    // it), or null when that lies past the current block.
    const Entry* ahead(std::size_t places) {
        std::uint64_t bucket = current_;
        std::size_t at = at_ + places;
        for (;;) {
            const std::vector<Entry>& entries = buckets_[bucket % buckets_per_block];
            if (at < entries.size()) return &entries[at];
            at -= entries.size();
            if (bucket == front_ && !sort_next_bucket_in_block()) return nullptr;
            ++bucket;
        }
    }

  private:
    // Keys of one bucket share all but their lowest `bucket_bits` bits: 32 ms of cost, so that
    // most buckets hold a few entries and sorting one costs little. A block is 128 buckets, about
    // 4 s of cost, and the ring of blocks reaches about 17 minutes ahead.
    static constexpr unsigned bucket_bits = 5;
    static constexpr unsigned block_bits = 7;
    static constexpr std::size_t buckets_per_block = std::size_t{1} << block_bits;
    static constexpr std::size_t block_ring_size = 256;

    static bool before(const Entry& a, const Entry& b) {
        return a.key < b.key || (a.key == b.key && a.state < b.state);
    }
    static std::uint64_t bucket_of(std::uint64_t key) { return key >> bucket_bits; }
    static std::uint64_t block_of(std::uint64_t bucket) { return bucket >> block_bits; }

    // Whether the next pop comes from the buckets, at `at_` of the current one, rather than from
    // the late heap; the queue must not be empty.
    bool take_bucket() {
        for (;;) {
            std::vector<Entry>& entries = buckets_[current_ % buckets_per_block];
            if (at_ < entries.size()) return late_.empty() || !before(late_.front(), entries[at_]);
            if (current_ == front_ && !late_.empty()) return false;
            entries.clear();
            at_ = 0;
            if (current_ < front_) {
                ++current_;
            } else {
                if (!sort_next_bucket()) return false;
                current_ = front_;
            }
        }
    }
    void push_far(const Entry& entry);
    static void sort_entries(std::vector<Entry>& entries);
    // Moves the front to the next bucket that holds entries and sorts it, in the current block;
    // false when the block has none left, the front then at the block's end.
    bool sort_next_bucket_in_block();
    // The same, going on to the next block that holds entries when need be; false when the
    // queue holds nothing past the front.
    bool sort_next_bucket();
    // Makes the next block that holds entries the current one, spread into its buckets.
    bool next_block();
    // Puts the far entries that the ring of blocks now reaches into their blocks.
    void spread_far();
    void late_push(const Entry& entry);
    Entry late_pop();
    static bool later_key(const Entry& a, const Entry& b) { return a.key > b.key; }

    // The buckets of block_, bucket b at b % buckets_per_block: those from current_ to front_
    // sorted (entries of current_ before at_ have popped), those past front_ not yet.
    std::array<std::vector<Entry>, buckets_per_block> buckets_;
    std::uint64_t current_ = 0;
    std::size_t at_ = 0;
    std::uint64_t front_ = 0;
    std::uint64_t block_ = 0;
    std::vector<Entry> late_;  // a 4-ary heap: entries pushed into buckets up to the front
    std::size_t in_buckets_ = 0;
    // Blocks from block_ + 1 to block_ + block_ring_size - 1, block k at k % block_ring_size.
    std::array<std::vector<Entry>, block_ring_size> blocks_;
    std::size_t in_blocks_ = 0;
    std::vector<Entry> far_;  // the blocks past those; a heap by key alone
    std::size_t size_ = 0;
};

}  // namespace tarnwick::roads
