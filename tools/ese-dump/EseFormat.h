#pragma once
// How zezuvur-ese-dump writes values: as Debian's esedbexport does where that is simple, so that
// the two can be compared line by line.
//
// A dump is mostly hex and text, tens of megabytes of it: every writer here works in two steps,
// a bound on what a value can take (`...Bound`) and the writing itself straight into memory of at
// least that size (`write...`, which returns the end of what it wrote). The append... functions
// do both on a std::string.

#include "formats/ese/EseDatabase.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace esedump {

namespace detail {

inline constexpr char kUpperDigits[] = "0123456789ABCDEF";

// The two lowercase hex digits of every byte value.
inline constexpr auto kHexPairs = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (int byte = 0; byte < 256; ++byte) {
        pairs[2 * byte] = digits[byte >> 4];
        pairs[2 * byte + 1] = digits[byte & 0xF];
    }
    return pairs;
}();

// The two decimal digits of every number below 100.
inline constexpr auto kDecimalPairs = [] {
    std::array<char, 200> pairs{};
    for (int n = 0; n < 100; ++n) {
        pairs[2 * n] = static_cast<char>('0' + n / 10);
        pairs[2 * n + 1] = static_cast<char>('0' + n % 10);
    }
    return pairs;
}();

inline void writeTwoDigits(std::uint32_t n, char* to) {
    std::memcpy(to, &kDecimalPairs[2 * n], 2);
}

// Exactly eight digits of n < 10^8, leading zeros included. Its four pairs do not wait on each
// other, unlike digits peeled off a large number one division at a time.
inline void writeEightDigits(std::uint32_t n, char* to) {
    const std::uint32_t high = n / 10000;
    const std::uint32_t low = n % 10000;
    writeTwoDigits(high / 100, to);
    writeTwoDigits(high % 100, to + 2);
    writeTwoDigits(low / 100, to + 4);
    writeTwoDigits(low % 100, to + 6);
}

inline std::uint32_t shortDecimalLength(std::uint32_t n) {
    std::uint32_t length = 1;
    for (std::uint32_t limit = 10; length < 8 && n >= limit; limit *= 10)
        ++length;
    return length;
}

// The digits of n < 10^8, no leading zeros.
inline char* writeShortDecimal(std::uint32_t n, char* to) {
    char* const end = to + shortDecimalLength(n);
    char* first = end;
    while (n >= 100) {
        first -= 2;
        writeTwoDigits(n % 100, first);
        n /= 100;
    }
    if (n >= 10)
        writeTwoDigits(n, first - 2);
    else
        first[-1] = static_cast<char>('0' + n);
    return end;
}

inline char* writeDecimal(std::uint64_t n, char* to) {
    constexpr std::uint64_t kEightDigits = 100000000;
    if (n < kEightDigits)
        return writeShortDecimal(static_cast<std::uint32_t>(n), to);
    const std::uint64_t high = n / kEightDigits;
    if (high < kEightDigits) {
        to = writeShortDecimal(static_cast<std::uint32_t>(high), to);
    } else {
        to = writeShortDecimal(static_cast<std::uint32_t>(high / kEightDigits), to);
        writeEightDigits(static_cast<std::uint32_t>(high % kEightDigits), to);
        to += 8;
    }
    writeEightDigits(static_cast<std::uint32_t>(n % kEightDigits), to);
    return to + 8;
}

inline char* writeInteger(std::int64_t value, char* to) {
    auto magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *to++ = '-';
        magnitude = std::uint64_t{0} - magnitude;
    }
    return writeDecimal(magnitude, to);
}

// Longest "%f" of a double: 309 integer digits, a sign, a point and six decimals.
inline constexpr std::size_t kFloatBound = 320;
inline constexpr std::size_t kIntegerBound = 20; // "-9223372036854775808"
inline constexpr std::size_t kGuidBound = 38;

inline bool isControlCharacter(std::uint32_t code) {
    return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

inline char* writeUtf8(std::uint32_t code, char* to) {
    if (code < 0x80) {
        *to++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *to++ = static_cast<char>(0xC0 | (code >> 6));
        *to++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *to++ = static_cast<char>(0xE0 | (code >> 12));
        *to++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *to++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *to++ = static_cast<char>(0xF0 | (code >> 18));
        *to++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *to++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *to++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return to;
}

// A backslash doubled, a tab written as \t and any other control character as \xHH, so that
// values never split a line's fields or reach the terminal as line ends or escape sequences.
// At most four characters.
inline char* writeCharacter(std::uint32_t code, char* to) {
    if (code == '\\') {
        *to++ = '\\';
        *to++ = '\\';
    } else if (code == '\t') {
        *to++ = '\\';
        *to++ = 't';
    } else if (isControlCharacter(code)) {
        *to++ = '\\';
        *to++ = 'x';
        *to++ = kUpperDigits[code >> 4];
        *to++ = kUpperDigits[code & 0xF];
    } else {
        to = writeUtf8(code, to);
    }
    return to;
}

inline std::uint32_t utf16Unit(std::string_view bytes, std::size_t index) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * index])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * index + 1])) << 8);
}

