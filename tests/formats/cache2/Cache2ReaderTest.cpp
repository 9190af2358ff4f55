#include "formats/cache2/Cache2Reader.h"

#include "cache2-writer/Cache2Writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using formats::cache2::Cache2Reader;
using formats::http::CachedResponse;
using formats::http::TicksFromUnixSeconds;

formats::MemoryStoreFiles storeOf(const cache2_writer::FolderWriter& folder) {
    formats::MemoryStoreFiles store;
    for (const auto& [name, bytes] : folder.files())
        store.add(name, bytes);
    return store;
}

std::vector<CachedResponse> readAll(Cache2Reader& reader) {
    std::vector<CachedResponse> all;
    CachedResponse response;
    while (reader.next(response))
        all.push_back(response);
    return all;
}

// A store whose listing names entry files that are gone when they are read.
class VanishingStore final : public formats::StoreFiles {
public:
    VanishingStore(formats::MemoryStoreFiles files, std::set<std::string> gone)
        : files_(std::move(files)), gone_(std::move(gone)) {}

    formats::SharedContents read(std::string_view name, std::uint64_t maxBytes) const override {
        if (name.starts_with("entries/") && gone_.count(std::string(name.substr(8))) != 0)
            return nullptr;
        return files_.read(name, maxBytes);
    }
    std::optional<std::uint64_t> size(std::string_view name) const override {
        return files_.size(name);
    }
    std::vector<std::string> list(std::string_view folder, std::size_t maxNames) const override {
        return files_.list(folder, maxNames);
    }
    std::string describe() const override { return "vanishing"; }

private:
    formats::MemoryStoreFiles files_;
    const std::set<std::string> gone_;
};

cache2_writer::Entry entry(std::string key, std::string body = "body bytes") {
    cache2_writer::Entry e;
    e.key = std::move(key);
    e.body = std::move(body);
    e.responseHead = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 10\r\n";
    e.lastFetched = 1'600'000'100;
    e.lastModified = 1'600'000'000;
    e.fetchCount = 4;
    return e;
}

