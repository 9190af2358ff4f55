/*
 * Reads Chromium's urls and cookies tables through sqlite::ScanRows, which hands each row's wanted
 * columns, in the order they are named, to a callback. History rows are built directly under a
 * running text budget, while cookie rows go to a CookieGrouper that merges them. Small helpers
 * clamp raw integers into counts, sizes and ticks.
 */
#include "formats/chromiumdb/ChromiumDatabases.h"

#include "formats/http/CachedResponse.h"
#include "formats/sqlite/TableRows.h"

#include <algorithm>

namespace formats::chromiumdb {

using sqlite::WantedColumn;
using Read = WantedColumn::Read;

namespace {

// Clamps into the 32-bit range: -3 gives 0 and 5000000000 gives 4294967295.
std::uint32_t Count(std::int64_t value) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, UINT32_MAX));
}

std::uint64_t Ticks(std::int64_t micros) {
    return http::TicksFromWindowsMicroseconds(micros);
}

// Zero and negative lengths both give 0.
std::uint64_t Length(std::int64_t bytes) {
    return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

} // namespace

std::vector<sqlite::HistoryRow> ReadChromiumHistory(sqlite::BrowserDatabase& db,
                                                    const sqlite::ReadLimits& limits,
                                                    sqlite::ReadStats& stats) {
    // Indices into the row, in the order the columns are listed below.
    enum { Url, Title, VisitCount, LastVisit };
    std::vector<sqlite::HistoryRow> history;
    std::uint64_t textBytes = 0;
    // urls.id is the table's INTEGER PRIMARY KEY in every schema, so rowid order is id order.
    sqlite::ScanRows(
        db, "urls", {{"url", Read::Value, true}, {"title"}, {"visit_count"}, {"last_visit_time"}},
        limits, stats, [&](const sqlite::TableRows& row) {
            const std::string_view url = row.text(Url);
            // An empty or oversized url is refused as a whole rather than cut like the title.
            if (url.empty() || url.size() > limits.maxUrlBytes)
                return false;
            const std::string_view title = sqlite::CutUtf8(row.text(Title), limits.maxTitleBytes);
            textBytes += url.size() + title.size();
            // textBytes only grows, so once it passes the limit this row and every later one are
            // dropped while the scan goes on.
            if (textBytes > limits.maxTextBytes) {
                stats.truncated = true;
                return true;
            }
            history.push_back({std::string(url), std::string(title), Ticks(row.integer(LastVisit)),
                               Count(row.integer(VisitCount))});
            return true;
        });
    return history;
}

std::vector<sqlite::CookieGroup> ReadChromiumCookies(sqlite::BrowserDatabase& db,
                                                     const sqlite::ReadLimits& limits,
                                                     sqlite::ReadStats& stats) {
    // Indices into the row, in the order the columns are listed below.
    enum { Host, Path, Created, Expires, LastAccess, Name, Value, EncryptedValue };
    sqlite::CookieGrouper groups;
    sqlite::ScanRows(db, "cookies",
                     {{"host_key", Read::Value, true},
                      {"path"},
                      {"creation_utc"},
                      {"expires_utc"},
                      {"last_access_utc"},
                      {"name", Read::ByteLength},
                      {"value", Read::ByteLength},
                      {"encrypted_value", Read::ByteLength}},
                     limits, stats, [&](const sqlite::TableRows& row) {
                         // Cookie contents are reduced to one size, the sum of the name, value and
                         // encrypted-value lengths: 3 + 0 + 40 gives 43.
                         return groups.add(
                             {row.text(Host), row.text(Path), Ticks(row.integer(LastAccess)),
                              Ticks(row.integer(Created)), Ticks(row.integer(Expires)),
                              Length(row.integer(Name)) + Length(row.integer(Value)) +
                                  Length(row.integer(EncryptedValue))},
                             limits, stats);
                     });
    return groups.take();
}

} // namespace formats::chromiumdb
