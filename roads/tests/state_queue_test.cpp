// The search queue pops in exact (key, state id) order however its keys arrive: near the front,
// below it, far beyond its ring of buckets, or at the largest key.
#include "roads/state_queue.hpp"

#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <utility>

#include <gtest/gtest.h>

namespace tarnwick::roads {
namespace {

using Order = std::pair<std::uint64_t, std::uint32_t>;

// Pushes and pops at random, as a search does, and checks every pop against an ordered set.
void check_against_set(std::uint64_t seed, std::uint64_t spread) {
    std::mt19937_64 random(seed);
    StateQueue queue;
    std::set<Order> expected;
    std::uint64_t front = 0;
    std::uint32_t next_state = 0;
    for (int round = 0; round < 20000; ++round) {
        const int pushes = static_cast<int>(random() % 4);
        for (int i = 0; i < pushes; ++i) {
            std::uint64_t key = front + random() % spread;
            switch (random() % 16) {
                case 0:  // below the front, as an inconsistent estimate gives
                    key = front - std::min<std::uint64_t>(front, random() % 2000);
                    break;
                case 1:  // far beyond the ring
                    key = front + (std::uint64_t{1} << 30) + random() % spread;
                    break;
                case 2:
                    key = std::numeric_limits<std::uint64_t>::max();
                    break;
                case 3:  // a key that is waiting already, with another state id
                    if (!expected.empty()) key = expected.begin()->first;
                    break;
                default:
                    break;
            }
            // State ids are unique, as a search's entries for one state differ in key.
            const std::uint32_t state = (next_state++ * 2654435761u) >> 4;
            queue.push({key, state, state + 1});
            expected.insert({key, state});
        }
        ASSERT_EQ(queue.size(), expected.size());
        if (expected.empty()) {
            EXPECT_EQ(queue.peek(), nullptr);
            continue;
        }
        // A look ahead sorts buckets and moves the front, which must not change the order.
        if (const StateQueue::Entry* ahead = queue.ahead(random() % 6)) {
            EXPECT_TRUE(expected.contains({ahead->key, ahead->state}));
        }
        const StateQueue::Entry* peeked = queue.peek();
        ASSERT_NE(peeked, nullptr);
        const Order peeked_order(peeked->key, peeked->state);
        const StateQueue::Entry popped = queue.pop();
        EXPECT_EQ(peeked_order, Order(popped.key, popped.state));
        const Order want = *expected.begin();
        expected.erase(expected.begin());
        ASSERT_EQ(Order(popped.key, popped.state), want) << "round " << round;
        EXPECT_EQ(popped.hint, popped.state + 1);
        if (popped.key != std::numeric_limits<std::uint64_t>::max()) front = popped.key;
    }
    while (!expected.empty()) {
        ASSERT_FALSE(queue.empty());
        const StateQueue::Entry popped = queue.pop();
        ASSERT_EQ(Order(popped.key, popped.state), *expected.begin());
        expected.erase(expected.begin());
    }
    EXPECT_TRUE(queue.empty());
}

TEST(StateQueue, PopsInKeyThenStateOrder) {
    // Spreads of a few buckets, within the ring of blocks, and of many rings.
    for (const std::uint64_t spread :
         {std::uint64_t{3000}, std::uint64_t{300000}, std::uint64_t{50000000}}) {
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(::testing::Message() << "spread " << spread << ", seed " << seed);
            check_against_set(seed, spread);
        }
    }
}

TEST(StateQueue, LooksAheadAtTheNextPopsWithinABlock) {
    std::mt19937_64 random(7);
    StateQueue queue;
    std::set<Order> expected;
    for (std::uint32_t state = 0; state < 3000; ++state) {
        const std::uint64_t key = 100000 + random() % 20000;
        queue.push({key, state, 0});
        expected.insert({key, state});
    }
    std::size_t seen = 0;
    while (!expected.empty()) {
        for (std::size_t places = 0; places < 5; ++places) {
            const StateQueue::Entry* ahead = queue.ahead(places);
            if (!ahead) continue;
            ASSERT_LT(places, expected.size());
            EXPECT_EQ(Order(ahead->key, ahead->state), *std::next(expected.begin(), places));
            ++seen;
        }
        const StateQueue::Entry popped = queue.pop();
        ASSERT_EQ(Order(popped.key, popped.state), *expected.begin());
        expected.erase(expected.begin());
    }
    // Only the last pops of each block go without.
    EXPECT_GT(seen, std::size_t{3000 * 4});
}

TEST(StateQueue, EqualKeysPopBySmallerStateFirst) {
    StateQueue queue;
    for (const std::uint32_t state : {7u, 3u, 9u, 1u})
        queue.push({500, state, 0});
    queue.push({499, 100, 0});
    std::vector<std::uint32_t> popped;
    while (!queue.empty())
        popped.push_back(queue.pop().state);
    EXPECT_EQ(popped, (std::vector<std::uint32_t>{100, 1, 3, 7, 9}));
}

}  // namespace
}  // namespace tarnwick::roads