#if defined(__SSE2__)
// Eight UTF-16 units that are all printable ASCII other than the backslash, written as eight
// bytes; false (nothing written) otherwise. Most text of a cache is URLs and file names.
inline bool writeAsciiUnits(std::string_view eightUnits, char* to) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(eightUnits.data()));
    const __m128i printable = _mm_and_si128(_mm_cmpgt_epi16(units, _mm_set1_epi16(0x1F)),
                                            _mm_cmplt_epi16(units, _mm_set1_epi16(0x7F)));
    const __m128i plain = _mm_andnot_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16('\\')), printable);
    if (_mm_movemask_epi8(plain) != 0xFFFF)
        return false;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(units, units));
    return true;
}
#endif

} // namespace detail

inline std::size_t hexBound(std::string_view bytes) {
    return 2 * bytes.size();
}

// Lowercase hex, two digits a byte.
inline char* writeHex(std::string_view bytes, char* to) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: each nibble n becomes '0' + n, plus the gap to 'a' when n > 9.
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i letterGap = _mm_set1_epi8('a' - '0' - 10);
    const auto digits = [&](__m128i nibbles) {
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), letterGap);
        return _mm_add_epi8(_mm_add_epi8(nibbles, zero), letters);
    };
    for (; i + 16 <= bytes.size(); i += 16, to += 32) {
        const __m128i chunk =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.substr(i, 16).data()));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(chunk, 4), low);
        const __m128i lowNibbles = _mm_and_si128(chunk, low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                         digits(_mm_unpacklo_epi8(high, lowNibbles)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16),
                         digits(_mm_unpackhi_epi8(high, lowNibbles)));
    }
#endif
    for (; i < bytes.size(); ++i, to += 2)
        std::memcpy(to, &detail::kHexPairs[2 * static_cast<unsigned char>(bytes[i])], 2);
    return to;
}

// Every UTF-16 unit takes at most four characters (a \xHH, or a BMP character's three UTF-8
// bytes); a surrogate pair, two units, takes four.
inline std::size_t utf16Bound(std::string_view bytes) {
    return 2 * bytes.size();
}

// UTF-16LE up to the first NUL; a lone surrogate becomes U+FFFD.
inline char* writeUtf16(std::string_view bytes, char* to) {
    const std::size_t units = bytes.size() / 2;
    std::size_t i = 0;
    while (i < units) {
#if defined(__SSE2__)
        if (i + 8 <= units && detail::writeAsciiUnits(bytes.substr(2 * i, 16), to)) {
            i += 8;
            to += 8;
            continue;
        }
#endif
        // One unit (or a surrogate pair) at a time up to the next block of eight.
        for (const std::size_t end = std::min(units, i + 8); i < end; ++i) {
            std::uint32_t code = detail::utf16Unit(bytes, i);
            if (code == 0)
                return to;
            if (code < 0x80 && code != '\\' && !detail::isControlCharacter(code)) {
                *to++ = static_cast<char>(code);
                continue;
            }
            const std::uint32_t low = i + 1 < units ? detail::utf16Unit(bytes, i + 1) : 0;
            if (code >= 0xD800 && code < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else if (code >= 0xD800 && code < 0xE000) {
                code = 0xFFFD;
            }
            to = detail::writeCharacter(code, to);
        }
    }
    return to;
}

// A byte takes at most four characters: a \xHH, or three UTF-8 bytes of its Windows-1252 character.
inline std::size_t ansiBound(std::string_view bytes) {
    return 4 * bytes.size();
}

// 8-bit text as Windows-1252 up to the first NUL.
inline char* writeAnsi(std::string_view bytes, char* to) {
    static constexpr std::uint16_t k80To9F[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0)
            break;
        to = detail::writeCharacter(byte >= 0x80 && byte < 0xA0 ? k80To9F[byte - 0x80] : byte, to);
    }
    return to;
}

