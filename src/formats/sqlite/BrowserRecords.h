#pragma once
// What the history and cookie databases of every browser come down to, in one shape: a visited
// address, and the cookies of one host and path. Times are 100-nanosecond ticks since
// 1601-01-01 UTC (see formats/http/CachedResponse.h); 0: unknown.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace formats::sqlite {

struct HistoryRow {
    std::string url;
    std::string title;
    std::uint64_t lastVisit = 0;
    std::uint32_t visitCount = 0;
};

// The cookies a profile holds for one host and path; their names and values stay unread.
struct CookieGroup {
    // The host without the leading '.' a domain cookie is stored with, as it is shown
    // (Cookie:<user>@github.com/); `domain` tells that it was there. The two kinds are different
    // cookies to the browser (a domain cookie is also sent to every subdomain), so the groups are
    // kept apart: two groups may show the same host and path.
    std::string host;
    std::string path;
    bool domain = false;
    std::uint64_t lastAccess = 0; // the latest of the group's cookies, each of the three
    std::uint64_t created = 0;
    std::uint64_t expires = 0;
    std::uint32_t cookies = 0;
    std::uint64_t bytes = 0; // lengths of the names and values, summed
};

struct ReadLimits {
    std::uint64_t maxRows = 4'000'000;         // rows of the table looked at
    std::size_t maxUrlBytes = 64 * 1024;       // a longer address (or host, path) is skipped
    std::size_t maxTitleBytes = 4 * 1024;      // a longer title is cut
    std::uint64_t maxTextBytes = 512ULL << 20; // text kept over all rows
};

struct ReadStats {
    std::uint64_t rows = 0;    // rows of the table looked at
    std::uint64_t skipped = 0; // rows left out: too long, empty, or holding oversized values
    bool truncated = false;    // a limit ended the read early
    std::string error;         // why the table could not be read (to the end); empty: it was
};

// The groups of cookies in the order their first cookie was read.
class CookieGrouper {
public:
    struct Cookie {
        std::string_view host; // as stored
        std::string_view path;
        std::uint64_t lastAccess = 0;
        std::uint64_t created = 0;
        std::uint64_t expires = 0;
        std::uint64_t bytes = 0;
    };
    // False (the cookie is not kept) when its host is empty.
    bool add(const Cookie& cookie);
    // The same within the limits of a read: false for a host or path past maxUrlBytes; once the
    // text kept passes maxTextBytes, nothing more is kept and the read is marked truncated.
    bool add(const Cookie& cookie, const ReadLimits& limits, ReadStats& stats);
    std::uint64_t textBytes() const { return textBytes_; }
    std::vector<CookieGroup> take() { return std::move(groups_); }

private:
    std::vector<CookieGroup> groups_;
    std::map<std::pair<std::string, std::string>, std::size_t, std::less<>> index_;
    std::uint64_t textBytes_ = 0;
};

// The longest start of `text` that is at most `maxBytes` long and ends on a whole UTF-8
// character (when it was valid UTF-8 to begin with).
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);

} // namespace formats::sqlite
