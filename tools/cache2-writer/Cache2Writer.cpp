/*
 * Builds the files of a Firefox cache2 folder in memory: one entry file per cached response, named
 * by the SHA-1 of its key, plus an index that lists the entries. EntryFileBytes lays out the
 * stored data, then a hash of the metadata, the metadata itself and the offset where it starts,
 * and Entry::damage can spoil chosen parts of that layout. FolderWriter::add records an index
 * record for each entry it builds. writeIndex snapshots those records into the "index" file, so it
 * has to be called after the last add, and writeTo then puts every file under a folder.
 */
#include "cache2-writer/Cache2Writer.h"

#include <array>
#include <fstream>
#include <stdexcept>

namespace cache2_writer {

namespace {

// The data is hashed in chunks of 256 KiB, each giving one 16-bit hash in the metadata.
constexpr std::size_t kChunk = 256 * 1024;

// Appends the low `bytes` bytes of value, most significant first.
void putBig(std::string& out, std::uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// lookup2, byte by byte as its definition reads (the reader works by words).
std::uint32_t lookup2(std::string_view data) {
    // Each 12-byte block is read as three little-endian words. After the loop, c gets the total
    // length and the 0 to 11 remaining bytes are added to a, b and c by position; c's low byte is
    // left for the length.
    std::uint32_t a = 0x9e3779b9, b = 0x9e3779b9, c = 0;
    auto mix = [&] {
        a -= b;
        a -= c;
        a ^= (c >> 13);
        b -= c;
        b -= a;
        b ^= (a << 8);
        c -= a;
        c -= b;
        c ^= (b >> 13);
        a -= b;
        a -= c;
        a ^= (c >> 12);
        b -= c;
        b -= a;
        b ^= (a << 16);
        c -= a;
        c -= b;
        c ^= (b >> 5);
        a -= b;
        a -= c;
        a ^= (c >> 3);
        b -= c;
        b -= a;
        b ^= (a << 10);
        c -= a;
        c -= b;
        c ^= (b >> 15);
    };
    auto byte = [&](std::size_t i) -> std::uint32_t { return static_cast<unsigned char>(data[i]); };
    std::size_t i = 0;
    std::size_t left = data.size();
    while (left >= 12) {
        a += byte(i) + (byte(i + 1) << 8) + (byte(i + 2) << 16) + (byte(i + 3) << 24);
        b += byte(i + 4) + (byte(i + 5) << 8) + (byte(i + 6) << 16) + (byte(i + 7) << 24);
        c += byte(i + 8) + (byte(i + 9) << 8) + (byte(i + 10) << 16) + (byte(i + 11) << 24);
        mix();
        i += 12;
        left -= 12;
    }
    c += static_cast<std::uint32_t>(data.size());
    switch (left) {
    case 11:
        c += byte(i + 10) << 24;
        [[fallthrough]];
    case 10:
        c += byte(i + 9) << 16;
        [[fallthrough]];
    case 9:
        c += byte(i + 8) << 8;
        [[fallthrough]];
    case 8:
        b += byte(i + 7) << 24;
        [[fallthrough]];
    case 7:
        b += byte(i + 6) << 16;
        [[fallthrough]];
    case 6:
        b += byte(i + 5) << 8;
        [[fallthrough]];
    case 5:
        b += byte(i + 4);
        [[fallthrough]];
    case 4:
        a += byte(i + 3) << 24;
        [[fallthrough]];
    case 3:
        a += byte(i + 2) << 16;
        [[fallthrough]];
    case 2:
        a += byte(i + 1) << 8;
        [[fallthrough]];
    case 1:
        a += byte(i);
        [[fallthrough]];
    default:
        break;
    }
    mix();
    return c;
}

// Messages are padded with 0x80, then zeros up to 56 mod 64, then the bit length as 8 big-endian
// bytes. A 3-byte message becomes one 64-byte block, and a 56-byte one needs two blocks.
std::array<std::uint8_t, 20> sha1(std::string_view message) {
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string data(message);
    data.push_back('\x80');
    while (data.size() % 64 != 56)
        data.push_back('\0');
    putBig(data, static_cast<std::uint64_t>(message.size()) * 8, 8);
    auto rotl = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    for (std::size_t block = 0; block < data.size(); block += 64) {
        std::uint32_t w[80];
        for (int t = 0; t < 16; ++t) {
            w[t] = 0;
            for (int k = 0; k < 4; ++k)
                w[t] = w[t] << 8 | static_cast<unsigned char>(data[block + 4 * t + k]);
        }
        for (int t = 16; t < 80; ++t)
            w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; ++t) {
            std::uint32_t f, k;
            if (t < 20)
                f = (b & c) | (~b & d), k = 0x5A827999;
            else if (t < 40)
                f = b ^ c ^ d, k = 0x6ED9EBA1;
            else if (t < 60)
                f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
            else
                f = b ^ c ^ d, k = 0xCA62C1D6;
            const std::uint32_t next = rotl(a, 5) + f + e + k + w[t];
            e = d, d = c, c = rotl(b, 30), b = a, a = next;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    }
    std::array<std::uint8_t, 20> digest{};
    for (int i = 0; i < 20; ++i)
        digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

} // namespace

// Always 40 uppercase hex characters, two for each of the digest's 20 bytes.
std::string EntryFileName(std::string_view key) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (std::uint8_t byte : sha1(key)) {
        name.push_back(kHex[byte >> 4]);
        name.push_back(kHex[byte & 15]);
    }
    return name;
}

// Throws std::invalid_argument for versions other than 1 to 3. Any alt data follows the body, and
// its element records the body size as the place where the alt data starts. Built-in elements come
// first, then entry.elements in their given order.
std::string EntryFileBytes(const Entry& entry) {
    if (entry.version < 1 || entry.version > 3)
        throw std::invalid_argument("cache2 entry versions are 1 to 3");
    std::string data = entry.body;
    std::vector<std::pair<std::string, std::string>> elements;
    if (entry.altData) {
        elements.emplace_back("alt-data",
                              "1;" + std::to_string(entry.body.size()) + "," + entry.altDataType);
        data += *entry.altData;
    }
    if (entry.responseHead)
        elements.emplace_back("response-head", *entry.responseHead);
    elements.insert(elements.end(), entry.elements.begin(), entry.elements.end());

    // The metadata from the chunk hashes on; its hash goes in front of it.
    std::string meta;
    // Empty data gives no chunk hashes. A 300 KiB body gives two, one for 256 KiB and one for 44
    // KiB, which take 4 bytes in all.
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
        std::uint32_t hash = lookup2(std::string_view(data).substr(at, kChunk)) & 0xFFFF;
        if (entry.damage.wrongChunkHashes)
            hash = (hash + 1) & 0xFFFF;
        putBig(meta, hash, 2);
    }
    putBig(meta, entry.version, 4);
    putBig(meta, entry.fetchCount, 4);
    putBig(meta, entry.lastFetched, 4);
    putBig(meta, entry.lastModified, 4);
    putBig(meta, entry.frecency, 4);
    putBig(meta, entry.expiration, 4);
    // The stored key length can be overridden by damage while the key bytes stay whole.
    putBig(meta, entry.damage.keyLength.value_or(static_cast<std::uint32_t>(entry.key.size())), 4);
    // Version 1 has no flags field.
    if (entry.version >= 2)
        putBig(meta, entry.flags, 4);
    meta += entry.key;
    meta.push_back('\0');
    for (const auto& [name, value] : elements) {
        meta += name;
        meta.push_back('\0');
        meta += value;
        meta.push_back('\0');
    }
    // Drops only the last element's closing NUL; with no elements nothing is removed.
    if (entry.damage.unterminatedElements && !elements.empty())
        meta.pop_back();

