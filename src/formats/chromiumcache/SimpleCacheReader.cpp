// The simple cache: index-dir/the-real-index (a pickle: payload size, CRC-32, then magic, version,
// entry count, cache size, from version 7 a write reason, then 24-byte records of hash, last-used
// time and size) and one file `<hash as 16 hex digits>_0` per entry holding the key, stream 1 and
// stream 0. Files `_1` (stream 2) and `_s` (sparse data) are not read.

#include "formats/chromiumcache/ChromiumCacheReader.h"
#include "formats/chromiumcache/Internal.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>
#include <vector>

namespace formats::chromiumcache {

namespace {

// Where the index sits inside the store; OpenSimple also checks this name to accept a store that
// has an index but no entry files.
constexpr char kRealIndex[] = "index-dir/the-real-index";
// One index record: the hash at +0, the last-used time at +8 and a size at +16, which is not read.
constexpr std::uint64_t kIndexRecordBytes = 24;
// The key's SHA-256, stored between stream 0 and its end record when flag 2 is set in that record.
constexpr std::uint64_t kKeySha256Bytes = 32;
// Flag bits of an end record's flags word, read at record offset +8.
constexpr std::uint32_t kFlagCrc32 = 1;
constexpr std::uint32_t kFlagKeySha256 = 2;

// Accepts only names of exactly 16 lowercase hex digits plus "_0", the form NameOfHash writes; for
// example "00000000000000ff_0" gives 255 and "00000000000000FF_0" gives nothing.
std::optional<std::uint64_t> HashOfName(std::string_view name) {
    if (name.size() != 18 || !name.ends_with("_0"))
        return std::nullopt;
    std::uint64_t hash = 0;
    for (char c : name.substr(0, 16)) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        // Sixteen digits of 4 bits fill exactly 64 bits, so nothing is shifted out.
        hash = (hash << 4) | static_cast<std::uint64_t>(digit);
    }
    return hash;
}

std::string NameOfHash(std::uint64_t hash) {
    // Sixteen digits, "_0" and the terminating NUL need 19 of these 24 bytes.
    char name[24];
    std::snprintf(name, sizeof name, "%016llx_0", static_cast<unsigned long long>(hash));
    return name;
}

struct IndexRecord {
    std::uint64_t hash = 0;
    std::uint64_t lastUsed = 0; // ticks
};

// The records of the-real-index, in stored order; empty when it is missing or not one.
std::vector<IndexRecord> ReadIndex(const StoreFiles& store) {
    std::vector<IndexRecord> records;
    auto contents = store.read(kRealIndex, kMaxFileBytes);
    if (!contents)
        return records;
    const platform::ByteReader bytes = contents->reader();
    // The magic follows the pickle's 8 bytes of payload size and CRC-32; the CRC itself is not
    // compared.
    if (bytes.u64(8) != kSimpleIndexMagic)
        return records;
    const std::uint32_t version = bytes.u32(16).value_or(0);
    const std::uint64_t count = bytes.u64(20).value_or(0);
    // Count (8 bytes at 20) and cache size (8) end the header at 36; from version 7 the 4-byte
    // write reason moves the first record to 40.
    const std::uint64_t first = version >= 7 ? 40 : 36;
    // Only whole records are counted: a 100-byte version 7 index has room for (100 - 40) / 24 = 2,
    // and the remaining 12 bytes are ignored.
    const std::uint64_t room =
        bytes.size() > first ? (bytes.size() - first) / kIndexRecordBytes : 0;
    // The stored count is capped by what the file holds and by kMaxEntries, so a large count
    // cannot make the reserve below oversized.
    const std::uint64_t take = std::min({count, room, kMaxEntries});
    records.reserve(static_cast<std::size_t>(take));
    for (std::uint64_t i = 0; i < take; ++i) {
        const std::uint64_t at = first + i * kIndexRecordBytes;
        records.push_back({bytes.u64(at).value_or(0),
                           http::TicksFromWindowsMicroseconds(
                               static_cast<std::int64_t>(bytes.u64(at + 8).value_or(0)))});
    }
    return records;
}

// Yields entries listed in the index first, in stored order, then the entry files the index does
// not name, in sorted name order.
class SimpleCacheReader final : public ChromiumCacheReader {
public:
    SimpleCacheReader(const StoreFiles& store, std::vector<IndexRecord> index,
                      std::vector<std::string> others)
        : store_(store), index_(std::move(index)), others_(std::move(others)) {}

    Format format() const override { return Format::Simple; }

