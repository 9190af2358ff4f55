#include "EntryLine.h"

#include "platform/TextEscape.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace urlcachedump {

char* Output::claim(std::size_t bytes) {
    if (used_ + bytes > buffer_.size()) {
        flush();
        if (bytes > buffer_.size())
            buffer_.resize(bytes);
    }
    return buffer_.data() + used_;
}

bool Output::flush() {
    if (used_ != 0 && std::fwrite(buffer_.data(), 1, used_, stdout) != used_)
        failed_ = true;
    used_ = 0;
    if (std::fflush(stdout) != 0)
        failed_ = true;
    return !failed_;
}

namespace {

char* writeText(char* at, std::string_view text) {
    if (text.empty())
        return at; // a missing text has no bytes to copy from
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

char* writeDecimal(char* at, win::DWORD value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        *at++ = digits[--count];
    return at;
}

// Eight upper-case hexadecimal digits of `value`, most significant first, computed for all eight
// at once: each nibble is spread into a byte of its own and turned into its digit there.
char* writeHex32(char* at, std::uint32_t value) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    std::uint64_t nibbles = value;
    nibbles = (nibbles | (nibbles << 16)) & 0x0000FFFF0000FFFF;
    nibbles = (nibbles | (nibbles << 8)) & 0x00FF00FF00FF00FF;
    nibbles = (nibbles | (nibbles << 4)) & (kOnes * 0x0F);              // byte k holds nibble k
    const std::uint64_t letters = ((nibbles + kOnes * 6) >> 4) & kOnes; // 1 where 10 to 15
    std::uint64_t digits = nibbles + kOnes * '0' + letters * ('A' - '0' - 10);
    if constexpr (std::endian::native == std::endian::little)
        digits = __builtin_bswap64(digits); // the most significant digit first in memory
    std::memcpy(at, &digits, sizeof digits);
    return at + sizeof digits;
}

char* writeFileTime(char* at, const win::FILETIME& time) {
    return writeHex32(writeHex32(at, time.dwHighDateTime), time.dwLowDateTime);
}

// A stored text as printed: as it is, or escaped (kept in `escaped`) when it must be.
std::string_view printable(const char* value, std::string& escaped) {
    if (value == nullptr)
        return {};
    const std::string_view stored(value);
    if (!platform::NeedsEscaping(stored))
        return stored;
    escaped = platform::EscapeControlCharacters(stored);
    return escaped;
}

// Everything but the three texts takes at most this many bytes of a line.
constexpr std::size_t kFixedColumnsBytes = 13 + 1 + 8 + 6 * 10 + 4 * 16; // tabs, newline, numbers

} // namespace

void PrintEntry(Output& out, const win::INTERNET_CACHE_ENTRY_INFOA& entry) {
    std::string escapedUrl;
    std::string escapedFile;
    std::string escapedExtension;
    const std::string_view url = printable(entry.lpszSourceUrlName, escapedUrl);
    const std::string_view file = printable(entry.lpszLocalFileName, escapedFile);
    const std::string_view extension = printable(entry.lpszFileExtension, escapedExtension);

    char* at = out.claim(url.size() + file.size() + extension.size() + kFixedColumnsBytes);
    at = writeText(at, url);
    *at++ = '\t';
    at = writeText(at, file);
    *at++ = '\t';
    at = writeHex32(at, entry.CacheEntryType);
    for (const win::DWORD number :
         {entry.dwUseCount, entry.dwHitRate, entry.dwSizeLow, entry.dwSizeHigh}) {
        *at++ = '\t';
        at = writeDecimal(at, number);
    }
    for (const win::FILETIME* time :
         {&entry.LastModifiedTime, &entry.ExpireTime, &entry.LastAccessTime, &entry.LastSyncTime}) {
        *at++ = '\t';
        at = writeFileTime(at, *time);
    }
    *at++ = '\t';
    at = writeDecimal(at, entry.dwHeaderInfoSize);
    *at++ = '\t';
    at = writeText(at, extension);
    *at++ = '\t';
    at = writeDecimal(at, entry.dwExemptDelta);
    *at++ = '\n';
    out.commit(at);
}

} // namespace urlcachedump
