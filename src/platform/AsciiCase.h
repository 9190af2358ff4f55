#pragma once
// Case folding of the ASCII letters A to Z only. Names that the program matches on (folders,
// files, modules, key paths) are compared this way, whatever the process locale: a locale's
// rules (Turkish dotless i, the upper half of an 8-bit code page) must not decide whether a
// name is found.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {

constexpr char AsciiFold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiFold(x) == AsciiFold(y);
           });
}

namespace ascii_case_detail {

using Bytes16 = unsigned char __attribute__((vector_size(16)));

// The sixteen bytes at `from`, and 0xFF in each place that holds one of A to Z.
inline Bytes16 Load16(const char* from) {
    Bytes16 bytes;
    std::memcpy(&bytes, from, sizeof bytes);
    return bytes;
}
inline Bytes16 UpperCaseMask(Bytes16 bytes) {
    return reinterpret_cast<Bytes16>((bytes >= 'A') & (bytes <= 'Z'));
}

} // namespace ascii_case_detail

// Copies `text` to `to` (text.size() bytes) with only A to Z lower-cased. Addresses are folded
// by the hundred thousand at start-up, so sixteen bytes are done at a time (the compiler turns
// the vector operations into the machine's instructions, or plain byte loops where it has none).
inline void CopyFoldingAsciiCase(std::string_view text, char* to) {
    using namespace ascii_case_detail;
    std::size_t at = 0;
    for (; at + sizeof(Bytes16) <= text.size(); at += sizeof(Bytes16)) {
        Bytes16 bytes = Load16(text.data() + at);
        bytes += UpperCaseMask(bytes) & 0x20;
        std::memcpy(to + at, &bytes, sizeof bytes);
    }
    for (; at < text.size(); ++at)
        to[at] = AsciiFold(text[at]);
}

// Whether `text` holds any of A to Z; sixteen bytes looked at a time, as above.
inline bool HoldsAsciiUpperCase(std::string_view text) {
    using namespace ascii_case_detail;
    std::size_t at = 0;
    for (; at + sizeof(Bytes16) <= text.size(); at += sizeof(Bytes16)) {
        const Bytes16 upper = UpperCaseMask(Load16(text.data() + at));
        std::uint64_t halves[2];
        std::memcpy(halves, &upper, sizeof halves);
        if ((halves[0] | halves[1]) != 0)
            return true;
    }
    for (; at < text.size(); ++at)
        if (text[at] >= 'A' && text[at] <= 'Z')
            return true;
    return false;
}

// A copy of `text` with only A to Z lower-cased; every other byte stays as it is.
inline std::string AsciiLowerCase(std::string_view text) {
    std::string result(text.size(), '\0');
    CopyFoldingAsciiCase(text, result.data());
    return result;
}

} // namespace platform
