// The real caches in the shared samples: counts and facts checked by hand against the files.

#include "formats/chromiumcache/ChromiumCacheReader.h"
#include "support/DiskStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <vector>

namespace {

using formats::chromiumcache::ChromiumCacheReader;
using formats::http::CachedResponse;

// No cap on the loop: these samples are real caches whose counts are known.
std::vector<CachedResponse> ReadAll(ChromiumCacheReader& reader) {
    std::vector<CachedResponse> all;
    CachedResponse entry;
    while (reader.next(entry))
        all.push_back(entry);
    return all;
}

// Prints every field only when the ZZ_DUMP environment variable is set to any value, for checking
// the expected numbers against the files by hand.
void Dump(const std::vector<CachedResponse>& all) {
    if (!std::getenv("ZZ_DUMP"))
        return;
    for (const auto& e : all)
        std::cout << e.key << "\n  url=" << e.url << " created=" << e.created
                  << " used=" << e.lastUsed << " count=" << e.useCount
                  << " status=" << e.head.status << " headMissing=" << e.headMissing
                  << " type=" << e.head.contentType() << " size=" << e.bodySize
                  << " body=" << e.body.file << "@" << e.body.offset << "+" << e.body.size
                  << " bodyMissing=" << e.bodyMissing << "\n";
}

// All 75 entries must come back with their heads reported missing, so missingData equals the entry
// count.
TEST(ChromiumCacheSamples, Chrome134BlockfileDeliversAllEntriesWithTheirHeadsMissing) {
    auto store = zz_test::LoadDiskStore(std::string(ZEZUVUR_SAMPLES_DIR) +
                                        "/browsers/libis-win-chrome134/Cache_Data");
    if (!store)
        GTEST_SKIP() << "sample libis-win-chrome134/Cache_Data not found";
    auto reader = ChromiumCacheReader::Open(*store);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->format(), ChromiumCacheReader::Format::Blockfile);
    auto all = ReadAll(*reader);
    Dump(all);
    ASSERT_EQ(all.size(), 75u);
    std::size_t withBody = 0;
    for (const auto& entry : all) {
        // Double-keyed: top site and frame site first (`_dk_s_` for a subframe's resources).
        EXPECT_TRUE(entry.key.starts_with("1/0/_dk_https://duckduckgo.com ") ||
                    entry.key.starts_with("1/0/_dk_s_https://duckduckgo.com "))
            << entry.key;
        EXPECT_TRUE(entry.url.starts_with("https://")) << entry.url;
        EXPECT_TRUE(entry.headMissing) << "data_3 is not in the sample";
        EXPECT_GT(entry.created, formats::http::TicksFromUnixSeconds(1'735'689'600)); // 2025
        // Only entries with a readable, non-empty body are read back with a 1 << 24 (16,777,216)
        // byte bound, and each read must match the stated size; more than 60 must qualify.
        if (!entry.bodyMissing && entry.bodySize > 0) {
            ++withBody;
            auto body = formats::http::ReadStoredBody(*store, entry.body, 1 << 24);
            ASSERT_TRUE(body.has_value()) << entry.url;
            EXPECT_EQ(body->size(), entry.bodySize);
        }
    }
    EXPECT_GT(withBody, 60u);
    const auto& stats = reader->stats();
    EXPECT_EQ(stats.entries, 75u);
    EXPECT_EQ(stats.damaged, 0u);
    EXPECT_EQ(stats.missingData, 75u);
}

// Every key here is a bare URL, so each URL must equal its key, and all 19 entries must have both
// head and body.
TEST(ChromiumCacheSamples, Simple2016DeliversNineteenReadableEntries) {
    auto store = zz_test::LoadDiskStore(std::string(ZEZUVUR_SAMPLES_DIR) +
                                        "/browsers/simplecache-golang-2016");
    if (!store)
        GTEST_SKIP() << "sample simplecache-golang-2016 not found";
    auto reader = ChromiumCacheReader::Open(*store);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->format(), ChromiumCacheReader::Format::Simple);
    auto all = ReadAll(*reader);
    Dump(all);
    ASSERT_EQ(all.size(), 19u);
    for (const auto& entry : all) {
        EXPECT_TRUE(entry.key.starts_with("http")) << entry.key;
        EXPECT_EQ(entry.url, entry.key);
        EXPECT_FALSE(entry.headMissing) << entry.key;
        EXPECT_FALSE(entry.bodyMissing) << entry.key;
        EXPECT_GT(entry.head.status, 0) << entry.key;
        EXPECT_GT(entry.lastUsed, formats::http::TicksFromUnixSeconds(1'451'606'400)); // 2016
    }
    // The sample's checksums must all match and no entry may lack its data.
    EXPECT_EQ(reader->stats().crcMismatches, 0u);
    EXPECT_EQ(reader->stats().missingData, 0u);
}

} // namespace
