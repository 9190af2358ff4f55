// The cache2 reader against caches Firefox itself wrote (see ../shared/samples/README.md).

#include "formats/cache2/Cache2Reader.h"
#include "formats/http/BodyDecoding.h"
#include "support/DiskStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using formats::cache2::Cache2Reader;
using formats::http::CachedResponse;

// Root of the sample browser folders; each test builds its sample path under it and skips itself
// when LoadDiskStore finds nothing at that path.
const std::filesystem::path kBrowsers = std::filesystem::path(ZEZUVUR_SAMPLES_DIR) / "browsers";

// Everything a test checks after one full pass: the responses in the order next() gave them, plus
// the counters copied once the pass is over.
struct Read {
    std::vector<CachedResponse> responses;
    formats::cache2::Cache2Stats stats;
};

// Drains a fresh reader, copying each response and checking that its metadata hash matched. A
// failed open is a non-fatal EXPECT because gtest's ASSERT macros only work in void functions; the
// empty Read it returns makes the caller's count assertions fail instead.
Read readStore(const formats::StoreFiles& store) {
    Read read;
    auto reader = Cache2Reader::Open(store);
    EXPECT_NE(reader, nullptr) << store.describe();
    if (!reader)
        return read;
    // One response object is reused for every call; push_back stores a copy, so later calls do not
    // change what was kept.
    CachedResponse response;
    while (reader->next(response)) {
        read.responses.push_back(response);
        // Checked right after next() and before the following call, so the info is taken for the
        // entry just returned.
        EXPECT_TRUE(reader->entryInfo().metadataHashMatches) << response.key;
    }
    // Taken after the loop so the counters cover every entry the reader walked, not just the ones
    // read so far.
    read.stats = reader->stats();
    return read;
}

// Every stored body that the head says is encoded decodes.
void expectBodiesDecode(const formats::StoreFiles& store, const Read& read) {
    // ASSERT_TRUE below ends this helper at the first body that cannot be read, because there is
    // nothing to decode; DecodeBody then gets a 16 << 20 (16,777,216) limit and fills error for
    // the failure message.
    for (const CachedResponse& r : read.responses) {
        EXPECT_FALSE(r.bodyMissing) << r.url;
        const auto stored = formats::http::ReadStoredBody(store, r.body, 1 << 20);
        ASSERT_TRUE(stored.has_value()) << r.url;
        std::string error;
        EXPECT_TRUE(formats::http::DecodeBody(*stored, r.head.contentEncoding(), 16 << 20, &error))
            << r.url << " (" << r.head.contentEncoding() << "): " << error;
    }
}

TEST(Cache2Samples, PlasoEntriesSkipThePredictor) {
    // The sample holds the entry files themselves; a cache2 folder would hold them in entries/.
    auto files = zz_test::LoadDiskStore(kBrowsers / "plaso-firefox-cache2");
    if (!files)
        GTEST_SKIP() << "no samples at " << kBrowsers;
    // The bare entry files are copied into memory under entries/ so the reader sees the folder
    // layout it expects. A file whose size is unknown falls back to 0 through value_or and is
    // copied empty.
    formats::MemoryStoreFiles store;
    for (const std::string& name : files->list("", 100))
        store.add(
            "entries/" + name,
            std::string(
                *files->read(name, 1 << 20)->reader().bytes(0, files->size(name).value_or(0))));
    const Read read = readStore(store);
    // Two responses come back while the reader counts two predictor entries, and nothing counts as
    // a bad key or bad metadata.
    ASSERT_EQ(read.responses.size(), 2u);
    EXPECT_EQ(read.stats.predictorEntries, 2u);
    EXPECT_EQ(read.stats.badMetadata + read.stats.badKeys, 0u);
    // In file-name order: 0FC75AE8... then 1F4B3A4F...
    EXPECT_EQ(read.responses[0].url, "https://github.com/log2timeline/plaso/issues/counts");
    EXPECT_EQ(read.responses[1].url, "https://tiles.cdn.mozilla.net/images/"
                                     "8acf9436e1b315f5f04b9435a518bcd1aef131f8.5663.png");
    EXPECT_EQ(read.responses[1].useCount, 2u);
    EXPECT_EQ(read.responses[1].lastUsed, formats::http::TicksFromUnixSeconds(1430580931));
    EXPECT_EQ(read.responses[1].expires, formats::http::TicksFromUnixSeconds(1462116931));
    EXPECT_EQ(read.responses[1].bodySize, 5663u);
    EXPECT_EQ(read.responses[1].head.status, 200);
    expectBodiesDecode(store, read);
    // The body is read again on its own so its type is judged from the stored bytes, not from the
    // head.
    const auto png = formats::http::ReadStoredBody(store, read.responses[1].body, 1 << 20);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(formats::http::SniffType(*png), "image/png");
}

