/*
 * Reads browser history and cookies out of two SQLite tables and converts their raw columns into
 * the records of `formats::sqlite`. Each reader passes `ScanRows` a column list together with an
 * enum whose positions index that list. The reader then turns each row into a record inside the
 * callback. History rows are collected directly, under a shared budget for URL and title bytes.
 * Cookie rows go through a `CookieGrouper`, which forms the groups that are returned. The helpers
 * in the anonymous namespace clamp stored integers into unsigned ranges, so damaged values become
 * 0 or a bound instead of wrapping.
 */
#include "formats/firefoxdb/FirefoxDatabases.h"

#include "formats/http/CachedResponse.h"
#include "formats/sqlite/TableRows.h"

#include <algorithm>

namespace formats::firefoxdb {

using sqlite::WantedColumn;
using Read = WantedColumn::Read;

namespace {

// The largest microsecond count m for which m*10 + kUnixEpochTicks still fits in 64 bits; `Ticks`
// returns 0 for anything larger, so the conversion cannot wrap.
constexpr std::int64_t kMaxUnixMicros =
    static_cast<std::int64_t>((UINT64_MAX - http::kUnixEpochTicks) / 10);

std::uint64_t Ticks(std::int64_t micros) {
    return micros > kMaxUnixMicros ? 0 : http::TicksFromUnixMicroseconds(micros);
}

// Clamps into the 32-bit range: -3 becomes 0, and 5'000'000'000 becomes 4'294'967'295.
std::uint32_t Count(std::int64_t value) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, UINT32_MAX));
}

// Non-positive byte lengths become 0, so name and value lengths can be added as unsigned values.
std::uint64_t Length(std::int64_t bytes) {
    return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

} // namespace

std::uint64_t TicksFromCookieExpiry(std::int64_t expiry) {
    constexpr std::int64_t kLargestSeconds = 100'000'000'000; // about the year 5138
    // Example: 1'700'000'000'000 is above the bound and becomes 1'700'000'000 seconds. A value
    // still above the bound after the division (over 10^14) gives 0.
    if (expiry > kLargestSeconds)
        expiry /= 1000;
    return expiry > kLargestSeconds ? 0 : http::TicksFromUnixSeconds(expiry);
}

std::vector<sqlite::HistoryRow> ReadFirefoxHistory(sqlite::BrowserDatabase& db,
                                                   const sqlite::ReadLimits& limits,
                                                   sqlite::ReadStats& stats) {
    // These positions must follow the order of the column list given to `ScanRows` below; reorder
    // both together.
    enum { Url, Title, VisitCount, LastVisit };
    std::vector<sqlite::HistoryRow> history;
    std::uint64_t textBytes = 0;
    sqlite::ScanRows(db, "moz_places",
                     {{"url", Read::Value, true}, {"title"}, {"visit_count"}, {"last_visit_date"}},
                     limits, stats, [&](const sqlite::TableRows& row) {
                         const std::int64_t visits = row.integer(VisitCount);
                         // This row returns true like a kept row, while a bad URL below returns
                         // false.
                         if (visits <= 0 && row.isNull(LastVisit))
                             return true; // a bookmark or a place only linked to: no trace
                         const std::string_view url = row.text(Url);
                         if (url.empty() || url.size() > limits.maxUrlBytes)
                             return false;
                         const std::string_view title =
                             sqlite::CutUtf8(row.text(Title), limits.maxTitleBytes);
                         textBytes += url.size() + title.size();
                         // `textBytes` only grows, so once the budget is passed every later row is
                         // dropped as well; only the truncated flag records this.
                         if (textBytes > limits.maxTextBytes) {
                             stats.truncated = true;
                             return true;
                         }
                         history.push_back({std::string(url), std::string(title),
                                            Ticks(row.integer(LastVisit)), Count(visits)});
                         return true;
                     });
    return history;
}

std::vector<sqlite::CookieGroup> ReadFirefoxCookies(sqlite::BrowserDatabase& db,
                                                    const sqlite::ReadLimits& limits,
                                                    sqlite::ReadStats& stats) {
    // Indexes into the column list below, in the same order.
    enum { Host, Path, Created, Expiry, LastAccess, Name, Value };
    sqlite::CookieGrouper groups;
    // Firefox 3.0 had neither lastAccessed nor creationTime: they read as unknown.
    sqlite::ScanRows(db, "moz_cookies",
                     {{"host", Read::Value, true},
                      {"path"},
                      {"creationTime"},
                      {"expiry"},
                      {"lastAccessed"},
                      {"name", Read::ByteLength},
                      {"value", Read::ByteLength}},
                     limits, stats, [&](const sqlite::TableRows& row) {
                         // `name` and `value` are read as byte lengths, so only their combined
                         // size is stored. The record takes last access before creation, which is
                         // the reverse of the column order. The callback's result is whatever
                         // `groups.add` returns.
                         return groups.add({row.text(Host), row.text(Path),
                                            Ticks(row.integer(LastAccess)),
                                            Ticks(row.integer(Created)),
                                            TicksFromCookieExpiry(row.integer(Expiry)),
                                            Length(row.integer(Name)) + Length(row.integer(Value))},
                                           limits, stats);
                     });
    return groups.take();
}

} // namespace formats::firefoxdb
