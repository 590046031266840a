// Hashing and an open-addressing table for the maps code's lookups that run once or more for
// every node or arc a tile holds: keys and values side by side in one array, no node allocated
// for each entry. Internal to roads/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarnwick::roads::detail {

// A 64-bit finaliser: every input bit reaches every output bit, so that the table's mask may
// take the low bits whatever the keys' pattern (offsets that are multiples of a power of two,
// coordinates on a grid).
constexpr std::uint64_t mix(std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ull;
    value ^= value >> 33;
    return value;
}

constexpr std::uint64_t pack(std::uint32_t high, std::uint32_t low) {
    return static_cast<std::uint64_t>(high) << 32 | low;
}

// For integer keys.
struct MixHash {
    std::size_t operator()(std::uint64_t key) const { return static_cast<std::size_t>(mix(key)); }
};

// Linear probing over a power-of-two table kept at most half full, from keys to 32-bit values.
// Entries are never removed.
template <typename Key, typename Hash = MixHash>
class FlatTable {
  public:
    explicit FlatTable(std::size_t expected = 8) {
        std::size_t size = 16;
        while (size < 2 * expected)
            size *= 2;
        slots_.resize(size);
    }

    const std::uint32_t* find(const Key& key) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = Hash{}(key)&mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (!slot.used) return nullptr;
            if (slot.key == key) return &slot.value;
        }
    }

    // The value slot of `key`, entered with `value` when absent; tells whether it was entered.
    std::pair<std::uint32_t*, bool> try_emplace(const Key& key, std::uint32_t value) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = Hash{}(key)&mask;
        for (; slots_[at].used; at = (at + 1) & mask) {
            if (slots_[at].key == key) return {&slots_[at].value, false};
        }
        slots_[at] = {key, value, true};
        ++count_;
        return {&slots_[at].value, true};
    }

    // Enters the value unless the key is held already; answers whether it entered it.
    bool insert(const Key& key, std::uint32_t value) { return try_emplace(key, value).second; }

    // Enters the value, replacing any held for the key; answers the replaced one, or `absent`.
    std::uint32_t assign(const Key& key, std::uint32_t value, std::uint32_t absent) {
        const auto [slot, entered] = try_emplace(key, value);
        if (entered) return absent;
        return std::exchange(*slot, value);
    }

    std::size_t size() const { return count_; }

  private:
    struct Slot {
        Key key{};
        std::uint32_t value = 0;
        bool used = false;
    };

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (!slot.used) continue;
            std::size_t at = Hash{}(slot.key) & mask;
            while (slots_[at].used)
                at = (at + 1) & mask;
            slots_[at] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

}  // namespace tarnwick::roads::detail