inline std::size_t valueBound(const formats::ese::Column& column, std::string_view bytes) {
    using namespace formats::ese;
    switch (column.type) {
    case kBit:
        return 5;
    case kUnsignedByte:
    case kShort:
    case kUnsignedShort:
    case kLong:
    case kUnsignedLong:
    case kCurrency:
    case kLongLong:
        return std::max(detail::kIntegerBound, hexBound(bytes));
    case kFloat:
    case kDouble:
    case kDateTime:
        return std::max(detail::kFloatBound, hexBound(bytes));
    case kGuid:
        return std::max(detail::kGuidBound, hexBound(bytes));
    case kText:
    case kLongText:
        return column.codePage == 1200 ? utf16Bound(bytes) : ansiBound(bytes);
    default:
        return hexBound(bytes);
    }
}

// One value in at most valueBound() characters.
inline char* writeValue(const formats::ese::Column& column, std::string_view bytes, char* to) {
    using namespace formats::ese;
    switch (column.type) {
    case kBit: {
        const std::string_view word = bytes.size() == 1 && bytes[0] != 0 ? "true" : "false";
        std::memcpy(to, word.data(), word.size());
        return to + word.size();
    }
    case kUnsignedByte:
    case kShort:
    case kUnsignedShort:
    case kLong:
    case kUnsignedLong:
    case kCurrency:
    case kLongLong:
        if (const auto value = integerValue(column, bytes))
            return detail::writeInteger(*value, to);
        break;
    case kFloat:
        if (bytes.size() == 4) {
            float value = 0;
            std::memcpy(&value, bytes.data(), 4);
            return to + std::snprintf(to, detail::kFloatBound, "%f", static_cast<double>(value));
        }
        break;
    case kDouble:
    case kDateTime:
        if (bytes.size() == 8) {
            double value = 0;
            std::memcpy(&value, bytes.data(), 8);
            return to + std::snprintf(to, detail::kFloatBound, "%f", value);
        }
        break;
    case kGuid:
        if (bytes.size() == 16) {
            const auto b = [&](int i) { return static_cast<unsigned char>(bytes[i]); };
            // snprintf writes the NUL after the 38 characters: room for it is not promised.
            char guid[detail::kGuidBound + 1];
            std::snprintf(guid, sizeof guid,
                          "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                          b(3), b(2), b(1), b(0), b(5), b(4), b(7), b(6), b(8), b(9), b(10), b(11),
                          b(12), b(13), b(14), b(15));
            std::memcpy(to, guid, detail::kGuidBound);
            return to + detail::kGuidBound;
        }
        break;
    case kText:
    case kLongText:
        return column.codePage == 1200 ? writeUtf16(bytes, to) : writeAnsi(bytes, to);
    default:
        break;
    }
    return writeHex(bytes, to);
}

// One row (a Row or a RowView), tab-separated; the values of a multi-value column separated by
// "; ". Its bound, a loose one that costs no look at the columns' types: no value takes more
// than four characters a byte or, for a number, kFloatBound.
template <typename RowType>
std::size_t rowBound(const formats::ese::Table& table, const RowType& row) {
    const std::size_t columns = std::min(table.columns.size(), row.cells.size());
    std::size_t bound = columns;
    for (std::size_t i = 0; i < columns; ++i) {
        for (const auto& value : row.cells[i].values)
            bound += 2 + detail::kFloatBound + 4 * value.size();
    }
    return bound;
}

template <typename RowType>
char* writeRow(const formats::ese::Table& table, const RowType& row, char* to) {
    const std::size_t columns = std::min(table.columns.size(), row.cells.size());
    for (std::size_t i = 0; i < columns; ++i) {
        if (i > 0)
            *to++ = '\t';
        const auto& values = row.cells[i].values;
        for (std::size_t v = 0; v < values.size(); ++v) {
            if (v > 0) {
                *to++ = ';';
                *to++ = ' ';
            }
            to = writeValue(table.columns[i], values[v], to);
        }
    }
    return to;
}

// The same, appended to a string.
template <typename Write> void appendTo(std::string& out, std::size_t bound, Write write) {
    const std::size_t at = out.size();
    out.resize(at + bound);
    char* const end = write(out.data() + at);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

inline void appendAnsi(std::string_view bytes, std::string& out) {
    appendTo(out, ansiBound(bytes), [&](char* to) { return writeAnsi(bytes, to); });
}

inline void appendValue(const formats::ese::Column& column, std::string_view bytes,
                        std::string& out) {
    appendTo(out, valueBound(column, bytes),
             [&](char* to) { return writeValue(column, bytes, to); });
}

template <typename RowType>
void appendRow(const formats::ese::Table& table, const RowType& row, std::string& out) {
    appendTo(out, rowBound(table, row), [&](char* to) { return writeRow(table, row, to); });
}

} // namespace esedump
