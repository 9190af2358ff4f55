#pragma once
// Firefox's HTTP disk cache (cache2), read-only, as formats::http::CachedResponse records.
//
// The store is the cache2 folder: entries/ (one file per entry, Cache2Format.h), index
// (Cache2Index.h), and doomed/ (entries being removed: never read). Entries are handed out in
// the order of their file names (byte order), so two reads of the same folder agree.
//
// What each CachedResponse member holds:
//   url           the address in the key: what follows the ':' that ends its tags
//   key           the key as stored ("O^partitionKey=%28https%2Cexample.com%29,a,:https://...")
//   lastUsed      the metadata's last-fetched time
//   lastModified  the metadata's last-modified time (when Firefox last wrote the entry)
//   expires       the metadata's expiration time; 0 for none (0xFFFFFFFF) or 0
//   created       0: neither the entry nor the index keeps it
//   useCount      the metadata's fetch count
//   head          the "response-head" element parsed; headMissing when there is none
//   bodySize      the data before the metadata, less any alternative data ("alt-data": the
//                 compiled script Firefox appends after the body; the body ends where it begins)
//   body          {"entries/<file name>", 0, bodySize}, still content-encoded
//   bodyMissing   a chunk hash that does not match the data, or alt-data that begins past it
// Not resources, skipped and counted: the network predictor's entries ("~predictor-origin" and
// "predictor::" keys), files whose metadata cannot be read, keys of no known form. An entry
// without an index record and an index record without a file are both fine.

#include "formats/StoreFiles.h"
#include "formats/cache2/Cache2Format.h"
#include "formats/cache2/Cache2Index.h"
#include "formats/http/CachedResponse.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace formats::cache2 {

// At most this many names are listed in entries/.
constexpr std::size_t kMaxEntryFiles = 2'000'000;
// An entry file is read whole; a larger one is skipped. Firefox keeps no entry near this size.
constexpr std::uint64_t kMaxEntryFileBytes = std::uint64_t{1} << 30;
constexpr std::uint64_t kMaxIndexBytes = 20 + kMaxIndexRecords * kIndexRecordBytes + 4;

struct Cache2Options {
    // Check every chunk hash against the body: reads every byte of every body.
    bool verifyBodies = true;
};

struct Cache2Stats {
    std::size_t namesListed = 0; // names in entries/
    bool listingCut = false;     // entries/ held more than kMaxEntryFiles names
    std::size_t otherNames = 0;  // names that are not 40 hex digits: not entries
    std::size_t unreadable = 0;  // entry names that could not be read as files
    std::size_t badMetadata = 0; // entry files whose metadata could not be read
    std::size_t badKeys = 0;     // keys of no known form, or without an address
    std::size_t predictorEntries = 0;
    std::size_t resources = 0;              // entries handed out
    std::size_t metadataHashMismatches = 0; // handed out all the same
    std::size_t damagedElements = 0;        // handed out with the elements before the fault
    std::size_t bodyHashMismatches = 0;
    std::size_t headsMissing = 0;

    bool indexRead = false;
    std::uint32_t indexVersion = 0; // 0: no index, or one of an unknown version
    bool indexHashMatches = false;
    std::size_t indexRecords = 0;
    std::size_t indexRecordsWithoutFile = 0;
    std::size_t entriesWithoutIndexRecord = 0;
};

// What the last entry handed out held beyond its CachedResponse.
struct Cache2EntryInfo {
    std::string fileName;
    std::uint32_t version = 0;
    std::uint32_t frecency = 0;
    std::uint32_t flags = 0;
    Key key;
    std::optional<AltData> altData; // its type points into the reader's current file
    std::uint64_t altDataSize = 0;
    bool metadataHashMatches = false;
    std::optional<IndexRecord> indexRecord;
};

class Cache2Reader {
public:
    // The reader of `store`; null when there is no entries/ folder in it.
    static std::unique_ptr<Cache2Reader> Open(const StoreFiles& store,
                                              const Cache2Options& options = {});

    // Fills `out` with the next resource; false once every entry file was looked at. Every
    // member of `out` is set.
    bool next(http::CachedResponse& out);

    const Cache2Stats& stats() const { return stats_; }
    const Cache2EntryInfo& entryInfo() const { return info_; }
    const std::optional<Index>& index() const { return index_; }

private:
    Cache2Reader(const StoreFiles& store, const Cache2Options& options);
    bool read(std::size_t at, SharedContents contents, http::CachedResponse& out);

    std::unique_ptr<const StoreFiles> entries_; // entries/ of the store, which outlives us
    Cache2Options options_;
    using Hash = std::array<std::uint8_t, 20>;
    static constexpr std::uint32_t kNoRecord = 0xFFFFFFFF;

    std::vector<std::string> names_; // entry file names, sorted
    // For each name, the index of its record in index_->records, or kNoRecord.
    std::vector<std::uint32_t> recordOf_;
    std::size_t nextName_ = 0;
    std::optional<Index> index_;
    SharedContents current_;
    Cache2Stats stats_;
    Cache2EntryInfo info_;
    // Last, so that its thread has stopped before anything it reads goes.
};

} // namespace formats::cache2
