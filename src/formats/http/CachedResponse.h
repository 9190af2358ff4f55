#pragma once
// One response as a browser's HTTP disk cache keeps it, whatever the cache's format: the
// resource's address, its times and counts, the stored head, and where its body lies. The readers
// of each format fill it; the containers map it to cache entries; the window reads the body
// through it.

#include "formats/StoreFiles.h"
#include "formats/http/ResponseHead.h"

#include <cstdint>
#include <optional>
#include <string>

namespace formats::http {

// Times are 100-nanosecond ticks since 1601-01-01 UTC, as Windows keeps them; 0: unknown.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000ULL;
constexpr std::uint64_t TicksFromUnixSeconds(std::int64_t seconds) {
    return seconds <= 0 ? 0
                        : kUnixEpochTicks + static_cast<std::uint64_t>(seconds) * kTicksPerSecond;
}
constexpr std::uint64_t TicksFromUnixMicroseconds(std::int64_t micros) {
    return micros <= 0 ? 0 : kUnixEpochTicks + static_cast<std::uint64_t>(micros) * 10;
}
// Microseconds since 1601, as Chromium keeps them.
constexpr std::uint64_t TicksFromWindowsMicroseconds(std::int64_t micros) {
    return micros <= 0 || static_cast<std::uint64_t>(micros) > ~std::uint64_t{0} / 10
               ? 0
               : static_cast<std::uint64_t>(micros) * 10;
}

// Where a stored body lies: a range of one file of the store. An empty file name: no body.
struct BodyLocation {
    std::string file;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

struct CachedResponse {
    std::string url; // the resource's address, from the cache key
    std::string key; // the key as stored
    std::uint64_t created = 0;
    std::uint64_t lastUsed = 0;
    std::uint64_t lastModified = 0;
    std::uint64_t expires = 0;
    std::uint32_t useCount = 0; // how often it was read from the cache, where the format counts it
    ResponseHead head;          // empty when the stored head is missing
    bool headMissing = false;
    std::uint64_t bodySize = 0; // as the entry records it
    BodyLocation body;          // the body as stored (still content-encoded)
    bool bodyMissing = false;   // its file is absent or short, or a check on it failed

    // As a response made anew, keeping the room its texts took: a reader fills one response per
    // entry, and the texts of the last one are mostly large enough for the next.
    void clear();
};

// The stored bytes of a body, at most maxBytes of them; nullopt when the body is missing, its
// file is shorter than the location says, or it is larger than maxBytes.
std::optional<std::string> ReadStoredBody(const StoreFiles& store, const BodyLocation& body,
                                          std::uint64_t maxBytes);

} // namespace formats::http
