/*
 * Empties a response so it can be filled again, and reads a body's stored bytes out of its file in
 * the store, refusing a body that is absent, too large or out of range.
 */
#include "formats/http/CachedResponse.h"

namespace formats::http {

void CachedResponse::clear() {
    url.clear();
    key.clear();
    created = lastUsed = lastModified = expires = 0;
    useCount = 0;
    head.clear();
    headMissing = false;
    bodySize = 0;
    body.file.clear();
    body.offset = body.size = 0;
    bodyMissing = false;
}

std::optional<std::string> ReadStoredBody(const StoreFiles& store, const BodyLocation& body,
                                          std::uint64_t maxBytes) {
    if (body.file.empty() || body.size > maxBytes)
        return std::nullopt;
    const std::uint64_t end = body.offset + body.size;
    // The sum wrapped past 2^64, so no file could hold this range.
    if (end < body.offset)
        return std::nullopt;
    // The file is asked for with no size bound, and the body's range is cut from it afterwards;
    // maxBytes limits only the copy that is returned.
    auto contents = store.read(body.file, ~std::uint64_t{0});
    if (!contents)
        return std::nullopt;
    auto bytes = contents->reader().bytes(body.offset, body.size);
    if (!bytes)
        return std::nullopt;
    return std::string(*bytes);
}

} // namespace formats::http
