#pragma once
// The History and Cookies databases of Chromium-family browsers (Chrome, Edge, Brave, Opera,
// Vivaldi, ...), every schema from 2011 on. Times there are microseconds since 1601.

#include "formats/sqlite/BrowserDatabase.h"
#include "formats/sqlite/BrowserRecords.h"

#include <vector>

namespace formats::chromiumdb {

// One row per row of `urls`, in id order (hidden and never-visited addresses included).
std::vector<sqlite::HistoryRow> ReadChromiumHistory(sqlite::BrowserDatabase& db,
                                                    const sqlite::ReadLimits& limits,
                                                    sqlite::ReadStats& stats);

// The cookies of `cookies`, one group per host and path in the order of their first row. The
// values (plain or encrypted) are only measured.
std::vector<sqlite::CookieGroup> ReadChromiumCookies(sqlite::BrowserDatabase& db,
                                                     const sqlite::ReadLimits& limits,
                                                     sqlite::ReadStats& stats);

} // namespace formats::chromiumdb
