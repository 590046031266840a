// The queue of a road search: entries (key, state id) pop in the order of their keys, the smaller
// state id first on equal keys.
//
// The keys of an A* search rise nearly in step with its pops, and most entries wait far behind
// the front. So entries wait unsorted in blocks of keys (a push writes to one of a few blocks)
// or, farther still, in a heap of their own. When the pops reach a block, it is sorted whole, by
// counting its keys' low bits, which takes no guesses on the order of two entries; its entries
// then pop in order. An entry pushed into the block being popped, or below it, which is rare,
// goes into a small heap beside it, and each pop takes the smaller of the two fronts, so the
// order is always exact. Knowing the next pops lets a search fetch what they will need ahead of
// time.
#pragma once

#include <array>
#include <cassert>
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
        const std::uint64_t block = block_of(entry.key);
        if (block <= block_ && started_) {
            late_push(entry);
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
        return take_sorted() ? &sorted_[at_] : &late_.front();
    }
    // Takes the entry that pops next; the queue must not be empty.
    Entry pop() {
        assert(size_ > 0);
        --size_;
        if (take_sorted()) return sorted_[at_++];
        return late_pop();
    }
    // The entry `places` pops after the next one among those of the block being popped, or null
    // past its end. Entries pushed late into the block are not counted: a guess for fetching
    // ahead, not an order.
    const Entry* ahead(std::size_t places) const {
        const std::size_t at = at_ + places;
        return at < sorted_.size() ? &sorted_[at] : nullptr;
    }

  private:
    // A block's keys share all but their lowest `block_bits` bits: about 4 s of cost, some
    // hundreds of entries in a long search. The ring of blocks reaches about 17 minutes ahead.
    static constexpr unsigned block_bits = 12;
    static constexpr std::size_t block_ring_size = 256;
    // Blocks of fewer entries are sorted by comparing them.
    static constexpr std::size_t fewest_to_count = 64;

    static bool before(const Entry& a, const Entry& b) {
        return a.key < b.key || (a.key == b.key && a.state < b.state);
    }
    static std::uint64_t block_of(std::uint64_t key) { return key >> block_bits; }

    // Whether the next pop comes from the sorted block, at `at_`, rather than from the late
    // heap; the queue must not be empty.
    bool take_sorted() {
        for (;;) {
            if (at_ < sorted_.size()) return late_.empty() || !before(late_.front(), sorted_[at_]);
            if (!late_.empty() || !next_block()) return false;
        }
    }
    void push_far(const Entry& entry);
    // Makes the next block that holds entries the one being popped, sorted; false when there is
    // none.
    bool next_block();
    void sort_block(const std::vector<Entry>& entries);
    // Puts the far entries that the ring of blocks now reaches into their blocks.
    void spread_far();
    void late_push(const Entry& entry);
    Entry late_pop();
    static bool later_key(const Entry& a, const Entry& b) { return a.key > b.key; }

    // The block being popped, sorted; the entries before at_ have popped.
    std::vector<Entry> sorted_;
    std::size_t at_ = 0;
    std::uint64_t block_ = 0;
    bool started_ = false;     // whether block_ has been popped from
    std::vector<Entry> late_;  // a 4-ary heap: entries pushed into block_ or below it
    // Blocks from block_ + 1 to block_ + block_ring_size - 1, block k at k % block_ring_size.
    std::array<std::vector<Entry>, block_ring_size> blocks_;
    std::size_t in_blocks_ = 0;
    std::vector<Entry> far_;  // the blocks past those; a heap by key alone
    std::array<std::uint32_t, std::size_t{1} << block_bits> counts_{};
    std::size_t size_ = 0;
};

}  // namespace tarnwick::roads
