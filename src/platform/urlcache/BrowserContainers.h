#pragma once
// The caches, histories and cookies of today's browsers (BrowserLocations.h) as URL cache
// containers beside the index.dat and WebCache ones. After every WebCache container, browser
// profile by browser profile in BrowserLocations' order, each gives up to three:
//   content "" (its HTTP cache: Chromium's blockfile or simple cache, Firefox's cache2),
//   cookies "Cookie:" (Cookies / Network/Cookies, cookies.sqlite),
//   history "Visited:" (History, places.sqlite).
//
// A cached response becomes an entry as an index.dat URL record does:
//
// | response (formats/http/CachedResponse.h) | goes to (`INTERNET_CACHE_ENTRY_INFOA`)          |
// |-------------------------------------------|-------------------------------------------------|
// | url                                       | `lpszSourceUrlName`                             |
// | the name a browser would save it under    | `lpszLocalFileName`: the cache folder, then     |
// | (url and Content-Type, FileNaming.h)      | `~<token>\<name>` (CachedBodies.h): no such     |
// |                                           | file exists; the body is read from the cache    |
// | head (status line and headers)            | `lpHeaderInfo`, CR LF separated                 |
// | bodySize                                  | `dwSizeLow`, `dwSizeHigh`                       |
// | useCount                                  | `dwHitRate`                                     |
// | lastModified, expires, lastUsed, created  | `LastModifiedTime`, `ExpireTime`,               |
// |                                           | `LastAccessTime`, `LastSyncTime`                |
// Type: NORMAL_CACHE_ENTRY. A response whose body is missing or damaged is still an entry; its
// token says so, and the file it names is then missing. The responses are read and parsed on a
// thread of their own, a few batches ahead of the walk (PreparedAhead.h), in this order.
//
// A visited address becomes `Visited: <user>@<url>` (type URLHISTORY_CACHE_ENTRY, its last visit
// as `LastAccessTime` and `LastModifiedTime`, its visit count as `dwHitRate`, no file). The
// cookies of one host and path become `Cookie:<user>@<host><path>` as the WebCache's do (type
// COOKIE_CACHE_ENTRY, local file name the URL itself, the latest access and expiry of the group,
// `dwHitRate` the number of cookies, `dwSizeLow` their names' and values' bytes; values unread).
// <user> is the profile's user: the last component of its Windows folder.
//
// Databases are read from a private copy with their write-ahead log (formats/sqlite); one that
// cannot be opened or read is skipped and noted like a broken container (SkippedContainers.h).

#include "platform/urlcache/BrowserLocations.h"
#include "platform/urlcache/Container.h"

#include <memory>
#include <vector>

namespace platform::urlcache {

// Every browser container of the profile, in the order above. With a pattern, only containers
// of that prefix are listed.
std::vector<ContainerLocation> FindBrowserContainers(const ProfileRoot& profile,
                                                     const char* pattern);

// The container at a location FindBrowserContainers gave; null when it cannot be read.
std::unique_ptr<Container> OpenBrowserContainer(const ContainerLocation& location);

} // namespace platform::urlcache