TEST(Cache2Samples, DtformatsEntriesOfVersionOne) {
    auto store = zz_test::LoadDiskStore(kBrowsers / "dtformats-firefox-cache2-2018");
    if (!store)
        GTEST_SKIP() << "no samples at " << kBrowsers;
    const Read read = readStore(*store);
    ASSERT_EQ(read.responses.size(), 13u);
    // The sample has no index, so all 13 entries count as having no index record.
    EXPECT_EQ(read.stats.predictorEntries + read.stats.badMetadata + read.stats.badKeys, 0u);
    EXPECT_FALSE(read.stats.indexRead);
    EXPECT_EQ(read.stats.entriesWithoutIndexRecord, 13u);
    std::size_t ocsp = 0;
    for (const CachedResponse& r : read.responses) {
        EXPECT_EQ(r.lastUsed, 0u) << "this sample's last-fetched times are 0";
        EXPECT_TRUE(r.url.starts_with("http")) << r.url;
        EXPECT_FALSE(r.headMissing) << r.url;
        // The same URL appears in two responses, so the count must reach 2; a reader that merged
        // them by URL would give 1.
        if (r.url == "http://ocsp.pki.goog/GTSGIAG3")
            ++ocsp;
    }
    EXPECT_EQ(ocsp, 2u) << "two OCSP requests told apart by their ~ tags";
    EXPECT_EQ(read.stats.bodyHashMismatches, 0u);
    expectBodiesDecode(*store, read);
}

TEST(Cache2Samples, LshtechPartitionedEntriesWithALargeIndex) {
    auto store = zz_test::LoadDiskStore(kBrowsers / "lshtech-firefox-cache2-2021/cache2");
    if (!store)
        GTEST_SKIP() << "no samples at " << kBrowsers;
    // A reader is opened directly here, not through readStore, because each entry's index record
    // and frecency are checked from entryInfo() during the pass.
    auto reader = Cache2Reader::Open(*store);
    ASSERT_NE(reader, nullptr);
    std::size_t partitioned = 0;
    std::size_t resources = 0;
    CachedResponse response;
    while (reader->next(response)) {
        ++resources;
        EXPECT_TRUE(response.url.starts_with("https://")) << response.url;
        EXPECT_FALSE(response.bodyMissing) << response.url;
        ASSERT_TRUE(reader->entryInfo().indexRecord.has_value()) << response.url;
        EXPECT_EQ(reader->entryInfo().indexRecord->frecency, reader->entryInfo().frecency);
        if (reader->entryInfo().key.originAttributes.starts_with("^partitionKey="))
            ++partitioned;
    }
    EXPECT_EQ(resources, 7u);
    EXPECT_EQ(partitioned, 7u);
    const auto& stats = reader->stats();
    EXPECT_EQ(stats.indexVersion, 10u);
    EXPECT_TRUE(stats.indexHashMatches);
    // Of 15,812 index records, 15,805 have no entry file: 15,812 − 15,805 = 7, which matches the
    // seven resources read above.
    EXPECT_EQ(stats.indexRecords, 15'812u);
    EXPECT_EQ(stats.indexRecordsWithoutFile, 15'805u);
    EXPECT_EQ(stats.entriesWithoutIndexRecord, 0u);
    EXPECT_EQ(stats.bodyHashMismatches + stats.metadataHashMismatches, 0u);
    // A second pass with a new reader also checks every body decodes and, through readStore, every
    // metadata hash.
    expectBodiesDecode(*store, readStore(*store));
}

} // namespace
