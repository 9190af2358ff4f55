#include "formats/chromiumcache/ChromiumCacheReader.h"

#include "formats/chromiumcache/Internal.h"

#include <array>

namespace formats::chromiumcache {

namespace {

bool IsDigits(std::string_view text) {
    if (text.empty() || text.size() > 20)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The header block: from the status line to its double NUL (or the end of the bytes given).
std::string_view HeaderBlock(std::string_view text) {
    if (auto end = text.find(std::string_view("\0\0", 2)); end != std::string_view::npos)
        text = text.substr(0, end + 1);
    return text;
}

} // namespace

CacheKey ParseCacheKey(std::string_view key) {
    CacheKey parts;
    // "1/0/": leading numeric fields of the key (upload id, credentials) end in '/'.
    std::string_view rest = key;
    for (int field = 0; field < 2; ++field) {
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos || !IsDigits(rest.substr(0, slash)))
            break;
        rest.remove_prefix(slash + 1);
    }
    parts.sparse = key.starts_with("Range_") || rest.starts_with("Range_");
    const auto space = rest.rfind(' ');
    parts.url = space == std::string_view::npos ? rest : rest.substr(space + 1);
    return parts;
}

std::optional<StoredResponse> ParseStoredResponse(std::string_view stream0) {
    if (stream0.size() > kMaxHeadStreamBytes)
        stream0 = stream0.substr(0, kMaxHeadStreamBytes);
    const platform::ByteReader bytes(stream0);
    StoredResponse stored;

    // The pickle: payload size, flags, [extra flags], request time, response time, [original
    // response time], then the header block as a length-prefixed string. Which optional fields
    // are there depends on the writer's version; the string is known by its "HTTP/" start.
    for (std::uint64_t at : {24u, 28u, 32u, 36u}) {
        auto length = bytes.u32(at);
        if (!length || *length > stream0.size())
            continue;
        auto text = bytes.bytes(at + 4, *length);
        if (!text || !text->starts_with("HTTP/"))
            continue;
        const std::uint64_t timesAt = (at == 28 || at == 36) ? 12 : 8;
        stored.requestTime = http::TicksFromWindowsMicroseconds(
            static_cast<std::int64_t>(bytes.u64(timesAt).value_or(0)));
        stored.responseTime = http::TicksFromWindowsMicroseconds(
            static_cast<std::int64_t>(bytes.u64(timesAt + 8).value_or(0)));
        stored.head = http::ParseResponseHead(HeaderBlock(*text));
        if (stored.head.status != 0)
            return stored;
    }

    // Another layout: the header block wherever a status line starts.
    const auto start = stream0.find("HTTP/");
    if (start == std::string_view::npos)
        return std::nullopt;
    stored.requestTime = stored.responseTime = 0;
    stored.head = http::ParseResponseHead(HeaderBlock(stream0.substr(start)));
    if (stored.head.status == 0)
        return std::nullopt;
    return stored;
}

bool TakeKey(std::string_view key, formats::http::CachedResponse& out, ChromiumCacheStats& stats) {
    const CacheKey parts = ParseCacheKey(key);
    if (parts.sparse) {
        ++stats.skippedSparse;
        return false;
    }
    out.key.assign(key);
    out.url.assign(parts.url);
    return true;
}

std::uint32_t Crc32(std::string_view bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> made{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            made[n] = c;
        }
        return made;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes)
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::unique_ptr<ChromiumCacheReader> ChromiumCacheReader::Open(const StoreFiles& store) {
    if (auto blockfile = OpenBlockfile(store))
        return blockfile;
    return OpenSimple(store);
}

} // namespace formats::chromiumcache
