// A growable array of plain items for the road graph's large arrays. Internal to roads/.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "roads/memory.hpp"

namespace tarnwick::roads::detail {

// A growable array of plain items. Large ones grow by moving their pages (see grow_block), where
// a vector would copy every item into fresh memory: the graph's arrays reach hundreds of
// megabytes and grow a tile at a time.
template <typename T>
class GrowingArray {
    static_assert(std::is_trivially_copy_constructible_v<T> && std::is_trivially_destructible_v<T>);

  public:
    GrowingArray() = default;
    GrowingArray(const GrowingArray&) = delete;
    GrowingArray(GrowingArray&& other) noexcept { swap(other); }
    GrowingArray& operator=(const GrowingArray&) = delete;
    GrowingArray& operator=(GrowingArray&& other) noexcept {
        GrowingArray taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~GrowingArray() { free_growing_block(items_, capacity_ * sizeof(T)); }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T* data() { return items_; }
    const T* data() const { return items_; }
    T& operator[](std::size_t i) {
        assert(i < size_);
        return items_[i];
    }
    const T& operator[](std::size_t i) const {
        assert(i < size_);
        return items_[i];
    }
    T& back() {
        assert(size_ > 0);
        return items_[size_ - 1];
    }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + size_; }
    operator std::span<const T>() const { return {items_, size_}; }

    void reserve(std::size_t wanted) {
        if (wanted <= capacity_) return;
        if (wanted > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* moved = grow_block(items_, capacity_ * sizeof(T), wanted * sizeof(T));
        if (!moved) throw std::bad_alloc();
        items_ = static_cast<T*>(moved);
        capacity_ = wanted;
    }
    void push_back(const T& item) {
        if (size_ == capacity_) reserve(std::max<std::size_t>(16, capacity_ * 2));
        new (items_ + size_) T(item);
        ++size_;
    }
    void append(std::span<const T> items) {
        reserve(size_ + items.size());
        if (!items.empty())
            std::memcpy(static_cast<void*>(items_ + size_), items.data(), items.size() * sizeof(T));
        size_ += items.size();
    }
    void swap(GrowingArray& other) noexcept {
        std::swap(items_, other.items_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

  private:
    T* items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace tarnwick::roads::detail
