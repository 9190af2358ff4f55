/*
 * Reads the parts of a cache2 entry file. It hashes byte ranges with lookup2, parses the metadata
 * located by the offset in the file's last four bytes, checks the data's chunk hashes against that
 * metadata, and parses the entry key and the alt-data element value. ParseMetadata returns views
 * into the reader's bytes, so its Metadata, and the AltData type taken from one of its elements,
 * stay valid only while those bytes live. ChunkHashesMatch needs the Metadata that ParseMetadata
 * made from the same file.
 */
#include "formats/cache2/Cache2Format.h"

#include <charconv>

namespace formats::cache2 {

namespace {

// Reads a big-endian 32-bit number at offset; nullopt when the four bytes are not all inside the
// reader.
std::optional<std::uint32_t> big32(const platform::ByteReader& reader, std::uint64_t offset) {
    auto bytes = reader.bytes(offset, 4);
    if (!bytes)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : *bytes)
        value = value << 8 | static_cast<unsigned char>(c);
    return value;
}

// Reads four bytes from at as a little-endian number; the caller keeps at + 3 inside bytes.
std::uint32_t word(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// Scrambles the three state words in place; Lookup2Hash runs it after each full 12-byte block and
// once more on the tail.
void mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    a -= b, a -= c, a ^= c >> 13;
    b -= c, b -= a, b ^= a << 8;
    c -= a, c -= b, c ^= b >> 13;
    a -= b, a -= c, a ^= c >> 12;
    b -= c, b -= a, b ^= a << 16;
    c -= a, c -= b, c ^= b >> 5;
    a -= b, a -= c, a ^= c >> 3;
    b -= c, b -= a, b ^= a << 10;
    c -= a, c -= b, c ^= b >> 15;
}

} // namespace

std::uint32_t Lookup2Hash(std::string_view bytes, std::uint32_t initial) {
    std::uint32_t a = 0x9e3779b9;
    std::uint32_t b = 0x9e3779b9;
    std::uint32_t c = initial;
    std::size_t at = 0;
    // at never passes bytes.size(), so the subtraction cannot wrap; a 25-byte input takes two
    // blocks and leaves a 1-byte tail.
    for (; bytes.size() - at >= 12; at += 12) {
        a += word(bytes, at);
        b += word(bytes, at + 4);
        c += word(bytes, at + 8);
        mix(a, b, c);
    }
    // The total length is added before the tail even when the tail is empty, so an empty input
    // still mixes the constants and its length of 0.
    c += static_cast<std::uint32_t>(bytes.size());
    // The last 0 to 11 bytes: the low byte of c holds the length, so c takes bytes 8 to 10
    // shifted up by one.
    const std::size_t rest = bytes.size() - at;
    for (std::size_t k = 0; k < rest; ++k) {
        const std::uint32_t byte = static_cast<unsigned char>(bytes[at + k]);
        // With a 10-byte tail, bytes 0-3 fill a, bytes 4-7 fill b, and bytes 8 and 9 are added at
        // bits 8 and 16 of c.
        if (k < 4)
            a += byte << (8 * k);
        else if (k < 8)
            b += byte << (8 * (k - 4));
        else
            c += byte << (8 * (k - 7));
    }
    mix(a, b, c);
    return c;
}

