#pragma once
// What the two format readers share inside this folder; not for use outside it.

#include "formats/StoreFiles.h"
#include "formats/http/CachedResponse.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace formats::chromiumcache {

class ChromiumCacheReader;
struct ChromiumCacheStats;

// CRC-32 (the zlib one: reflected polynomial 0xEDB88320, start and end inverted).
std::uint32_t Crc32(std::string_view bytes);

constexpr std::uint32_t kBlockfileIndexMagic = 0xC103CAC3;
constexpr std::uint32_t kBlockFileMagic = 0xC104CAC3;
constexpr std::uint64_t kSimpleInitialMagic = 0xfcfb6d1ba7725c30ULL;
constexpr std::uint64_t kSimpleFinalMagic = 0xf4fa6f45970d41d8ULL;
constexpr std::uint64_t kSimpleIndexMagic = 0x656e74657220796fULL;

// Null when `index` is not a blockfile index of a known version.
std::unique_ptr<ChromiumCacheReader> OpenBlockfile(const StoreFiles& store);
// Null when there is neither the-real-index nor an entry file.
std::unique_ptr<ChromiumCacheReader> OpenSimple(const StoreFiles& store);

// Fills key and url of `out` from a key as stored; false (and counts) for a Range_ key.
bool TakeKey(std::string_view key, formats::http::CachedResponse& out, ChromiumCacheStats& stats);

} // namespace formats::chromiumcache
