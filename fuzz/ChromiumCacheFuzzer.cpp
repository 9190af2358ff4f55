// Feeds arbitrary bytes to the Chromium HTTP cache reader as the files of a cache folder, and
// reads every response it offers with its stored body. The first byte chooses how the bytes
// become files:
//   0: the rest is a list of files, each a name selector byte, a 32-bit length and the bytes;
//   1, 2: a blockfile (1) or simple (2) cache from the writer, changed in place by the rest, in
//         groups of 5 bytes: file selector, a 24-bit offset (taken modulo the file's size), the
//         new byte. So the fuzzer starts inside a valid cache instead of having to find one.
// A read outside the bytes, undefined behaviour, a walk that does not end or memory beyond the
// limit stops the run.

#include "chromium-cache-writer/ChromiumCacheWriter.h"
#include "formats/StoreFiles.h"
#include "formats/chromiumcache/ChromiumCacheReader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace writer = chromium_cache_writer;

constexpr std::array<const char*, 12> kNames = {"index",
                                                "data_0",
                                                "data_1",
                                                "data_2",
                                                "data_3",
                                                "f_000001",
                                                "f_000002",
                                                "index-dir/the-real-index",
                                                "0000000000000001_0",
                                                "0000000000000002_0",
                                                "ffffffffffffffff_0",
                                                "data_4"};

std::vector<writer::Entry> Entries() {
    std::vector<writer::Entry> entries;
    const char* heads[] = {"HTTP/1.1 200 OK\nContent-Type: text/html\n",
                           "HTTP/1.1 404 Not Found\nContent-Encoding: br\n", ""};
    const std::size_t bodies[] = {0, 100, 2000, 6000, 20000};
    for (int i = 0; i < 9; ++i) {
        writer::Entry entry;
        entry.key = "1/0/_dk_https://a.example https://a.example https://a.example/" +
                    std::to_string(i) + std::string(i == 7 ? 1200 : 0, 'k');
        entry.head = heads[i % 3];
        entry.body.assign(bodies[i % 5], static_cast<char>('a' + i));
        entry.created = 13'348'540'800'000'000 + i;
        entry.lastUsed = entry.created + 1;
        if (i >= 6)
            entry.hash = 5; // one chain of three
        entries.push_back(entry);
    }
    entries[8].key = "1/0/Range_https://a.example/video:0:1";
    return entries;
}

void Walk(const formats::StoreFiles& store) {
    auto reader = formats::chromiumcache::ChromiumCacheReader::Open(store);
    if (!reader)
        return;
    formats::http::CachedResponse entry;
    std::uint64_t count = 0;
    while (reader->next(entry)) {
        if (++count > formats::chromiumcache::kMaxEntries)
            std::abort();
        (void)formats::http::ReadStoredBody(store, entry.body, 1 << 20);
        (void)entry.head.contentType();
    }
    const auto& stats = reader->stats();
    if (stats.entries != count || stats.missingData > count)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    formats::MemoryStoreFiles store;
    const std::uint8_t mode = data[0] % 3;
    std::size_t at = 1;
    if (mode == 0) {
        while (at + 5 <= size) {
            const char* name = kNames[data[at] % kNames.size()];
            std::size_t length = static_cast<std::size_t>(data[at + 1]) | data[at + 2] << 8 |
                                 data[at + 3] << 16 | static_cast<std::size_t>(data[at + 4]) << 24;
            at += 5;
            length = std::min(length, size - at);
            store.add(name, std::string(reinterpret_cast<const char*>(data + at), length));
            at += length;
        }
    } else {
        static const writer::Files blockfile = [] {
            writer::BlockfileOptions options;
            options.tableLength = 16;
            return writer::WriteBlockfile(Entries(), options);
        }();
        static const writer::Files simple = [] {
            writer::SimpleOptions options;
            options.notIndexed = {2};
            return writer::WriteSimple(Entries(), options);
        }();
        writer::Files files = mode == 1 ? blockfile : simple;
        for (; at + 5 <= size; at += 5) {
            auto file = files.begin();
            std::advance(file, data[at] % files.size());
            if (file->second.empty())
                continue;
            const std::size_t offset =
                (static_cast<std::size_t>(data[at + 1]) | data[at + 2] << 8 | data[at + 3] << 16) %
                file->second.size();
            file->second[offset] = static_cast<char>(data[at + 4]);
        }
        writer::AddTo(files, store);
    }
    Walk(store);
    return 0;
}
