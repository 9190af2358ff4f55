#pragma once
// cache2/index: Firefox's summary of its entry files, big-endian throughout.
//   header   version, time stamp (seconds since 1970: when it was last written), dirty flag;
//            version 10 adds the kilobytes written, version 13 whether entries are encrypted
//   records  41 bytes each: the SHA-1 of the key (the entry's file name), frecency, origin
//            attributes hash (8 bytes), on-start and on-stop times (2 bytes each: milliseconds
//            the response took to start and to end, 0xFFFF unknown), content type (1 byte),
//            flags (4 bytes: 0x80000000 initialised, 0x40000000 anonymous, 0x20000000 removed,
//            0x04000000 pinned, 0x02000000 has alternative data, the low 24 bits the file size
//            in KiB)
//   hash     lookup2 of the records
// The index holds no time of its own for an entry: it tells which entries Firefox knew of, how
// large their files were and what kind of content they held. It may list entries whose files
// are gone, and miss entries that are there.

#include "platform/ByteReader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace formats::cache2 {

constexpr std::size_t kIndexRecordBytes = 41;
// As many records as entry files are listed; the rest of a larger index is not read.
constexpr std::size_t kMaxIndexRecords = 2'000'000;

struct IndexRecord {
    std::array<std::uint8_t, 20> hash{};
    std::uint32_t frecency = 0;
    std::uint64_t originAttributesHash = 0;
    std::uint16_t onStartTime = 0xFFFF;
    std::uint16_t onStopTime = 0xFFFF;
    std::uint8_t contentType = 0; // 0 unknown, 1 other, 2 script, 3 image, 4 media, 5 style, 6 wasm
    std::uint32_t flags = 0;

    std::uint32_t fileKiB() const { return flags & 0x00FFFFFF; }
    bool anonymous() const { return (flags & 0x40000000) != 0; }
    bool removed() const { return (flags & 0x20000000) != 0; }
    bool hasAltData() const { return (flags & 0x02000000) != 0; }
};

struct Index {
    std::uint32_t version = 0;
    std::uint32_t timeStamp = 0;
    bool dirty = false;
    bool hashMatches = false;
    bool cut = false; // records past kMaxIndexRecords, or a last record cut short, not read
    std::vector<IndexRecord> records; // sorted by hash

    // The record whose hash the entry file name (40 hex digits, either case) spells.
    const IndexRecord* find(std::string_view fileName) const;
};

// The index in `file`; nullopt for an unknown version or a file too short for its header.
std::optional<Index> ParseIndex(platform::ByteReader file);

// Whether hash `a` sorts before `b` (byte order). The first eight bytes nearly always decide, and
// are compared as one number: the index and the entry names of a folder are sorted by hash.
inline bool HashBefore(const std::array<std::uint8_t, 20>& a,
                       const std::array<std::uint8_t, 20>& b) {
    std::uint64_t headA = 0;
    std::uint64_t headB = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        headA = headA << 8 | a[i];
        headB = headB << 8 | b[i];
    }
    if (headA != headB)
        return headA < headB;
    return a < b;
}

// The 20 bytes that a 40-hex-digit file name spells; nullopt for any other name.
std::optional<std::array<std::uint8_t, 20>> HashOfFileName(std::string_view name);

} // namespace formats::cache2
