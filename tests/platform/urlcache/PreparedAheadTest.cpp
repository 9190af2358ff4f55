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

TEST(PreparedAhead, AWalkLeftHalfWayStopsThePreparing) {
    std::atomic<int> calls = 0;
    std::atomic<bool> destroyed = false;
    std::atomic<bool> calledAfter = false;
    {
        PreparedItems prepared([&](Item& entry) {
            if (destroyed)
                calledAfter = true;
            ++calls;
            entry.url = "x";
            std::this_thread::sleep_for(std::chrono::microseconds(10));
            return true; // never ends of itself
        });
        for (int i = 0; i < 10; ++i)
            ASSERT_NE(prepared.next(), nullptr);
    }
    destroyed = true;
    const int callsAtEnd = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), callsAtEnd);
    EXPECT_FALSE(calledAfter);
    // Held ahead: a few batches, not the endless walk.
    EXPECT_LE(callsAtEnd, 4 * 256 + 1);
}

} // namespace
