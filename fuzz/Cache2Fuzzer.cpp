// Feeds arbitrary bytes to the Firefox cache2 reader as the files of a cache2 folder, reads every
// response it offers with its stored body, and decodes each body by every coding the decoders
// know, within a bound. The first byte chooses how the bytes become files:
//   0: the rest is a list of files, each a name selector byte, a 32-bit length and the bytes;
//   1: a cache2 folder from the writer (entries of every metadata version, alt-data, an index),
//      changed in place by the rest, in groups of 5 bytes: file selector, a 24-bit offset (taken
//      modulo the file's size), the new byte.
// A read outside the bytes, undefined behaviour, a walk that does not end or memory beyond the
// limit stops the run.

#include "cache2-writer/Cache2Writer.h"
#include "formats/StoreFiles.h"
#include "formats/cache2/Cache2Reader.h"
#include "formats/http/BodyDecoding.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>

namespace {

namespace writer = cache2_writer;

constexpr std::array<const char*, 6> kNames = {
    "index",
    "entries/0000000000000000000000000000000000000001",
    "entries/0000000000000000000000000000000000000002",
    "entries/FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
    "doomed/0000000000000000000000000000000000000003",
    "entries/not-an-entry"};

std::map<std::string, std::string> WrittenFolder() {
    writer::FolderWriter folder;
    const char* keys[] = {":https://a.example/", "a,:https://a.example/x.png",
                          "O^partitionKey=%28https%2Cb.example%29,a,:https://c.example/s.js",
                          "~predictor-origin,:https://a.example/"};
    for (std::uint32_t version = 1; version <= 3; ++version) {
        for (const char* key : keys) {
            writer::Entry entry;
            entry.key = key + std::string(version == 2 ? "?v" : "");
            entry.version = version;
            entry.body = std::string(100 * version, static_cast<char>('a' + version));
            entry.responseHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                 "Content-Encoding: gzip\r\n";
            if (version == 3)
                entry.altData = "compiled";
            folder.add(entry);
        }
    }
    folder.writeIndex();
    return folder.files();
}

void Walk(const formats::StoreFiles& store, bool verifyBodies) {
    formats::cache2::Cache2Options options;
    options.verifyBodies = verifyBodies;
    auto reader = formats::cache2::Cache2Reader::Open(store, options);
    if (!reader)
        return;
    formats::http::CachedResponse entry;
    std::size_t count = 0;
    while (reader->next(entry)) {
        if (++count > formats::cache2::kMaxEntryFiles)
            std::abort();
        const auto body = formats::http::ReadStoredBody(store, entry.body, 1 << 20);
        if (!body)
            continue;
        // Every decoder on every body: the bodies are the decoders' hostile input too.
        for (const char* coding : {"gzip", "deflate", "br", "zstd", "gzip, br"}) {
            auto decoded = formats::http::DecodeBody(*body, coding, 1 << 20);
            if (decoded && decoded->size() > (1 << 20))
                std::abort();
        }
        (void)formats::http::DetectEncoding(*body);
        (void)formats::http::SniffType(*body);
    }
    if (reader->stats().resources != count)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    formats::MemoryStoreFiles store;
    std::size_t at = 1;
    if (data[0] % 2 == 0) {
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
        static const std::map<std::string, std::string> written = WrittenFolder();
        std::map<std::string, std::string> files = written;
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
        for (auto& [name, bytes] : files)
            store.add(name, std::move(bytes));
    }
    Walk(store, (data[0] & 2) != 0);
    return 0;
}
