/*
 * Reads the cache2 index. ParseIndex takes the version and header fields, reads the fixed-size
 * records after the header up to a bound, checks the trailing lookup2 hash when nothing was cut,
 * and sorts the records by hash. HashOfFileName turns a 40-hex-digit entry file name into that
 * hash, and Index::find uses it to binary-search the sorted records.
 */
#include "formats/cache2/Cache2Index.h"

#include "formats/HexDigit.h"
#include "formats/cache2/Cache2Format.h"

#include <algorithm>

namespace formats::cache2 {

namespace {

// Big-endian value of up to eight bytes; more bytes would shift the first ones out.
std::uint64_t big(std::string_view bytes) {
    std::uint64_t value = 0;
    for (char c : bytes)
        value = value << 8 | static_cast<unsigned char>(c);
    return value;
}

// Header sizes of the versions whose layout is known; records are the same in all of them.
std::optional<std::size_t> headerBytes(std::uint32_t version) {
    switch (version) {
    case 9:
        return 12;
    case 10:
        return 16;
    case 13:
        return 20;
    default:
        return std::nullopt;
    }
}

// Every file name of a folder is decoded: a table spares the comparisons of each digit.
constexpr std::array<std::int8_t, 256> kDigitValues = [] {
    // Filled at compile time with what HexDigitValue gives for each byte, including its value for
    // a non-digit.
    std::array<std::int8_t, 256> values{};
    for (int c = 0; c < 256; ++c)
        values[static_cast<std::size_t>(c)] =
            static_cast<std::int8_t>(HexDigitValue(static_cast<char>(c)));
    return values;
}();

} // namespace

std::optional<std::array<std::uint8_t, 20>> HashOfFileName(std::string_view name) {
    if (name.size() != 40)
        return std::nullopt;
    std::array<std::uint8_t, 20> hash{};
    // Collects every digit's value so that one test after the loop decides validity.
    int invalid = 0;
    for (std::size_t i = 0; i < 20; ++i) {
        const int high = kDigitValues[static_cast<unsigned char>(name[2 * i])];
        const int low = kDigitValues[static_cast<unsigned char>(name[2 * i + 1])];
        invalid |= high | low; // -1 sets every bit, a digit only the low four
        // "0a" gives 10 and "FF" gives 255; for a non-digit the byte is meaningless, but the
        // result is then dropped.
        hash[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    // Any non-digit made invalid negative.
    if (invalid < 0)
        return std::nullopt;
    return hash;
}

const IndexRecord* Index::find(std::string_view fileName) const {
    const auto hash = HashOfFileName(fileName);
    if (!hash)
        return nullptr;
    // The binary search needs the records in HashBefore order, which ParseIndex sorts them into.
    auto found = std::lower_bound(records.begin(), records.end(), *hash,
                                  [](const IndexRecord& record, const auto& wanted) {
                                      return HashBefore(record.hash, wanted);
                                  });
    // lower_bound may stop on a larger hash, so equality is still checked.
    return found != records.end() && found->hash == *hash ? &*found : nullptr;
}

std::optional<Index> ParseIndex(platform::ByteReader file) {
    const auto versionBytes = file.bytes(0, 4);
    if (!versionBytes)
        return std::nullopt;
    Index index;
    index.version = static_cast<std::uint32_t>(big(*versionBytes));
    const auto header = headerBytes(index.version);
    // The file must hold the header and the 4-byte trailing hash: version 9 needs at least 16
    // bytes.
    if (!header || file.size() < *header + 4)
        return std::nullopt;
    // These unchecked reads stay inside the file because every known header is at least 12 bytes.
    index.timeStamp = static_cast<std::uint32_t>(big(*file.bytes(4, 4)));
    index.dirty = big(*file.bytes(8, 4)) != 0;

    // Example: version 13 and a 106-byte file give 106 - 20 - 4 = 82 bytes, 2 records and no
    // remainder.
    const std::size_t recordBytes = file.size() - *header - 4;
    std::size_t count = recordBytes / kIndexRecordBytes;
    index.cut = recordBytes % kIndexRecordBytes != 0;
    if (count > kMaxIndexRecords) {
        count = kMaxIndexRecords;
        index.cut = true;
    }
    // An index that was cut cannot be checked, so hashMatches stays false.
    if (!index.cut) {
        index.hashMatches = Lookup2Hash(*file.bytes(*header, recordBytes)) ==
                            big(*file.bytes(*header + recordBytes, 4));
    }
    index.records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // i < count keeps each record inside the record bytes.
        const std::string_view bytes =
            *file.bytes(*header + i * kIndexRecordBytes, kIndexRecordBytes);
        IndexRecord record;
        for (std::size_t k = 0; k < 20; ++k)
            record.hash[k] = static_cast<std::uint8_t>(bytes[k]);
        record.frecency = static_cast<std::uint32_t>(big(bytes.substr(20, 4)));
        record.originAttributesHash = big(bytes.substr(24, 8));
        record.onStartTime = static_cast<std::uint16_t>(big(bytes.substr(32, 2)));
        record.onStopTime = static_cast<std::uint16_t>(big(bytes.substr(34, 2)));
        record.contentType = static_cast<std::uint8_t>(bytes[36]);
        record.flags = static_cast<std::uint32_t>(big(bytes.substr(37, 4)));
        index.records.push_back(record);
    }
    // Both find and Cache2Reader's pairing of names with records rely on this order.
    std::sort(
        index.records.begin(), index.records.end(),
        [](const IndexRecord& a, const IndexRecord& b) { return HashBefore(a.hash, b.hash); });
    return index;
}

} // namespace formats::cache2
