#include "formats/chromiumcache/ChromiumCacheReader.h"

#include "formats/chromiumcache/Internal.h"

#include <zlib.h>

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
    StoredResponse stored;
    if (!ParseStoredResponse(stream0, stored))
        return std::nullopt;
    return stored;
}

bool ParseStoredResponse(std::string_view stream0, StoredResponse& stored) {
    if (stream0.size() > kMaxHeadStreamBytes)
        stream0 = stream0.substr(0, kMaxHeadStreamBytes);
    const platform::ByteReader bytes(stream0);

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
        http::ParseResponseHead(HeaderBlock(*text), stored.head);
        if (stored.head.status != 0)
            return true;
    }

    // Another layout: the header block wherever a status line starts.
    const auto start = stream0.find("HTTP/");
    if (start == std::string_view::npos) {
        stored.head.clear();
        return false;
    }
    stored.requestTime = stored.responseTime = 0;
    http::ParseResponseHead(HeaderBlock(stream0.substr(start)), stored.head);
    return stored.head.status != 0;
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
    // zlib's CRC-32 is the one the cache writes; it takes at most 4 GiB - 1 bytes a call.
    uLong crc = crc32(0L, Z_NULL, 0);
    while (!bytes.empty()) {
        const auto step = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), step);
        bytes.remove_prefix(step);
    }
    return static_cast<std::uint32_t>(crc);
}

std::unique_ptr<ChromiumCacheReader> ChromiumCacheReader::Open(const StoreFiles& store) {
    if (auto blockfile = OpenBlockfile(store))
        return blockfile;
    return OpenSimple(store);
}

} // namespace formats::chromiumcache
