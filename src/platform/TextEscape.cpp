#include "platform/TextEscape.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Whether the bytes from `at` on would be read as an escape if a single backslash came first.
inline bool readsAsEscapeAfterBackslash(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return false;
    const char next = text[at];
    if (next == '\\' || isControl(static_cast<unsigned char>(next)))
        return true;
    return next == 'x' && at + 2 < text.size() && isHexDigit(text[at + 1]) &&
           isHexDigit(text[at + 2]);
}

} // namespace

bool HasControlCharacters(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return isControl(static_cast<unsigned char>(c)); });
}

namespace {

// Whether a byte of text[from, to) needs escaping; the look-ahead after a backslash sees all of
// `text`.
bool needsEscapingIn(std::string_view text, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (isControl(c) || (c == '\\' && readsAsEscapeAfterBackslash(text, i + 1)))
            return true;
    }
    return false;
}

// Sixteen bytes as one value: the compiler turns the operations below into the machine's vector
// instructions (plain byte loops where it has none).
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// Whether `lanes` (each 0 or 0xFF) has a set lane.
bool anyLane(Bytes16 lanes) {
    std::uint64_t halves[2];
    std::memcpy(halves, &lanes, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// Whether the sixteen bytes at `bytes` hold a control character, or a backslash before a
// backslash or an "x"; reads seventeen bytes.
bool holdsCandidate(const char* bytes) {
    Bytes16 here;
    Bytes16 next; // its byte i is the byte after here's byte i
    std::memcpy(&here, bytes, sizeof here);
    std::memcpy(&next, bytes + 1, sizeof next);
    const Bytes16 control = (here < 0x20) | (here == 0x7F);
    const Bytes16 backslash = here == '\\';
    const Bytes16 followed = (next == '\\') | (next == 'x');
    return anyLane(control | (backslash & followed));
}

} // namespace

// Addresses and paths are printed by the hundred thousand and almost never need escaping: sixteen
// bytes are looked at a time, with the sixteen that follow them one byte on. A backslash matters
// only before another, before a control character (which needs escaping itself) or before "x",
// so a Windows path's backslashes cost nothing; only a word with a candidate is looked at bytewise.
bool NeedsEscaping(std::string_view text) {
    constexpr std::size_t kStep = sizeof(Bytes16);
    std::size_t at = 0;
    for (; at + kStep + 1 <= text.size(); at += kStep) {
        if (holdsCandidate(text.data() + at) && needsEscapingIn(text, at, at + kStep))
            return true;
    }
    // The last bytes, padded with a letter that is neither special nor "x".
    char last[2 * kStep];
    std::memset(last, 'a', sizeof last);
    std::memcpy(last, text.data() + at, text.size() - at);
    return holdsCandidate(last) && needsEscapingIn(text, at, text.size());
}

std::string EscapeControlCharacters(std::string_view text) {
    if (!NeedsEscaping(text))
        return std::string(text);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (isControl(c)) {
            escaped += "\\x";
            escaped += kDigits[c >> 4];
            escaped += kDigits[c & 0xF];
        } else if (c == '\\' && readsAsEscapeAfterBackslash(text, i + 1)) {
            escaped += "\\\\";
        } else {
            escaped += static_cast<char>(c);
        }
    }
    return escaped;
}

std::string UnescapeControlCharacters(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            plain += '\\';
            ++i;
        } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
                   isHexDigit(text[i + 2]) && isHexDigit(text[i + 3])) {
            plain += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
            i += 3;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

} // namespace platform
