#pragma once
// Chromium's HTTP disk cache, in either of its two formats, read as a list of cached responses.
// The store is the cache folder itself (`Cache/Cache_Data/`, before 2021 `Cache/`). Nothing is
// ever written to it.
//
// Which format: a blockfile cache when `index` starts with magic 0xC103CAC3 and a version of
// 2.0, 2.1 or 3.0; otherwise a simple cache when `index-dir/the-real-index` or any `<16 hex>_0`
// file is there; otherwise no Chromium cache (Open() returns null).
//
// Order of the entries:
//   blockfile: the hash table's buckets in order, each bucket's chain from its head. An address
//              met before (a chain that loops, two buckets sharing a chain) ends that chain.
//   simple:    the records of the-real-index in order (a hash listed twice is read once), then
//              the `_0` files the index does not name, by name. Index records without a file
//              are passed over and counted in indexWithoutFile.
//
// A blockfile entry record (EntryStore, 256 bytes per block, 1 to 4 blocks) becomes a response:
//
// | field (offset)              | goes to (`formats::http::CachedResponse`)                     |
// |-----------------------------|---------------------------------------------------------------|
// | key_len (32), key (96)      | `key`: inline when long_key is 0 (it must fit the record's    |
// | long_key (36)               | blocks), else key_len bytes at the long_key address           |
// | the key's last space-       | `url` (see ParseCacheKey)                                     |
// | separated part              |                                                               |
// | creation_time (24)          | `created` (microseconds since 1601)                           |
// | rankings_node (8) ->        | `lastUsed`: the node's last_used; `lastModified`: its         |
// |   RankingsNode in data_0    | last_modified (when the entry was last written). Without a    |
// |                             | readable node: `lastUsed` = `created`, `lastModified` = 0     |
// | reuse_count (12)            | `useCount`                                                    |
// | data_size[0], data_addr[0]  | `head`: the stored response (see ParseStoredResponse);        |
// |   (40, 56)                  | `headMissing` when it is absent, its file missing or short,   |
// |                             | or it does not parse                                          |
// | data_size[1], data_addr[1]  | `bodySize`; `body`: `data_N` at 8192 + block * block size,    |
// |   (44, 60)                  | or `f_xxxxxx` at 0; `bodyMissing` when that file is missing,  |
// |                             | shorter than the range, or the address is not one of a body   |
// | hash, next, state, flags,   | not shown (next: the bucket chain)                            |
// | refetch_count, self_hash    |                                                               |
//
// A simple-cache entry file `<hash>_0` becomes a response:
//
// | part of the file                       | goes to                                          |
// |----------------------------------------|--------------------------------------------------|
// | header (magic 0xfcfb6d1ba7725c30,      | header 20 bytes (32-bit writers) or 24 (64-bit): |
// |   version, key_length, key_hash)       | the same as the end records' size                |
// | key (key_length bytes after the header) | `key`, `url`                                   |
// | stream 1, up to the first end record   | `bodySize`, `body` (this file); `bodyMissing`    |
// |                                        | when its end record is not found or its CRC-32   |
// |                                        | (where flagged) does not match                   |
// | stream 0, before the last end record   | `head`; `headMissing` as for the blockfile       |
// |   (and the key's SHA-256, when flagged) |                                                 |
// | the-real-index's last-used time        | `lastUsed` (0 for a file the index lacks)        |
// | (none)                                 | `created`, `lastModified`, `useCount` stay 0     |
// End records: magic 0xf4fa6f45970d41d8, flags (1: CRC-32 present, 2: key SHA-256 present),
// CRC-32, stream size (used on stream 0's), 20 or 24 bytes.
//
// Skipped, and counted in stats(): keys starting with `Range_` (sparse data of another entry:
// skippedSparse); records that cannot be read or whose key cannot (an address out of range, a
// block file missing or not a block file, a key length that lies or exceeds 64 KiB: damaged).
// Responses whose head or body is missing are delivered and counted in missingData.
//
// Bounds: at most 4 million responses and 8 million chain steps; keys of at most 64 KiB; heads
// read from at most 4 MiB of stream 0; at most 2 million names listed; an entry file of a simple
// cache or a block file is read only when at most 1 GiB (a larger one reads as missing). The
// reader keeps the block files and the index it reads (the store's own contents, shared), a set
// of the addresses met, and one entry file at a time.

#include "formats/StoreFiles.h"
#include "formats/http/CachedResponse.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace formats::chromiumcache {

struct ChromiumCacheStats {
    std::uint64_t entries = 0;          // responses delivered
    std::uint64_t skippedSparse = 0;    // Range_ keys
    std::uint64_t damaged = 0;          // records or keys that could not be read
    std::uint64_t missingData = 0;      // delivered responses whose head or body is missing
    std::uint64_t crcMismatches = 0;    // simple cache: streams whose CRC-32 did not match
    std::uint64_t indexWithoutFile = 0; // simple cache: index records without an entry file
    bool truncated = false;             // a bound on entries or chain steps was reached
};

// A cache key split into its parts.
struct CacheKey {
    std::string_view url; // the last space-separated part
    bool sparse = false;  // starts with Range_ (after any "<n>/<n>/" prefix)
};
CacheKey ParseCacheKey(std::string_view key);

// The stored response (stream 0): a pickle holding flags, request and response times, and the
// NUL-separated header block. nullopt when no header block with a status line is found.
struct StoredResponse {
    formats::http::ResponseHead head;
    std::uint64_t requestTime = 0;  // ticks since 1601
    std::uint64_t responseTime = 0; // ticks since 1601
};
std::optional<StoredResponse> ParseStoredResponse(std::string_view stream0);
// The same into `stored`, reusing the room of its head; false as nullopt above.
bool ParseStoredResponse(std::string_view stream0, StoredResponse& stored);

constexpr std::uint64_t kMaxEntries = 4'000'000;
constexpr std::uint64_t kMaxChainSteps = 8'000'000;
constexpr std::size_t kMaxKeyBytes = 64 * 1024;
constexpr std::size_t kMaxHeadStreamBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxListedNames = 2'000'000;
constexpr std::uint64_t kMaxFileBytes = 1ULL << 30;

class ChromiumCacheReader {
public:
    enum class Format { Blockfile, Simple };

    // Null when the store holds neither format. The store must outlive the reader.
    static std::unique_ptr<ChromiumCacheReader> Open(const formats::StoreFiles& store);
    virtual ~ChromiumCacheReader() = default;

    // The next response; false when there are no more.
    virtual bool next(formats::http::CachedResponse& out) = 0;
    const ChromiumCacheStats& stats() const { return stats_; }
    virtual Format format() const = 0;

protected:
    ChromiumCacheReader() = default;
    ChromiumCacheStats stats_;
};

} // namespace formats::chromiumcache
