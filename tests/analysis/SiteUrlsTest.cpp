#include "analysis/SiteUrls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> NumberedUrls(std::size_t count) {
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < count; ++i)
        urls.push_back("http://site" + std::to_string(i) + ".example/");
    return urls;
}

// Every URL reaches the reduction once, in the order it was added, however the batches fall:
// none, one, either side of a batch's count, many batches, and a URL larger than a batch's
// text between ordinary ones.
TEST(SiteUrlsTest, ReducesEveryUrlInOrder) {
    std::vector<std::vector<std::string>> cases;
    for (std::size_t count : {0u, 1u, 2047u, 2048u, 2049u, 10000u})
        cases.push_back(NumberedUrls(count));
    cases.push_back({"http://a/", std::string(600 * 1024, 'x'), "", "http://b/"});

    for (const std::vector<std::string>& urls : cases) {
        std::vector<std::string> reduced;
        TSiteUrls list([&reduced](std::string_view url) { reduced.emplace_back(url); });
        for (const std::string& url : urls)
            list.Add(url);
        list.Finish();
        EXPECT_EQ(reduced, urls) << urls.size() << " URLs";
    }
}

TEST(SiteUrlsTest, WhatTheReductionThrowsReachesFinish) {
    std::size_t reduced = 0;
    TSiteUrls list([&reduced](std::string_view url) {
        if (url == "http://site3000.example/")
            throw std::runtime_error("no room");
        ++reduced;
    });
    for (const std::string& url : NumberedUrls(6000))
        list.Add(url);
    EXPECT_THROW(list.Finish(), std::runtime_error);
    EXPECT_EQ(reduced, 3000u) << "nothing after the URL that threw";
}

// A pass that ends in an exception destroys the list while its thread is still reducing: that
// ends at once, after the batch in hand, rather than after everything handed over.
TEST(SiteUrlsTest, DestroyedMidwayStopsReducing) {
    constexpr std::size_t kUrls = 5 * 2048;
    std::atomic<std::size_t> reduced{0};
    {
        TSiteUrls list([&reduced](std::string_view) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ++reduced;
        });
        for (const std::string& url : NumberedUrls(kUrls))
            list.Add(url);
    }
    EXPECT_LT(reduced.load(), kUrls);
}

} // namespace
