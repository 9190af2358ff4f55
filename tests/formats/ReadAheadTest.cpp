#include "formats/ReadAhead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using formats::ReadAhead;
using formats::SharedContents;
using formats::StringContents;

SharedContents contentsOf(std::size_t i) {
    return std::make_shared<StringContents>(std::to_string(i));
}

std::string textOf(const SharedContents& contents) {
    return contents ? std::string(contents->reader().bytes(0, contents->reader().size()).value())
                    : "null";
}

TEST(ReadAhead, HandsOutInOrderAndNeverReadsFarAhead) {
    for (std::size_t depth : {0u, 1u, 3u, 16u}) {
        constexpr std::size_t kCount = 500;
        std::atomic<std::size_t> taken{0};
        std::atomic<std::size_t> farthest{0};
        std::atomic<std::size_t> reads{0};
        {
            ReadAhead ahead(kCount, depth, [&](std::size_t i) {
                ++reads;
                const std::size_t ahead = i - taken.load();
                if (ahead > farthest.load())
                    farthest = ahead;
                return i % 7 == 3 ? nullptr : contentsOf(i);
            });
            for (std::size_t i = 0; i < kCount; ++i) {
                EXPECT_EQ(textOf(ahead.take()), i % 7 == 3 ? "null" : std::to_string(i)) << depth;
                ++taken;
            }
            EXPECT_EQ(ahead.take(), nullptr) << "nothing past the last file";
        }
        EXPECT_EQ(reads.load(), kCount) << depth;
        EXPECT_LE(farthest.load(), depth) << "at most `depth` files ahead of the taker";
    }
}

TEST(ReadAhead, WhatAReadThrowsIsThrownInItsTurn) {
    for (std::size_t depth : {0u, 8u}) {
        ReadAhead ahead(6, depth, [](std::size_t i) {
            if (i == 3)
                throw std::runtime_error("three");
            return contentsOf(i);
        });
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(textOf(ahead.take()), std::to_string(i)) << depth;
        EXPECT_THROW(ahead.take(), std::runtime_error) << depth;
        EXPECT_EQ(textOf(ahead.take()), "4") << "the files after it are still read";
    }
}

TEST(ReadAhead, StopsWhenDroppedHalfWay) {
    std::atomic<std::size_t> reads{0};
    {
        ReadAhead ahead(100'000, 4, [&](std::size_t i) {
            ++reads;
            return contentsOf(i);
        });
        for (int i = 0; i < 3; ++i)
            ahead.take();
    }
    const std::size_t afterwards = reads.load();
    EXPECT_LE(afterwards, 3u + 4u);
    // Never taken at all: the thread is stopped while it waits for the taker.
    {
        ReadAhead idle(100'000, 2, [&](std::size_t i) { return contentsOf(i); });
    }
    EXPECT_EQ(reads.load(), afterwards) << "nothing is read once dropped";
}

} // namespace
