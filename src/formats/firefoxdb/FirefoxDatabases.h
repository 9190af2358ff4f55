#pragma once
// Firefox's places.sqlite (history) and cookies.sqlite, from the schemas of Firefox 3 on. Times
// there are microseconds since 1970, but a cookie's expiry is in seconds.

#include "formats/sqlite/BrowserDatabase.h"
#include "formats/sqlite/BrowserRecords.h"

#include <vector>

namespace formats::firefoxdb {

// The places of moz_places that were visited (a visit count or a last visit), in id order;
// bookmarks and other never-visited places are left out without being counted as skipped.
std::vector<sqlite::HistoryRow> ReadFirefoxHistory(sqlite::BrowserDatabase& db,
                                                   const sqlite::ReadLimits& limits,
                                                   sqlite::ReadStats& stats);

// The cookies of moz_cookies, one group per host and path in the order of their first row; the
// values are only measured.
std::vector<sqlite::CookieGroup> ReadFirefoxCookies(sqlite::BrowserDatabase& db,
                                                    const sqlite::ReadLimits& limits,
                                                    sqlite::ReadStats& stats);

// A cookie's expiry as ticks. Stored in seconds; a value too large to be seconds (beyond the
// year 5000) is taken as milliseconds, which later versions may store. 0: none or out of range.
std::uint64_t TicksFromCookieExpiry(std::int64_t expiry);

} // namespace formats::firefoxdb
