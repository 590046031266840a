// Growing blocks keep their contents across every way of growing: inside the C library's heap,
// from there into a block mapped from the system, and as a mapped block moved to a larger place.
#include "roads/memory.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick::roads {
namespace {

TEST(GrowBlock, KeepsItsContentsFromSmallToLarge) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    // 4 KiB, 64 KiB and 200 KiB stay in the heap; 1 MiB is the first mapped size; the rest move.
    const std::vector<std::size_t> sizes = {4096,    64 << 10, 200 << 10, mib,
                                            9 * mib, 33 * mib, 70 * mib};
    const std::size_t mapped_before = mapped_block_bytes();
    void* block = nullptr;
    std::size_t bytes = 0;
    for (const std::size_t wanted : sizes) {
        void* grown = grow_block(block, bytes, wanted);
        ASSERT_NE(grown, nullptr) << wanted;
        auto* words = static_cast<std::uint32_t*>(grown);
        for (std::size_t i = 0; i < bytes / 4; ++i)
            ASSERT_EQ(words[i], static_cast<std::uint32_t>(i * 2654435761u)) << wanted << " " << i;
        for (std::size_t i = bytes / 4; i < wanted / 4; ++i)
            words[i] = static_cast<std::uint32_t>(i * 2654435761u);
        block = grown;
        bytes = wanted;
    }
    EXPECT_GE(mapped_block_bytes() - mapped_before, 70 * mib);
    free_growing_block(block, bytes);
    EXPECT_EQ(mapped_block_bytes(), mapped_before);
}

TEST(ZeroedBlock, IsZeroedAcrossLargePages) {
    // A small block from the C library and a large one mapped from the system.
    for (const std::size_t count : {std::size_t{1000}, std::size_t{12} << 20}) {
        const std::size_t mapped_before = mapped_block_bytes();
        auto* bytes = static_cast<unsigned char*>(zeroed_block(count, 1));
        ASSERT_NE(bytes, nullptr);
        for (std::size_t i = 0; i < count; i += 4093)
            ASSERT_EQ(bytes[i], 0) << i;
        bytes[count - 1] = 1;
        free_zeroed_block(bytes, count);
        EXPECT_EQ(mapped_block_bytes(), mapped_before);
    }
    EXPECT_EQ(zeroed_block(SIZE_MAX / 2, 4), nullptr);
}

TEST(ZeroedArray, MovesHandItsBlockOverAndItIsFreedOnce) {
    const std::size_t mapped_before = mapped_block_bytes();
    {
        ZeroedArray<std::uint32_t> large(std::size_t{4} << 20);  // mapped from the system
        large[5] = 7;
        ZeroedArray<std::uint32_t> small(16);
        small = std::move(large);
        ASSERT_EQ(small.size(), std::size_t{4} << 20);
        const ZeroedArray<std::uint32_t> moved(std::move(small));
        EXPECT_EQ(moved[5], 7u);
        EXPECT_EQ(moved[6], 0u);
    }
    EXPECT_EQ(mapped_block_bytes(), mapped_before);
}

}  // namespace
}  // namespace tarnwick::roads
