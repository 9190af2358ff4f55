#pragma once
// The pieces of Firefox's cache2 that one entry file and its key are made of, each parsed on its
// own so that tests and the reader share them. Every number in an entry file is big-endian.
//
// An entry file (cache2/entries/<40 hex digits: the SHA-1 of the key>):
//   [0, M)        the data: the body, then any alternative data (see "alt-data" below)
//   [M, M+4)      the hash of the metadata: lookup2 of [M+4, end-4)
//   [M+4, ...)    one 2-byte hash per 256 KiB chunk of the data (the low 16 bits of its lookup2)
//   header        version, fetch count, last fetched, last modified, frecency, expiration time,
//                 key length, and from version 2 on flags: 4 bytes each (28 or 32 bytes)
//   key, NUL      the key, whose length the header gives
//   elements      NUL-terminated name and value strings, one after the other
//   [end-4, end)  M, the offset of the metadata
// Times are seconds since 1970; an expiration time of 0xFFFFFFFF means none.

#include "platform/ByteReader.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace formats::cache2 {

constexpr std::uint64_t kChunkBytes = 256 * 1024;
constexpr std::uint32_t kNoExpiration = 0xFFFFFFFF;

// Bounds on what one entry file may ask of us. Firefox writes at most 64 KiB of elements; a
// megabyte of metadata leaves room for the hashes of a body of many gigabytes.
constexpr std::uint64_t kMaxMetadataBytes = 1 << 20;
constexpr std::uint32_t kMaxKeyBytes = 64 * 1024;
constexpr std::size_t kMaxElements = 4096; // name/value pairs

// Bob Jenkins' lookup2 hash, as cache2 checks its metadata, chunks and index with it.
std::uint32_t Lookup2Hash(std::string_view bytes, std::uint32_t initial = 0);

// Why an entry file's metadata could not be read.
enum class MetadataProblem {
    None,
    TooSmall,       // shorter than the offset at its end
    OffsetPastFile, // the metadata offset points at or past the end of the file
    TooLarge,       // the metadata would be larger than kMaxMetadataBytes
    UnknownVersion, // a header version other than 1 to 3, or no room for the header
    KeyLengthWrong, // the key runs past the metadata, is too long, or its NUL is not there
};

struct Metadata {
    std::uint32_t version = 0;
    std::uint32_t fetchCount = 0;
    std::uint32_t lastFetched = 0;
    std::uint32_t lastModified = 0;
    std::uint32_t frecency = 0;
    std::uint32_t expiration = 0;
    std::uint32_t flags = 0;    // 0 for version 1
    std::uint64_t dataSize = 0; // the metadata offset: body plus alternative data
    std::string_view key;
    std::vector<std::pair<std::string_view, std::string_view>> elements;
    std::string_view chunkHashes; // 2 bytes per chunk of the data
    bool metadataHashMatches = false;
    // The element list does not end in a NUL, holds a name without a value, or has more than
    // kMaxElements pairs: the pairs before the fault are kept.
    bool elementsDamaged = false;

    // The value of the first element of that name.
    std::optional<std::string_view> element(std::string_view name) const;
};

// The metadata of the entry file `file`; nullopt with *problem set when it cannot be read.
// The views point into the file's bytes.
std::optional<Metadata> ParseMetadata(platform::ByteReader file, MetadataProblem* problem);

// Whether the data [0, metadata.dataSize) of `file` has the chunk hashes its metadata records.
bool ChunkHashesMatch(platform::ByteReader file, const Metadata& metadata);

// A key: "[tags,]:URL". Tags are one character each, some with a value up to the next single
// comma (",," stands for a comma in it): 'O' origin attributes ("^partitionKey=..."), 'a'
// anonymous, 'p' private, 'b' (old: in a browser element), 'i' (old: an app id), '~' an id
// that tells entries of the same URL apart ("~1533107723", "~predictor-origin"). The ':' tag
// ends them; the address follows it.
struct Key {
    std::string url;
    std::string originAttributes; // the 'O' value, "" when none
    std::string idEnhance;        // the '~' value
    bool anonymous = false;
    bool isPrivate = false;
};

// nullopt for a key that is not of that form or has no address.
std::optional<Key> ParseKey(std::string_view key);

// Keys of the network predictor's own entries, which hold no resource.
bool IsPredictorKey(std::string_view key);

// The alternative data that an "alt-data" element ("1;<offset>,<type>") announces: it begins at
// `offset` in the data, so the body ends there. nullopt for a value of another form.
struct AltData {
    std::uint64_t offset = 0;
    std::string_view type;
};
std::optional<AltData> ParseAltData(std::string_view value);

} // namespace formats::cache2
