// The reader against caches our own writer makes: every field back as written, in both formats
// and every index version, and each kind of damage skipped, counted and bounded.

#include "formats/chromiumcache/ChromiumCacheReader.h"
#include "chromium-cache-writer/ChromiumCacheWriter.h"
#include "support/DiskStore.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

namespace {

namespace writer = chromium_cache_writer;
using formats::chromiumcache::ChromiumCacheReader;
using formats::chromiumcache::ChromiumCacheStats;
using formats::chromiumcache::ParseCacheKey;
using formats::chromiumcache::ParseStoredResponse;
using formats::http::CachedResponse;

constexpr std::int64_t kJan2024 = 13'348'540'800'000'000; // microseconds since 1601

// Builds an entry whose head declares a Content-Length equal to its body size. Body bytes follow
// 'a' + (i*7 + bodySize) % 26, so entries of different sizes hold different bytes: for bodySize
// 100, byte 0 is 100 % 26 = 22, 'w', and byte 1 is 107 % 26 = 3, 'd'.
writer::Entry Make(std::string key, std::size_t bodySize, std::int64_t offset = 0) {
    writer::Entry entry;
    entry.key = std::move(key);
    entry.head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                 std::to_string(bodySize) + "\r\n";
    for (std::size_t i = 0; i < bodySize; ++i)
        entry.body.push_back(static_cast<char>('a' + (i * 7 + bodySize) % 26));
    // offset counts seconds: offset 3 is 3,000,000 µs after kJan2024, and lastUsed always falls 5
    // s later.
    entry.created = kJan2024 + offset * 1'000'000;
    entry.lastUsed = entry.created + 5'000'000;
    // offset 7 gives a use count of 7 % 5 = 2, so use counts stay between 0 and 4.
    entry.useCount = static_cast<std::int32_t>(offset % 5);
    return entry;
}

// Entries that touch every place a stream or a key can lie, and a bucket shared by three.
std::vector<writer::Entry> Sample() {
    std::vector<writer::Entry> entries;
    // Double-keyed prefix: top site and frame site come before the resource URL, which
    // ParseCacheKey takes as the last part.
    const std::string site = "1/0/_dk_https://example.com https://example.com ";
    entries.push_back(Make(site + "https://example.com/small.png", 100, 1));
    entries.push_back(Make(site + "https://example.com/medium.png", 2000, 2));
    entries.push_back(Make(site + "https://example.com/large.png", 12000, 3));
    entries.push_back(Make(site + "https://example.com/huge.png", 40000, 4));
    // A zero-length body; ExpectSame skips reading its bytes but still checks bodySize is 0.
    entries.push_back(Make("1/0/https://example.com/empty", 0, 5));
    entries.push_back(Make("https://old.example/plain", 300, 6));
    entries.push_back(Make("https://example.com/long?" + std::string(600, 'q'), 50, 7));
    entries.push_back(Make("https://example.com/longer?" + std::string(2000, 'r'), 50, 8));
    entries.push_back(Make("https://example.com/longest?" + std::string(20000, 's'), 50, 9));
    // Three entries share one forced hash, so they land in one bucket and must be followed through
    // its chain; with the others this makes 13 entries.
    for (int i = 0; i < 3; ++i) {
        entries.push_back(Make("https://collide.example/" + std::to_string(i), 10, 10 + i));
        entries.back().hash = 0x12340007;
    }
    // Its cleared head must come back as headMissing and is counted as missing data in the checks
    // below.
    writer::Entry noHead = Make("https://example.com/headless", 20, 13);
    noHead.head.clear();
    entries.push_back(noHead);
    return entries;
}

// Stops after 100,000 responses so a reader whose next() never returns false still ends; the
// caller's size check then reports it.
std::vector<CachedResponse> ReadAll(ChromiumCacheReader& reader) {
    std::vector<CachedResponse> all;
    CachedResponse entry;
    while (reader.next(entry)) {
        all.push_back(entry);
        if (all.size() > 100'000)
            break; // a reader that never ends fails below, not here
    }
    return all;
}

struct Read {
    std::vector<CachedResponse> entries;
    ChromiumCacheStats stats;
    // Tells a failed open apart from an open that yielded no entries.
    bool opened = false;
};

// The store is the caller's, not a local, because the returned responses point at bodies that
// ExpectSame later reads from that same store.
Read ReadFiles(const writer::Files& files, formats::MemoryStoreFiles& store) {
    writer::AddTo(files, store);
    Read read;
    auto reader = ChromiumCacheReader::Open(store);
    if (!reader)
        return read;
    read.opened = true;
    read.entries = ReadAll(*reader);
    read.stats = reader->stats();
    return read;
}

// Every written entry comes back once, with every field and its body bytes.
void ExpectSame(const std::vector<writer::Entry>& written, const std::vector<CachedResponse>& read,
                const formats::StoreFiles& store, bool blockfile) {
    ASSERT_EQ(read.size(), written.size());
    // Matched by key, since the reader returns entries in bucket or index order rather than the
    // written order; the size check above makes sure no key was returned twice at the cost of
    // another.
    std::map<std::string, const CachedResponse*> byKey;
    for (const auto& entry : read)
        byKey[entry.key] = &entry;
    for (const auto& entry : written) {
        // Only the first 60 characters, because some keys are 20,000 characters long.
        SCOPED_TRACE(entry.key.substr(0, 60));
        auto found = byKey.find(entry.key);
        ASSERT_NE(found, byKey.end());
        const CachedResponse& got = *found->second;
        EXPECT_EQ(got.url, ParseCacheKey(entry.key).url);
        EXPECT_EQ(got.lastUsed, formats::http::TicksFromWindowsMicroseconds(entry.lastUsed));
        // Creation time and use count are compared only for blockfile caches; simple-cache reads
        // are not checked for them.
        if (blockfile) {
            EXPECT_EQ(got.created, formats::http::TicksFromWindowsMicroseconds(entry.created));
            EXPECT_EQ(got.useCount, static_cast<std::uint32_t>(entry.useCount));
        }
        EXPECT_EQ(got.headMissing, entry.head.empty());
        if (!entry.head.empty()) {
            EXPECT_EQ(got.head.status, 200);
            EXPECT_EQ(got.head.contentType(), "image/png");
            EXPECT_EQ(got.head.contentLength(), entry.body.size());
        }
        EXPECT_FALSE(got.bodyMissing);
        EXPECT_EQ(got.bodySize, entry.body.size());
        // Empty bodies are not read back, only their size of 0 is checked.
        if (!entry.body.empty()) {
            EXPECT_EQ(formats::http::ReadStoredBody(store, got.body, 1 << 20), entry.body);
        }
    }
}

// Each key's URL is its last space-separated part after any "n/0/" and _dk_ prefixes; keys holding
// Range_ are sparse and their URL is not checked. "trailing " and "" both give an empty URL.
TEST(ChromiumCacheKey, TakesTheLastPartAndKnowsSparseData) {
    struct Case {
        std::string key, url;
        bool sparse;
    };
    const std::vector<Case> cases = {
        {"1/0/_dk_https://a.com https://b.com https://c.com/x?y", "https://c.com/x?y", false},
        {"1/0/_dk_s_https://a.com https://a.com https://a.com/", "https://a.com/", false},
        {"1/0/https://a.com/p", "https://a.com/p", false},
        {"https://a.com/plain", "https://a.com/plain", false},
        {"12/0/https://a.com/upload", "https://a.com/upload", false},
        {"Range_https://a.com/v:0:1", "", true},
        {"1/0/Range_https://a.com/v:0:1", "", true},
        {std::string("https://a.com/\x01\x7f", 16), std::string("https://a.com/\x01\x7f", 16),
         false},
        {"trailing ", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        auto parts = ParseCacheKey(c.key);
        EXPECT_EQ(parts.sparse, c.sparse) << c.key;
        if (!c.sparse) {
            EXPECT_EQ(parts.url, c.url) << c.key;
        }
    }
}

TEST(ChromiumCacheStoredResponse, ReadsEachLayoutAndRefusesNoise) {
    writer::Entry entry = Make("https://a.com/", 5);
    // Bare \n line ends; the reader must still find the status and cut "; charset=utf-8" from the
    // content type.
    entry.head = "HTTP/1.1 404 Not Found\nContent-Type: text/html; charset=utf-8\nX-A: 1\n";
    const std::string plain = writer::StoredResponse(entry);
    auto stored = ParseStoredResponse(plain);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->head.status, 404);
    EXPECT_EQ(stored->head.contentType(), "text/html");
    EXPECT_EQ(stored->head.header("X-A"), "1");
    EXPECT_EQ(stored->requestTime, formats::http::TicksFromWindowsMicroseconds(entry.created));

    // Newer writers put extra flags after the flags and an original response time after the
    // response time: the header block moves by 4, 8 or 12 bytes.
    for (std::size_t extra : {4u, 8u, 12u}) {
        std::string moved = plain;
        // Zero bytes inserted at offset 24 stand for the extra fields described above; status and
        // headers must still be found after each shift.
        moved.insert(24, std::string(extra, '\0'));
        auto again = ParseStoredResponse(moved);
        ASSERT_TRUE(again) << extra;
        EXPECT_EQ(again->head.status, 404);
        EXPECT_EQ(again->head.header("X-A"), "1");
    }
    // An empty string, 100 bytes of 0xff and the first 20 bytes of a valid response must all be
    // refused.
    EXPECT_FALSE(ParseStoredResponse(""));
    EXPECT_FALSE(ParseStoredResponse(std::string(100, '\xff')));
    EXPECT_FALSE(ParseStoredResponse(plain.substr(0, 20)));
    // A length that lies sends the reader to look for the status line itself.
    std::string lying = plain;
    // The byte at offset 24 is overwritten with 0x7f so the stated length no longer fits the bytes
    // that follow.
    lying[24] = '\x7f';
    auto found = ParseStoredResponse(lying);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->head.status, 404);
}

class BlockfileRoundTrip : public testing::TestWithParam<std::uint32_t> {};

// A sparse entry is written but dropped from the expected list, since the reader skips it and
// counts it in skippedSparse.
TEST_P(BlockfileRoundTrip, GivesBackEveryEntry) {
    auto entries = Sample();
    writer::Entry sparse = Make("1/0/Range_https://example.com/video:0:1", 100, 20);
    entries.push_back(sparse);
    writer::BlockfileOptions options;
    options.version = GetParam();
    options.tableLength = 64;
    formats::MemoryStoreFiles store;
    const auto files = writer::WriteBlockfile(entries, options);
    // The written files must include f_000001, so this read covers that file too.
    ASSERT_TRUE(files.contains("f_000001"));
    Read read = ReadFiles(files, store);
    ASSERT_TRUE(read.opened);
    entries.pop_back();
    ExpectSame(entries, read.entries, store, true);
    EXPECT_EQ(read.stats.entries, entries.size());
    EXPECT_EQ(read.stats.skippedSparse, 1u);
    EXPECT_EQ(read.stats.damaged, 0u);
    EXPECT_EQ(read.stats.missingData, 1u); // the entry written without a head

    // Bucket order, then chain order: the three colliding entries come one after another.
    std::vector<std::string> order;
    for (const auto& entry : read.entries)
        order.push_back(entry.key);
    auto first = std::find(order.begin(), order.end(), "https://collide.example/0");
    // Checks that three keys follow the first collide entry before dereferencing them.
    ASSERT_LE(first + 3, order.end());
    EXPECT_EQ(*(first + 1), "https://collide.example/1");
    EXPECT_EQ(*(first + 2), "https://collide.example/2");
}

// Each of these three index versions runs the whole round trip.
INSTANTIATE_TEST_SUITE_P(IndexVersions, BlockfileRoundTrip,
                         testing::Values(0x20000u, 0x20001u, 0x30000u));

struct SimpleCase {
    std::uint32_t recordBytes, indexVersion;
    bool keySha256;
};
class SimpleRoundTrip : public testing::TestWithParam<SimpleCase> {};

TEST_P(SimpleRoundTrip, GivesBackEveryEntryInIndexOrderThenByName) {
    auto entries = Sample();
    writer::SimpleOptions options;
    options.recordBytes = GetParam().recordBytes;
    options.indexVersion = GetParam().indexVersion;
    options.keySha256 = GetParam().keySha256;
    // Entries 1 and 4 (medium.png and empty) get files but no index record, and one record with a
    // made-up hash gets no file, which makes indexWithoutFile 1.
    options.notIndexed = {1, 4};
    options.indexOnly = {0x0123456789abcdefULL};
    formats::MemoryStoreFiles store;
    Read read = ReadFiles(writer::WriteSimple(entries, options), store);
    ASSERT_TRUE(read.opened);
    // The files the index lacks have no last-used time.
    std::vector<writer::Entry> expected = entries;
    // The unindexed entries have no record to take a last-used time from, so the reader is
    // expected to report 0.
    expected[1].lastUsed = expected[4].lastUsed = 0;
    ExpectSame(expected, read.entries, store, false);
    EXPECT_EQ(read.stats.indexWithoutFile, 1u);
    EXPECT_EQ(read.stats.damaged, 0u);
    EXPECT_EQ(read.stats.crcMismatches, 0u);

    std::vector<std::string> order;
    for (const auto& entry : read.entries)
        order.push_back(entry.key);
    // Entries found only as files come last, ordered by their file names; indexed entries come
    // first, led by entries[0].
    std::vector<std::string> tail = {entries[1].key, entries[4].key};
    std::sort(tail.begin(), tail.end(), [](const std::string& a, const std::string& b) {
        return writer::SimpleFileName(a) < writer::SimpleFileName(b);
    });
    EXPECT_EQ(std::vector<std::string>(order.end() - 2, order.end()), tail);
    EXPECT_EQ(order.front(), entries[0].key);
}

// Covers record sizes of 20 and 24 bytes, index versions 6 to 9 and keys with and without SHA-256
// file naming.
INSTANTIATE_TEST_SUITE_P(Layouts, SimpleRoundTrip,
                         testing::Values(SimpleCase{20, 6, false}, SimpleCase{24, 6, false},
                                         SimpleCase{24, 8, true}, SimpleCase{20, 9, true},
                                         SimpleCase{24, 7, false}));

// The writer's folder form holds the same cache as its files in memory, index-dir and all.
TEST(ChromiumCacheWriterFolder, WritesACacheTheReaderReadsFromDisk) {
    zz_test::TempFolder folder("zz-chromium-cache");
    const auto entries = Sample();
    // Default writer options, then a disk load that goes through the same path real caches take.
    ASSERT_TRUE(writer::WriteToFolder(writer::WriteSimple(entries), folder.path() / "Cache_Data"));
    auto store = zz_test::LoadDiskStore(folder.path() / "Cache_Data");
    ASSERT_TRUE(store);
    auto reader = ChromiumCacheReader::Open(*store);
    ASSERT_NE(reader, nullptr);
    ExpectSame(entries, ReadAll(*reader), *store, false);
}

// apply is called twice per case, once on the options and once on the written files; the counts
// are what the reader must report.
struct Damage {
    const char* name;
    std::function<void(writer::Files&, writer::BlockfileOptions&, writer::SimpleOptions&)> apply;
    bool blockfile;
    std::uint64_t entries, damaged, missingData;
};

TEST(ChromiumCacheDamage, EachKindIsSkippedAndCounted) {
    const auto entries = Sample(); // 13 entries
    const std::uint64_t n = entries.size();
    // The entry file for small.png, which the simple-cache cases damage.
    const std::string smallName = writer::SimpleFileName(entries[0].key);
    const std::size_t bodyAt = 24 + entries[0].key.size(); // in a 24-byte-header file
    // The sample has one entry without a head: every case counts it as missing data.
    const std::vector<Damage> cases = {
        // One per chain (the sample's keys fill 9 buckets of 64): the records behind an
        // unreadable one cannot be reached.
        {"blockfile: data_1 (the records) missing",
         [](auto& f, auto&, auto&) { f.erase("data_1"); }, true, 0, 9, 0},
        // data_3 holds large.png's body (12000 bytes); no key is there.
        {"blockfile: data_3 missing", [](auto& f, auto&, auto&) { f.erase("data_3"); }, true, n, 0,
         2},
        {"blockfile: f_000001 missing", [](auto& f, auto&, auto&) { f.erase("f_000001"); }, true, n,
         0, 2},
        // data_2 holds medium.png's body and the key of "longer" (2 KiB): that record is lost.
        {"blockfile: data_2 cut to its header",
         [](auto& f, auto&, auto&) { writer::CutFile(f, "data_2", 8192); }, true, n - 1, 1, 2},
        {"blockfile: data_0 (rankings) missing", [](auto& f, auto&, auto&) { f.erase("data_0"); },
         true, n, 0, 1},
        {"blockfile: every chain loops", [](auto&, auto& o, auto&) { o.loopChains = true; }, true,
         n, 0, 1},
        {"blockfile: a key length that lies", [](auto&, auto& o, auto&) { o.lyingKeyEntry = 0; },
         true, n - 1, 1, 1},
        {"blockfile: a negative key length",
         [](auto&, auto& o, auto&) {
             o.lyingKeyEntry = 2;
             o.keyLengthLie = -5;
         },
         true, n - 1, 1, 1},
        {"blockfile: index without its table",
         [](auto& f, auto&, auto&) { writer::CutFile(f, "index", 368 + 2); }, true, 0, 0, 0},
        {"simple: an entry file cut after its key",
         [&](auto& f, auto&, auto&) { writer::CutFile(f, smallName, bodyAt + 10); }, false, n, 0,
         2},
        {"simple: an entry file cut inside its key",
         [&](auto& f, auto&, auto&) { writer::CutFile(f, smallName, 30); }, false, n - 1, 1, 1},
        {"simple: a body byte changed",
         [&](auto& f, auto&, auto&) {
             // On the first call files is still empty; without this check operator[] would insert
             // an empty file and at() would throw.
             if (f.contains(smallName))
                 f[smallName].at(bodyAt + 5) ^= 1;
         },
         false, n, 0, 2},
        {"simple: a key length that lies", [](auto&, auto&, auto& o) { o.lyingKeyEntry = 3; },
         false, n - 1, 1, 1},
        {"simple: the index missing",
         [](auto& f, auto&, auto&) { f.erase("index-dir/the-real-index"); }, false, n, 0, 1},
        {"simple: the index is noise",
         [](auto& f, auto&, auto&) { f["index-dir/the-real-index"] = std::string(999, '\x5a'); },
         false, n, 0, 1},
        {"simple: an entry file that is no entry",
         [&](auto& f, auto&, auto&) { f[smallName] = "not a cache entry"; }, false, n - 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writer::BlockfileOptions blockOptions;
        blockOptions.tableLength = 64;
        writer::SimpleOptions simpleOptions;
        writer::Files files;
        // The first call runs on empty files so option changes take effect before writing; the
        // second damages the written files, and option lambdas just repeat their assignments.
        c.apply(files, blockOptions, simpleOptions); // options first
        files = c.blockfile ? writer::WriteBlockfile(entries, blockOptions)
                            : writer::WriteSimple(entries, simpleOptions);
        c.apply(files, blockOptions, simpleOptions); // then the files
        formats::MemoryStoreFiles store;
        Read read = ReadFiles(files, store);
        ASSERT_TRUE(read.opened);
        EXPECT_EQ(read.stats.entries, c.entries);
        EXPECT_EQ(read.entries.size(), c.entries);
        EXPECT_EQ(read.stats.damaged, c.damaged);
        EXPECT_EQ(read.stats.missingData, c.missingData);
        // No case may hit the reader's limits, so damage is counted per entry, never as a
        // cut-short read.
        EXPECT_FALSE(read.stats.truncated);
    }
}

TEST(ChromiumCacheDamage, NoCacheAtAllOpensNothing) {
    formats::MemoryStoreFiles empty;
    // An empty store, and a store of a zero-filled index plus stray files, must both give no
    // reader.
    EXPECT_EQ(ChromiumCacheReader::Open(empty), nullptr);
    formats::MemoryStoreFiles other;
    other.add("index", std::string(400, '\0'));
    other.add("0123456789abcdef_1", "stream 2 alone");
    other.add("readme.txt", "x");
    EXPECT_EQ(ChromiumCacheReader::Open(other), nullptr);
}

// Bytes changed at random in every file: each read ends, within the bounds, without a crash
// (the sanitizer build checks the reads).
TEST(ChromiumCacheDamage, RandomBytesNeverCrashOrHang) {
    // A fixed seed makes each run damage the same bytes, so a failure can be repeated.
    std::mt19937 random(20250314);
    const auto entries = Sample();
    for (bool blockfile : {true, false}) {
        writer::BlockfileOptions blockOptions;
        blockOptions.tableLength = 16;
        const writer::Files clean = blockfile ? writer::WriteBlockfile(entries, blockOptions)
                                              : writer::WriteSimple(entries);
        for (int round = 0; round < 150; ++round) {
            writer::Files files = clean;
            for (auto& [name, bytes] : files) {
                if (bytes.empty())
                    continue;
                // Most changes go where the structure is: headers, records, ends of files.
                const std::size_t span = std::min<std::size_t>(bytes.size(), 8192 + 4096);
                for (int change = 0; change < 12; ++change) {
                    std::size_t at = random() % span;
                    if (random() % 3 == 0)
                        at = bytes.size() - 1 - random() % std::min<std::size_t>(bytes.size(), 64);
                    bytes[at] = static_cast<char>(random());
                }
            }
            formats::MemoryStoreFiles store;
            Read read = ReadFiles(files, store);
            // The read may stop early or even fail to open; it must end and give at most two more
            // than the 13 entries written.
            EXPECT_LE(read.entries.size(), entries.size() + 2);
        }
    }
}

} // namespace
