#pragma once
// Writes Chromium HTTP disk caches, in the blockfile and in the simple cache format, from a list
// of entries, for the readers' tests and for fuzzing seeds. The reader never depends on this code.
//
// Blockfile (index version 2.0, 2.1 or 3.0): `index` (368-byte header, then the hash table);
// data_0 holds one 36-byte rankings node per entry; data_1 the entry records (1 to 4 blocks of
// 256 bytes: keys up to 927 bytes inline, longer ones out of line) and streams up to 1 KiB;
// data_2 streams up to 4 KiB; data_3 up to 16 KiB; larger streams go to f_000001, f_000002, ...
// Each block file has an 8192-byte header (magic, version, number, block size, counts,
// allocation bitmap) and is grown to a multiple of 1024 blocks, as Chromium does. An entry lands
// in bucket hash & (table length - 1) and is appended to that bucket's chain; its hash is the
// given one or a 32-bit FNV-1a of the key (Chromium's own hash is not needed: readers walk the
// table, they do not look keys up).
//
// Simple cache: `index` (the small stand-in file), `index-dir/the-real-index` and one
// `<16 hex>_0` file per entry: header, key, body, end record, stored response, [32 bytes for the
// key's SHA-256, left zero: no reader checks it], end record. Header and end records are 24 bytes
// (64-bit writers) or 20 (32-bit ones). An entry's name is a 64-bit FNV-1a of its key (Chromium
// uses the first 8 bytes of its SHA-1; again nothing looks keys up).
//
// Stream 0 in both: a pickle (payload size; flags = version 3; request and response time =
// the entry's creation time; the header block, its lines NUL-separated and ending in a double
// NUL; an empty socket address and port 443).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace formats {
class MemoryStoreFiles;
}

namespace chromium_cache_writer {

struct Entry {
    std::string key;
    std::string head; // status line and header lines, separated by CRLF or LF; empty: no stream 0
    std::string body;
    std::int64_t created = 0;          // microseconds since 1601
    std::int64_t lastUsed = 0;         // microseconds since 1601
    std::int32_t useCount = 0;         // blockfile only
    std::optional<std::uint32_t> hash; // blockfile: puts the entry into bucket hash & (length - 1)
};

// The files of a cache folder, by name relative to it.
using Files = std::map<std::string, std::string>;

struct BlockfileOptions {
    std::uint32_t version = 0x30000;     // 0x20000, 0x20001 or 0x30000
    std::uint32_t tableLength = 0x10000; // a power of two
    bool loopChains = false;             // the last record of every chain points back to its first
    std::optional<std::size_t> lyingKeyEntry; // that entry's key length says keyLengthLie
    std::int32_t keyLengthLie = 100000;
};
Files WriteBlockfile(const std::vector<Entry>& entries, const BlockfileOptions& options = {});

struct SimpleOptions {
    std::uint32_t recordBytes = 24;      // size of the header and of each end record: 20 or 24
    std::uint32_t indexVersion = 8;      // 6 to 9 (7 and later add a write reason; 8 and later keep
                                         // sizes in 256-byte units)
    bool keySha256 = false;              // end record flag 2 and the 32 bytes before it
    std::vector<std::size_t> notIndexed; // entries written as files but left out of the index
    std::vector<std::uint64_t> indexOnly;     // index records without a file
    std::optional<std::size_t> lyingKeyEntry; // that entry's key length says keyLengthLie
    std::uint32_t keyLengthLie = 100000;
};
Files WriteSimple(const std::vector<Entry>& entries, const SimpleOptions& options = {});

// The name of the simple-cache file of a key ("0123456789abcdef_0").
std::string SimpleFileName(const std::string& key);
// Stream 0 as both formats store it.
std::string StoredResponse(const Entry& entry);

// Damage: a file cut to `size` bytes (when longer).
void CutFile(Files& files, const std::string& name, std::size_t size);

void AddTo(const Files& files, formats::MemoryStoreFiles& store);
// Writes the files under `folder` (created as needed); false on a write error.
bool WriteToFolder(const Files& files, const std::filesystem::path& folder);

} // namespace chromium_cache_writer
