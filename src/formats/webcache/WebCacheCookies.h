#pragma once
// The cookies a WebCache database holds itself (the CookieEntryEx_N tables of Windows 10): one
// entry per domain and path, `Cookie:<user>@<domain><path>`, as the old store kept one file per
// domain and path.

#include "formats/webcache/WebCacheContents.h"
#include "formats/webcache/WebCacheFields.h"

#include <optional>
#include <string>
#include <string_view>

namespace formats::webcache {

// The rows of a CookieEntryEx_N table grouped into `container`, each group within `budget`.
void ReadCookieRows(const ese::Database& database, const Table& table, const std::string& user,
                    WebCacheContainer& container, KeptBudget& budget);

// The user as the database's history entries name him ("Visited: John@..."), else the user
// folder of its first Directory under Users or Documents and Settings; "user" when neither.
std::string UserOfDatabase(const WebCacheContents& contents);
// The user a history URL names ("Visited: John@..." -> "John"); nullopt for other URLs.
std::optional<std::string> UserOfUrl(std::string_view url);
// The user folder of the first Directory under Users or Documents and Settings; "user" when none.
std::string UserOfFolders(const WebCacheContents& contents);

} // namespace formats::webcache
