#include "platform/urlcache/PreparedAhead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

struct Item {
    std::string url;
};
using PreparedItems = platform::urlcache::PreparedAhead<Item>;

// Entries "0", "1", ... up to `count`, then no more.
PreparedItems::Prepare Counting(int count, std::atomic<int>& calls) {
    return [count, &calls, made = 0](Item& entry) mutable {
        ++calls;
        if (made == count)
            return false;
        entry.url = std::to_string(made++);
        return true;
    };
}

TEST(PreparedAhead, KeepsTheOrderAcrossBatchesAndEndsOnce) {
    // Around the batch size and the ring of batches, where a slot is reused.
    for (int count : {0, 1, 255, 256, 257, 1024, 1025, 5000}) {
        std::atomic<int> calls = 0;
        PreparedItems prepared(Counting(count, calls));
        int seen = 0;
        while (const Item* entry = prepared.next()) {
            ASSERT_EQ(entry->url, std::to_string(seen)) << count;
            ++seen;
        }
        EXPECT_EQ(seen, count);
        EXPECT_EQ(prepared.next(), nullptr);
        EXPECT_EQ(calls.load(), count + 1); // nothing asked for after the end
    }
}

TEST(PreparedAhead, AFailureComesInItsPlaceAndEndsTheWalk) {
    int made = 0;
    PreparedItems prepared([&made](Item& entry) {
        if (made == 300)
            throw std::runtime_error("unreadable");
        entry.url = std::to_string(made++);
        return true;
    });
    int seen = 0;
    try {
        while (const Item* entry = prepared.next()) {
            EXPECT_EQ(entry->url, std::to_string(seen));
            ++seen;
        }
        ADD_FAILURE() << "the failure was not passed on";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "unreadable");
    }
    EXPECT_EQ(seen, 300);
    EXPECT_EQ(prepared.next(), nullptr);
}

// A walk that would never end of itself: what is prepared ahead stays within a few batches, and
// leaving it half-way returns (a preparing thread that went on would hang the test).
TEST(PreparedAhead, AnEndlessWalkIsPreparedOnlyAFewBatchesAheadAndCanBeLeft) {
    std::atomic<int> calls = 0;
    {
        PreparedItems prepared([&](Item& entry) {
            ++calls;
            entry.url = "x";
            return true;
        });
        for (int i = 0; i < 10; ++i)
            ASSERT_NE(prepared.next(), nullptr);
        // Until the preparing thread stops for room: its count no longer grows.
        int seen = -1;
        for (int wait = 0; wait < 200 && seen != calls; ++wait) {
            seen = calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_LE(calls.load(), 4 * 256);
    }
}

} // namespace