    std::uint32_t metaHash = lookup2(meta);
    if (entry.damage.wrongMetadataHash)
        ++metaHash;
    std::string file = data;
    putBig(file, metaHash, 4);
    file += meta;
    // The offset normally equals the data size, where the metadata hash begins. When damaged, the
    // offset points 100 bytes past the end of the finished file.
    const std::uint64_t offset = entry.damage.offsetPastFile ? file.size() + 4 + 100 : data.size();
    putBig(file, offset, 4);
    return file;
}

std::string IndexFileBytes(std::uint32_t version, std::uint32_t timeStamp,
                           const std::vector<IndexRecord>& records) {
    std::string file;
    putBig(file, version, 4);
    putBig(file, timeStamp, 4);
    putBig(file, 0, 4); // clean
    if (version >= 10)
        putBig(file, 123, 4); // kilobytes written
    if (version >= 13)
        putBig(file, 0, 4); // not encrypted
    std::string body;
    for (const IndexRecord& record : records) {
        // Two hex characters make each byte, up to 20 bytes; a shorter name gives fewer bytes, and
        // an odd last character is ignored. std::stoi throws on a pair that is not hex.
        for (std::size_t i = 0; i + 1 < record.fileName.size() && i < 40; i += 2)
            body.push_back(static_cast<char>(std::stoi(record.fileName.substr(i, 2), nullptr, 16)));
        putBig(body, record.frecency, 4);
        putBig(body, record.originAttributesHash, 8);
        putBig(body, record.onStartTime, 2);
        putBig(body, record.onStopTime, 2);
        putBig(body, record.contentType, 1);
        putBig(body, record.flags, 4);
    }
    file += body;
    // The trailing hash covers only the records, not the header; with no records it is the hash of
    // empty input.
    putBig(file, lookup2(body), 4);
    return file;
}

std::string FolderWriter::add(const Entry& entry) {
    const std::string name = EntryFileName(entry.key);
    std::string bytes = EntryFileBytes(entry);
    IndexRecord record;
    record.fileName = name;
    record.frecency = entry.frecency;
    // The top bit is always set, and the low bits hold the file size in KiB rounded up: 1500 bytes
    // gives (1500 + 1023) / 1024 = 2.
    record.flags = 0x80000000u | static_cast<std::uint32_t>((bytes.size() + 1023) / 1024);
    if (entry.altData)
        record.flags |= 0x02000000u;
    records_.push_back(record);
    // Adding the same key twice replaces the file but leaves two index records.
    files_["entries/" + name] = std::move(bytes);
    return name;
}

void FolderWriter::writeIndex(std::uint32_t version, std::uint32_t timeStamp,
                              const std::vector<IndexRecord>& extraRecords) {
    // Records added after this call are in no index until writeIndex runs again.
    std::vector<IndexRecord> all = records_;
    all.insert(all.end(), extraRecords.begin(), extraRecords.end());
    files_["index"] = IndexFileBytes(version, timeStamp, all);
}

// Unlike writeFiles in the profile writer, a failed write throws std::runtime_error, and files
// written before it stay.
void FolderWriter::writeTo(const std::filesystem::path& folder) const {
    for (const auto& [name, bytes] : files_) {
        const std::filesystem::path path = folder / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace cache2_writer