// A linear scan in file order, so with duplicate names the first pair wins; nullopt when no name
// matches.
std::optional<std::string_view> Metadata::element(std::string_view name) const {
    for (const auto& [key, value] : elements) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

std::optional<Metadata> ParseMetadata(platform::ByteReader file, MetadataProblem* problem) {
    // Records the reason only when the caller passed somewhere to put it, and yields nullopt, so
    // each check below fails in one statement.
    const auto failed = [&](MetadataProblem why) -> std::optional<Metadata> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    // Reset first, so a successful parse leaves None behind.
    if (problem)
        *problem = MetadataProblem::None;
    const std::uint64_t size = file.size();
    if (size < 4)
        return failed(MetadataProblem::TooSmall);
    const std::uint64_t end = size - 4; // where the elements end
    // Cannot fail: size is at least 4, so [end, end + 4) lies inside the file.
    const std::uint64_t offset = *big32(file, end);
    // The 4-byte metadata hash starts at offset, so an offset at or past end leaves no metadata to
    // read.
    if (offset >= end)
        return failed(MetadataProblem::OffsetPastFile);
    // The metadata runs from offset to the end of the file, so this bounds everything parsed
    // below.
    if (size - offset > kMaxMetadataBytes)
        return failed(MetadataProblem::TooLarge);

    Metadata meta;
    meta.dataSize = offset;
    // The count rounds up: 300 KiB of data gives 2 chunks and 4 hash bytes, and empty data gives
    // none.
    const std::uint64_t chunks = (offset + kChunkBytes - 1) / kChunkBytes;
    const std::uint64_t hashesAt = offset + 4;
    const std::uint64_t headerAt = hashesAt + 2 * chunks;
    // Also fails when the version word lies outside the file, because big32 then gives nullopt.
    const auto version = big32(file, headerAt);
    if (!version || *version < 1 || *version > 3)
        return failed(MetadataProblem::UnknownVersion);
    const std::uint64_t headerBytes = *version == 1 ? 28 : 32;
    // The whole header must fit before the trailing offset, which keeps the unchecked reads below
    // inside the file.
    if (headerAt + headerBytes > end)
        return failed(MetadataProblem::UnknownVersion);
    meta.version = *version;
    meta.fetchCount = *big32(file, headerAt + 4);
    meta.lastFetched = *big32(file, headerAt + 8);
    meta.lastModified = *big32(file, headerAt + 12);
    meta.frecency = *big32(file, headerAt + 16);
    meta.expiration = *big32(file, headerAt + 20);
    const std::uint32_t keyBytes = *big32(file, headerAt + 24);
    // Version 1 headers are 28 bytes and end before the flags word.
    meta.flags = *version == 1 ? 0 : *big32(file, headerAt + 28);

    const std::uint64_t keyAt = headerAt + headerBytes;
    // The + 1 skips the NUL that must follow the key.
    const std::uint64_t elementsAt = keyAt + keyBytes + 1;
    // Testing keyBytes first bounds the sum, and elementsAt <= end keeps elementsAt - 1 inside the
    // file, so the u8 read has a value.
    if (keyBytes > kMaxKeyBytes || elementsAt > end || *file.u8(elementsAt - 1) != 0)
        return failed(MetadataProblem::KeyLengthWrong);
    meta.key = *file.bytes(keyAt, keyBytes);
    meta.chunkHashes = *file.bytes(hashesAt, 2 * chunks);
    // The stored hash covers [offset + 4, end): the chunk hashes, the header, the key and the
    // elements. A mismatch is only recorded and does not fail the parse.
    meta.metadataHashMatches =
        Lookup2Hash(*file.bytes(hashesAt, end - hashesAt)) == *big32(file, offset);

    std::uint64_t at = elementsAt;
    // Each pair is two NUL-terminated strings. A fault stops the loop but keeps the pairs read so
    // far, and meta is still returned.
    while (at < end) {
        if (meta.elements.size() == kMaxElements) {
            meta.elementsDamaged = true;
            break;
        }
        const auto name = file.cString(at, end);
        if (!name) {
            meta.elementsDamaged = true;
            break;
        }
        const std::uint64_t valueAt = at + name->size() + 1;
        const auto value = file.cString(valueAt, end);
        if (!value) {
            meta.elementsDamaged = true;
            break;
        }
        meta.elements.emplace_back(*name, *value);
        // Skips both strings and their NULs.
        at = valueAt + value->size() + 1;
    }
    return meta;
}

bool ChunkHashesMatch(platform::ByteReader file, const Metadata& metadata) {
    // The chunk count comes from the hash bytes that ParseMetadata kept.
    const std::uint64_t chunks = metadata.chunkHashes.size() / 2;
    for (std::uint64_t i = 0; i < chunks; ++i) {
        const std::uint64_t begin = i * kChunkBytes;
        // Only the last chunk can be short: with 300 KiB of data, chunk 1 starts at 256 KiB and
        // covers 44 KiB.
        const std::uint64_t length = std::min(kChunkBytes, metadata.dataSize - begin);
        const auto data = file.bytes(begin, length);
        if (!data)
            return false;
        // The two stored bytes are big-endian.
        const std::uint32_t expected =
            static_cast<std::uint32_t>(static_cast<unsigned char>(metadata.chunkHashes[2 * i]))
                << 8 |
            static_cast<unsigned char>(metadata.chunkHashes[2 * i + 1]);
        // Only the low 16 bits of each chunk's lookup2 are stored.
        if ((Lookup2Hash(*data) & 0xFFFF) != expected)
            return false;
    }
    return true;
}

// Either the predictor prefix or a parsed key whose '~' value is predictor-origin marks the entry.
bool IsPredictorKey(std::string_view key) {
    if (key.starts_with("predictor::"))
        return true;
    auto parsed = ParseKey(key);
    return parsed && parsed->idEnhance == "predictor-origin";
}

std::optional<Key> ParseKey(std::string_view key) {
    Key parsed;
    std::size_t at = 0;
    // A value runs to the next single comma; the comma stays for the caller.
    const auto value = [&](std::string* into) -> bool {
        // Returns false when the key ends before a single comma, which makes ParseKey reject the
        // key.
        while (at < key.size()) {
            if (key[at] == ',') {
                // A doubled comma is an escaped comma: one ',' is kept and both are skipped.
                if (at + 1 < key.size() && key[at + 1] == ',') {
                    if (into)
                        into->push_back(',');
                    at += 2;
                    continue;
                }
                return true;
            }
            if (into)
                into->push_back(key[at]);
            ++at;
        }
        return false;
    };
    while (at < key.size()) {
        const char tag = key[at++];
        // A tag byte below 0x20 or above 0x7F rejects the whole key.
        if (static_cast<unsigned char>(tag) < 0x20 || static_cast<unsigned char>(tag) > 0x7F)
            return std::nullopt;
        switch (tag) {
        case ':':
            // Everything after ':' is the address, commas included, and parsing ends here.
            parsed.url.assign(key.substr(at));
            if (parsed.url.empty())
                return std::nullopt;
            return parsed;
        case 'a':
            parsed.anonymous = true;
            break;
        case 'p':
            parsed.isPrivate = true;
            break;
        case 'b':
            break;
        case 'i': {
            // 'i' needs at least one digit; the digits are skipped, not kept.
            const std::size_t digits = at;
            while (at < key.size() && key[at] >= '0' && key[at] <= '9')
                ++at;
            if (at == digits)
                return std::nullopt;
            break;
        }
        case 'O':
            if (!value(&parsed.originAttributes))
                return std::nullopt;
            break;
        case '~':
            if (!value(&parsed.idEnhance))
                return std::nullopt;
            break;
        default:
            // The value of an unknown tag is skipped, but it must still end in a comma.
            if (!value(nullptr))
                return std::nullopt;
            break;
        }
        // Every tag but ':' must be followed by a comma, so a key that ends here has no address.
        if (at >= key.size() || key[at] != ',')
            return std::nullopt;
        ++at;
    }
    return std::nullopt; // no ':' tag: no address
}

std::optional<AltData> ParseAltData(std::string_view value) {
    // "<version>;<offset>,<type>" with version 1.
    if (!value.starts_with("1;"))
        return std::nullopt;
    value.remove_prefix(2);
    std::uint64_t offset = 0;
    // from_chars reads only digits, with no sign or spaces. The number must be followed by a
    // comma, after which the type may be empty.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), offset);
    if (error != std::errc() || end == value.data() || end == value.data() + value.size() ||
        *end != ',')
        return std::nullopt;
    AltData alt;
    alt.offset = offset;
    // The type views the caller's string: "1;600,text/javascript" gives offset 600 and type
    // "text/javascript".
    alt.type = value.substr(static_cast<std::size_t>(end - value.data()) + 1);
    return alt;
}

} // namespace formats::cache2