    bool next(http::CachedResponse& out) override {
        while (indexAt_ < index_.size() || othersAt_ < others_.size()) {
            // Only returned entries are counted, so skipped and damaged files do not use up the
            // limit.
            if (stats_.entries >= kMaxEntries) {
                stats_.truncated = true;
                return false;
            }
            std::string name;
            std::uint64_t lastUsed = 0;
            bool fromIndex = false;
            if (indexAt_ < index_.size()) {
                const IndexRecord& record = index_[indexAt_++];
                // A hash that appears twice in the index is read only once; unindexed names need
                // no check because OpenSimple left out every indexed hash.
                if (!read_.insert(record.hash).second)
                    continue;
                name = NameOfHash(record.hash);
                lastUsed = record.lastUsed;
                fromIndex = true;
            } else {
                // The name is moved out, so each listed file is consumed once.
                name = std::move(others_[othersAt_++]);
            }
            auto contents = store_.read(name, kMaxFileBytes);
            if (!contents) {
                // An indexed name that the store cannot size counts as a missing file; a file that
                // exists but cannot be read, or any unindexed file that fails, counts as damaged.
                if (fromIndex && !store_.size(name))
                    ++stats_.indexWithoutFile;
                else
                    ++stats_.damaged; // there, but too large or unreadable
                continue;
            }
            // Clearing first keeps fields of the previous entry from carrying over into one whose
            // streams turn out missing.
            out.clear();
            out.lastUsed = lastUsed;
            // False means bad magic, a bad key, or a Range_ key; fill or TakeKey has already
            // counted it.
            if (!fill(name, contents->reader(), out))
                continue;
            ++stats_.entries;
            if (out.headMissing || out.bodyMissing)
                ++stats_.missingData;
            return true;
        }
        return false;
    }

private:
    // Reads the header (magic at 0, key length at 12), the key, stream 1 (the body), its end
    // record, stream 0 (the stored head), an optional key SHA-256 and stream 0's end record at the
    // file's end. Returns true once the key is taken, even when neither stream is usable.
    bool fill(const std::string& name, platform::ByteReader file, http::CachedResponse& out) {
        const std::uint64_t size = file.size();
        const auto keyLength = file.u32(12);
        if (file.u64(0) != kSimpleInitialMagic || !keyLength || *keyLength > kMaxKeyBytes) {
            ++stats_.damaged;
            return false;
        }
        // 64-bit writers pad the header and the end records to 24 bytes, 32-bit ones do not.
        std::uint64_t recordBytes = 0;
        if (size >= 24 && file.u64(size - 24) == kSimpleFinalMagic)
            recordBytes = 24;
        else if (size >= 20 && file.u64(size - 20) == kSimpleFinalMagic)
            recordBytes = 20;
        const std::uint64_t headerBytes =
            recordBytes != 0 ? recordBytes : (file.u32(20) == 0u && *keyLength > 0 ? 24 : 20);
        auto key = file.bytes(headerBytes, *keyLength);
        if (!key) {
            ++stats_.damaged;
            return false;
        }
        if (!TakeKey(*key, out, stats_))
            return false;
        out.headMissing = out.bodyMissing = true;
        // With no end record, the entry is returned with its key only, head and body both marked
        // missing.
        if (recordBytes == 0)
            return true;

        const std::uint64_t bodyStart = headerBytes + *keyLength;
        const std::uint64_t end0 = size - recordBytes;
        const std::uint32_t flags0 = file.u32(end0 + 8).value_or(0);
        const std::uint32_t crc0 = file.u32(end0 + 12).value_or(0);
        const std::uint64_t size0 = file.u32(end0 + 16).value_or(0);
        const std::uint64_t sha = (flags0 & kFlagKeySha256) ? kKeySha256Bytes : 0;
        // Stream 0 and its end record must leave room for the key and stream 1's end record.
        if (bodyStart + recordBytes + size0 + sha > end0)
            return true;
        const std::uint64_t start0 = end0 - sha - size0;
        const std::uint64_t end1 = start0 - recordBytes;

        if (auto stream0 = file.bytes(start0, size0)) {
            // A CRC mismatch is only counted; the head is still parsed and kept.
            if ((flags0 & kFlagCrc32) && Crc32(*stream0) != crc0)
                ++stats_.crcMismatches;
            if (auto stored = ParseStoredResponse(*stream0)) {
                out.head = std::move(stored->head);
                out.headMissing = false;
            }
        }
        if (file.u64(end1) != kSimpleFinalMagic)
            return true;
        const std::uint32_t flags1 = file.u32(end1 + 8).value_or(0);
        // The body length comes from the layout rather than from the end record, and the body is
        // kept as a file, offset and length instead of bytes; in the example above that is offset
        // 60, length 360.
        out.bodySize = end1 - bodyStart;
        out.body = {name, bodyStart, out.bodySize};
        out.bodyMissing = false;
        if (flags1 & kFlagCrc32) {
            auto body = file.bytes(bodyStart, out.bodySize);
            // On a mismatch the body reference stays filled in but is marked missing.
            if (!body || Crc32(*body) != file.u32(end1 + 12)) {
                ++stats_.crcMismatches;
                out.bodyMissing = true;
            }
        }
        return true;
    }

    // Held by reference, so the store must outlive the reader.
    const StoreFiles& store_;
    std::vector<IndexRecord> index_;
    std::vector<std::string> others_;
    std::size_t indexAt_ = 0;
    std::size_t othersAt_ = 0;
    // Hashes already taken from the index.
    std::unordered_set<std::uint64_t> read_;
};

} // namespace

// Lists the store, keeps the entry-file names whose hash the index lacks, and returns null only
// when there is no entry file and no index file; an index present but unreadable still gives a
// reader.
std::unique_ptr<ChromiumCacheReader> OpenSimple(const StoreFiles& store) {
    std::vector<IndexRecord> index = ReadIndex(store);
    std::unordered_set<std::uint64_t> indexed;
    for (const IndexRecord& record : index)
        indexed.insert(record.hash);
    std::vector<std::string> others;
    bool anyFile = false;
    for (std::string& name : store.list("", kMaxListedNames)) {
        auto hash = HashOfName(name);
        if (!hash)
            continue;
        anyFile = true;
        if (!indexed.contains(*hash))
            others.push_back(std::move(name));
    }
    if (!anyFile && !store.size(kRealIndex))
        return nullptr;
    // Sorting gives the unindexed files the same order on every run, whatever order the listing
    // returns.
    std::sort(others.begin(), others.end());
    return std::make_unique<SimpleCacheReader>(store, std::move(index), std::move(others));
}

} // namespace formats::chromiumcache
