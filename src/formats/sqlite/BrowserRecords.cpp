/*
 * Folds cookie rows into one group per exact host and path, keeping counts, byte totals and the
 * latest times, within the reader's limits. It also cuts UTF-8 text at a character boundary.
 */
#include "formats/sqlite/BrowserRecords.h"

#include <algorithm>

namespace formats::sqlite {

bool CookieGrouper::add(const Cookie& cookie, const ReadLimits& limits, ReadStats& stats) {
    if (cookie.host.size() > limits.maxUrlBytes || cookie.path.size() > limits.maxUrlBytes)
        return false;
    // The total is checked before adding, so the last group may pass maxTextBytes. Later cookies
    // are dropped but still reported as handled.
    if (textBytes_ > limits.maxTextBytes) {
        stats.truncated = true;
        return true;
    }
    return add(cookie);
}

bool CookieGrouper::add(const Cookie& cookie) {
    if (cookie.host.empty() || cookie.host == ".")
        return false;
    auto key = std::make_pair(std::string(cookie.host), std::string(cookie.path));
    auto found = index_.find(key);
    if (found == index_.end()) {
        CookieGroup group;
        // A leading dot marks a domain cookie and is stripped: ".example.org" becomes host
        // "example.org" with domain set.
        group.domain = cookie.host.front() == '.';
        group.host = std::string(group.domain ? cookie.host.substr(1) : cookie.host);
        group.path = std::string(cookie.path);
        // Counted twice because both the index key and the group hold a copy.
        textBytes_ += 2 * (key.first.size() + key.second.size());
        found = index_.emplace(std::move(key), groups_.size()).first;
        groups_.push_back(std::move(group));
    }
    CookieGroup& group = groups_[found->second];
    group.lastAccess = std::max(group.lastAccess, cookie.lastAccess);
    group.created = std::max(group.created, cookie.created);
    group.expires = std::max(group.expires, cookie.expires);
    // The count stops at UINT32_MAX rather than wrapping.
    if (group.cookies != UINT32_MAX)
        ++group.cookies;
    group.bytes += cookie.bytes;
    return true;
}

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace formats::sqlite