TEST(Cache2Reader, ReadsWhatTheWriterWroteInFileNameOrder) {
    cache2_writer::FolderWriter folder;
    auto v1 = entry(":http://old.example/v1.png");
    v1.version = 1;
    v1.expiration = 1'700'000'000;
    auto v2 = entry("a,:https://anon.example/v2");
    v2.version = 2;
    v2.flags = 1;
    auto tagged =
        entry("O^partitionKey=%28https%2Cexample.com%29,a,p,~1533107723,:https://x.example/"
              "a,b?c=1");
    tagged.elements = {{"request-method", "GET"}, {"net-response-time-onstart", "12"}};
    auto alt = entry(":https://js.example/app.js", "var a = 1;");
    alt.altData = std::string(1000, '\x7f');
    auto large = entry(":https://big.example/video", std::string(600'000, 'v'));
    auto headless = entry(":https://nohead.example/");
    headless.responseHead.reset();
    const std::vector<cache2_writer::Entry> written = {v1, v2, tagged, alt, large, headless};
    std::vector<std::string> names;
    for (const auto& e : written)
        names.push_back(folder.add(e));
    folder.add(entry("~predictor-origin,:https://x.example/"));
    folder.add(entry("predictor::https://x.example/"));
    folder.writeIndex(10, 1'700'000'000,
                      {{std::string(40, 'A')}, {std::string(40, 'B')}}); // records without files
    folder.addFile("entries/not-an-entry.tmp", "x");
    folder.addFile("doomed/" + std::string(40, 'C'), cache2_writer::EntryFileBytes(v1));
    const auto store = storeOf(folder);

    auto reader = Cache2Reader::Open(store);
    ASSERT_NE(reader, nullptr);
    std::vector<std::pair<std::string, CachedResponse>> byName;
    CachedResponse response;
    while (reader->next(response)) {
        byName.emplace_back(reader->entryInfo().fileName, response);
        const auto& info = reader->entryInfo();
        ASSERT_TRUE(info.indexRecord.has_value()) << info.fileName;
        EXPECT_TRUE(info.metadataHashMatches);
    }
    ASSERT_EQ(byName.size(), written.size());
    for (std::size_t i = 1; i < byName.size(); ++i)
        EXPECT_LT(byName[i - 1].first, byName[i].first) << "entries come in file-name order";

    const auto find = [&](std::size_t which) -> const CachedResponse& {
        for (const auto& [name, r] : byName) {
            if (name == names[which])
                return r;
        }
        ADD_FAILURE() << "missing " << written[which].key;
        return byName.front().second;
    };
    const CachedResponse& first = find(0);
    EXPECT_EQ(first.url, "http://old.example/v1.png");
    EXPECT_EQ(first.key, v1.key);
    EXPECT_EQ(first.lastUsed, TicksFromUnixSeconds(1'600'000'100));
    EXPECT_EQ(first.lastModified, TicksFromUnixSeconds(1'600'000'000));
    EXPECT_EQ(first.expires, TicksFromUnixSeconds(1'700'000'000));
    EXPECT_EQ(first.created, 0u);
    EXPECT_EQ(first.useCount, 4u);
    EXPECT_EQ(first.head.status, 200);
    EXPECT_EQ(first.head.contentType(), "image/png");
    EXPECT_FALSE(first.headMissing);
    EXPECT_EQ(first.bodySize, 10u);
    EXPECT_EQ(first.body.file, "entries/" + names[0]);
    EXPECT_EQ(first.body.offset, 0u);
    EXPECT_EQ(first.body.size, 10u);
    EXPECT_FALSE(first.bodyMissing);
    EXPECT_EQ(formats::http::ReadStoredBody(store, first.body, 1000), "body bytes");

    EXPECT_EQ(find(1).url, "https://anon.example/v2");
    EXPECT_EQ(find(1).expires, 0u) << "no expiration";
    EXPECT_EQ(find(2).url, "https://x.example/a,b?c=1") << "commas after the tags are the URL's";
    EXPECT_EQ(find(3).bodySize, 10u) << "the body ends where the alternative data begins";
    EXPECT_EQ(formats::http::ReadStoredBody(store, find(3).body, 1000), "var a = 1;");
    EXPECT_EQ(find(4).bodySize, 600'000u);
    EXPECT_FALSE(find(4).bodyMissing) << "three chunks, each hash checked";
    EXPECT_TRUE(find(5).headMissing);
    EXPECT_EQ(find(5).head.status, 0);

    const auto& stats = reader->stats();
    EXPECT_EQ(stats.resources, written.size());
    EXPECT_EQ(stats.predictorEntries, 2u);
    EXPECT_EQ(stats.otherNames, 1u);
    EXPECT_EQ(stats.headsMissing, 1u);
    EXPECT_EQ(stats.bodyHashMismatches, 0u);
    EXPECT_EQ(stats.indexVersion, 10u);
    EXPECT_TRUE(stats.indexHashMatches);
    EXPECT_EQ(stats.indexRecords, written.size() + 4);
    EXPECT_EQ(stats.indexRecordsWithoutFile, 2u);
    EXPECT_EQ(stats.entriesWithoutIndexRecord, 0u);
}

TEST(Cache2Reader, ParsesTheTagsOfKeys) {
    cache2_writer::FolderWriter folder;
    folder.add(entry("O^partitionKey=%28https%2Cex,,ample.com%29,a,p,~42,:https://x.example/"));
    const auto store = storeOf(folder);
    auto reader = Cache2Reader::Open(store);
    ASSERT_NE(reader, nullptr);
    CachedResponse response;
    ASSERT_TRUE(reader->next(response));
    const auto& key = reader->entryInfo().key;
    EXPECT_EQ(key.url, "https://x.example/");
    EXPECT_EQ(key.originAttributes, "^partitionKey=%28https%2Cex,ample.com%29");
    EXPECT_EQ(key.idEnhance, "42");
    EXPECT_TRUE(key.anonymous);
    EXPECT_TRUE(key.isPrivate);
    EXPECT_FALSE(reader->next(response));
}

TEST(Cache2Reader, CountsAndSurvivesBrokenFiles) {
    struct Case {
        const char* what;
        cache2_writer::Entry entry;
        bool handedOut;
        bool bodyMissing;
        bool headMissing;
    };
    std::vector<Case> cases;
    const auto damaged = [&](const char* what, auto change, bool out, bool body, bool head) {
        auto e = entry(":https://broken.example/" + std::string(what), std::string(300'000, 'b'));
        e.elements = {{"request-method", "GET"}};
        change(e);
        cases.push_back({what, e, out, body, head});
    };
    damaged(
        "offset past the file", [](auto& e) { e.damage.offsetPastFile = true; }, false, false,
        false);
    damaged(
        "key length too long", [](auto& e) { e.damage.keyLength = 5000; }, false, false, false);
    damaged(
        "key length too short", [](auto& e) { e.damage.keyLength = 3; }, false, false, false);
    damaged(
        "key length huge", [](auto& e) { e.damage.keyLength = 0xFFFFFFF0; }, false, false, false);
    damaged(
        "elements without terminator", [](auto& e) { e.damage.unterminatedElements = true; }, true,
        false, false);
    damaged(
        "wrong chunk hashes", [](auto& e) { e.damage.wrongChunkHashes = true; }, true, true, false);
    damaged(
        "wrong metadata hash", [](auto& e) { e.damage.wrongMetadataHash = true; }, true, false,
        false);
    damaged(
        "alt data past the data",
        [](auto& e) { e.elements.emplace_back("alt-data", "1;999999999,javascript/binary"); }, true,
        true, false);
    damaged(
        "key without tags end", [](auto& e) { e.key = "a,p,https://no-colon.example/"; }, false,
        false, false);
    damaged(
        "key with an empty address", [](auto& e) { e.key = "a,:"; }, false, false, false);

    for (const Case& c : cases) {
        cache2_writer::FolderWriter folder;
        folder.add(c.entry);
        const auto store = storeOf(folder);
        auto reader = Cache2Reader::Open(store);
        ASSERT_NE(reader, nullptr) << c.what;
        auto all = readAll(*reader);
        ASSERT_EQ(all.size(), c.handedOut ? 1u : 0u) << c.what;
        const auto& stats = reader->stats();
        EXPECT_EQ(stats.resources + stats.badMetadata + stats.badKeys, 1u) << c.what;
        if (c.handedOut) {
            EXPECT_EQ(all[0].bodyMissing, c.bodyMissing) << c.what;
            EXPECT_EQ(all[0].headMissing, c.headMissing) << c.what;
            EXPECT_EQ(all[0].url, c.entry.key.substr(1)) << c.what;
        }
    }

    // The elements before an unterminated last one are kept: the head is still there.
    {
        auto e = entry(":https://x.example/");
        e.elements = {{"request-method", "GET"}};
        e.damage.unterminatedElements = true;
        cache2_writer::FolderWriter folder;
        folder.add(e);
        const auto store = storeOf(folder);
        auto reader = Cache2Reader::Open(store);
        auto all = readAll(*reader);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].head.status, 200);
        EXPECT_EQ(reader->stats().damagedElements, 1u);
    }
}

TEST(Cache2Reader, EveryCutAndFlippedByteIsSurvived) {
    auto e = entry("a,~12,:https://x.example/file", std::string(5000, 'z'));
    e.altData = "alt";
    const std::string bytes = cache2_writer::EntryFileBytes(e);
    const std::string name = cache2_writer::EntryFileName(e.key);
    std::size_t handedOut = 0;
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        formats::MemoryStoreFiles store;
        store.add("entries/" + name, bytes.substr(0, length));
        auto reader = Cache2Reader::Open(store);
        ASSERT_NE(reader, nullptr);
        handedOut += readAll(*reader).size();
    }
    EXPECT_EQ(handedOut, 1u) << "only the whole file is an entry";
    for (std::size_t at = bytes.size() - 400; at < bytes.size(); ++at) {
        for (unsigned char flip : {0x01, 0x80, 0xFF}) {
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(damaged[at] ^ flip);
            formats::MemoryStoreFiles store;
            store.add("entries/" + name, damaged);
            auto reader = Cache2Reader::Open(store);
            for (const auto& r : readAll(*reader))
                EXPECT_LE(r.body.size, damaged.size());
        }
    }
}

TEST(Cache2Reader, IndexesAreOptionalAndMayBeDamaged) {
    cache2_writer::FolderWriter folder;
    const std::string name = folder.add(entry(":https://x.example/"));
    const auto withoutIndex = storeOf(folder);
    auto reader = Cache2Reader::Open(withoutIndex);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(readAll(*reader).size(), 1u);
    EXPECT_FALSE(reader->stats().indexRead);
    EXPECT_EQ(reader->stats().entriesWithoutIndexRecord, 1u);

    for (std::uint32_t version : {9u, 10u, 13u}) {
        folder.writeIndex(version);
        const auto store = storeOf(folder);
        reader = Cache2Reader::Open(store);
        EXPECT_EQ(readAll(*reader).size(), 1u);
        EXPECT_EQ(reader->stats().indexVersion, version);
        EXPECT_TRUE(reader->stats().indexHashMatches) << version;
        EXPECT_EQ(reader->stats().entriesWithoutIndexRecord, 0u) << version;
    }

    folder.writeIndex(10);
    std::string index = folder.files().at("index");
    struct Case {
        const char* what;
        std::string bytes;
        bool read;
    } cases[] = {
        {"unknown version", std::string("\0\0\0\x07", 4) + index.substr(4), false},
        {"too short", index.substr(0, 10), false},
        {"cut in a record", index.substr(0, index.size() - 10), true},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        formats::MemoryStoreFiles store = storeOf(folder);
        store.add("index", c.bytes);
        reader = Cache2Reader::Open(store);
        EXPECT_EQ(readAll(*reader).size(), 1u) << c.what;
        EXPECT_EQ(reader->stats().indexRead, c.read) << c.what;
    }
}

TEST(Cache2Reader, FilesGoneAfterTheListingAreCountedAndTheRestDelivered) {
    cache2_writer::FolderWriter folder;
    std::set<std::string> gone;
    for (int i = 0; i < 120; ++i) {
        auto e = entry(":https://site" + std::to_string(i % 9) + ".example/" + std::to_string(i),
                       std::string(static_cast<std::size_t>(i) * 37, 'x'));
        if (i % 7 == 0)
            e.key = "~predictor-origin,:https://p.example/" + std::to_string(i);
        if (i % 11 == 0)
            e.damage.keyLength = 0xFFFFFFF0;
        const std::string name = folder.add(e);
        if (i % 13 == 0)
            gone.insert(name); // listed, then gone before it is read
    }
    folder.writeIndex(13);
    folder.addFile("entries/" + std::string(40, 'Z'), "not an entry name");

    VanishingStore store(storeOf(folder), gone);
    auto reader = Cache2Reader::Open(store);
    const auto delivered = readAll(*reader);
    const auto& s = reader->stats();
    EXPECT_EQ(s.unreadable, gone.size());
    EXPECT_EQ(delivered.size(), s.resources);
    EXPECT_GT(delivered.size(), 80u);
}

TEST(Cache2Reader, NamesOfEitherLetterCaseComeInByteOrderAndFindTheirRecords) {
    // "B0..." comes before "a0..." in byte order, though its hash is the larger.
    const auto name = [](const char* start) { return start + std::string(38, '0'); };
    std::vector<cache2_writer::IndexRecord> records;
    for (const char* start : {"A0", "B0", "C0", "10", "F0", "E0"})
        records.push_back({name(start)});
    const std::string index = cache2_writer::IndexFileBytes(10, 1'700'000'000, records);
    const std::string bytes = cache2_writer::EntryFileBytes(entry(":https://x.example/"));

    struct Case {
        const char* what;
        std::vector<const char*> starts;
        std::size_t recordsWithoutFile;
    } cases[] = {
        {"one case", {"a0", "b0", "10", "f0"}, 2},
        {"mixed", {"a0", "B0", "10", "F0"}, 2},
        {"one entry in both cases", {"C0", "c0", "a0", "B0"}, 3},
    };
    for (const Case& c : cases) {
        formats::MemoryStoreFiles store;
        store.add("index", index);
        std::vector<std::string> expected;
        for (const char* start : c.starts) {
            store.add("entries/" + name(start), bytes);
            expected.push_back(name(start));
        }
        std::sort(expected.begin(), expected.end());
        auto reader = Cache2Reader::Open(store);
        ASSERT_NE(reader, nullptr) << c.what;
        std::vector<std::string> delivered;
        CachedResponse response;
        while (reader->next(response)) {
            delivered.push_back(reader->entryInfo().fileName);
            EXPECT_TRUE(reader->entryInfo().indexRecord.has_value()) << c.what;
        }
        EXPECT_EQ(delivered, expected) << c.what;
        EXPECT_EQ(reader->stats().entriesWithoutIndexRecord, 0u) << c.what;
        EXPECT_EQ(reader->stats().indexRecordsWithoutFile, c.recordsWithoutFile) << c.what;
    }
}

TEST(Cache2Reader, NeedsAnEntriesFolder) {
    formats::MemoryStoreFiles store;
    EXPECT_EQ(Cache2Reader::Open(store), nullptr);
    store.add("index", "whatever");
    store.add("doomed/" + std::string(40, 'A'), "x");
    EXPECT_EQ(Cache2Reader::Open(store), nullptr);
}

} // namespace
