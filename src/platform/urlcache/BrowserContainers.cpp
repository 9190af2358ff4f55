/*
 * Turns each browser profile's HTTP cache, cookie database and history database into URL-cache
 * containers. FindBrowserContainers lists up to three locations per browser profile, and
 * OpenBrowserContainer opens one according to its format. The cache container pulls parsed
 * responses from a Firefox or Chromium reader through PreparedAhead. Each response becomes an
 * entry whose file folder carries a token giving the body's place and coding. The resolver
 * registered in open() parses that token back and reads and decodes the body only when someone
 * asks for it. History and cookie containers read all their rows up front and then hand them out
 * one by one, and read problems are reported through the skipped-container notes.
 */
#include "platform/urlcache/BrowserContainers.h"

#include "formats/cache2/Cache2Reader.h"
#include "formats/chromiumcache/ChromiumCacheReader.h"
#include "formats/chromiumdb/ChromiumDatabases.h"
#include "formats/firefoxdb/FirefoxDatabases.h"
#include "formats/http/BodyDecoding.h"
#include "formats/http/FileNaming.h"
#include "formats/sqlite/BrowserDatabase.h"
#include "platform/CachedBodies.h"
#include "platform/urlcache/PreparedAhead.h"
#include "platform/urlcache/ProfileStoreFiles.h"
#include "platform/urlcache/SkippedContainers.h"

#include <charconv>
#include <new>
#include <string_view>

namespace platform::urlcache {

namespace {

namespace fs = std::filesystem;
using formats::http::BodyLocation;
using formats::http::CachedResponse;

// A body larger than this is not read from the cache, whatever it decodes to.
constexpr std::uint64_t kMaxStoredBody = std::uint64_t{1} << 30;

// Splits the 64-bit tick count into low and high 32-bit halves, in that order. For example,
// 0x100000002 gives low 2 and high 1.
win::FILETIME fileTimeOf(std::uint64_t ticks) {
    return {static_cast<win::DWORD>(ticks), static_cast<win::DWORD>(ticks >> 32)};
}

// The profile's user as cache URLs name him: the last component of its Windows folder.
std::string userOf(const ProfileRoot& profile) {
    // For example, a folder ending in "\Users\Owner" gives "Owner". A folder without any backslash
    // is returned whole.
    const std::string& folder = profile.windowsFolder;
    const std::size_t cut = folder.find_last_of('\\');
    return cut == std::string::npos ? folder : folder.substr(cut + 1);
}

// --- The token of a body's path (CachedBodies.h): where the body lies and how it is encoded.
// "<file>@<offset>+<size>[.<coding>]", '/' of the file written as '!', numbers in hex; "m" for a
// body whose data is missing. ".auto": the head that named the coding was lost, so the body's
// own first bytes tell it.

constexpr std::string_view kMissingToken = "m";
constexpr std::string_view kDetectCoding = "auto";

// The file part of a token is checked with ".!" and the coding with ",. ". Neither check allows
// '@' or '+', so parseToken can split on the first of each. Empty text fails, so a body with no
// file name or an empty coding name is never written into a token.
bool isTokenText(std::string_view text, std::string_view extra) {
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                           extra.find(c) != std::string_view::npos;
        if (!plain)
            return false;
    }
    return !text.empty();
}

// Seventeen chars hold the 16 hex digits of any uint64, so to_chars cannot fail here. Digits are
// lowercase with no prefix; for example, 4096 gives "1000".
void appendHex(std::string& out, std::uint64_t value) {
    char digits[17];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value, 16);
    out.append(digits, end);
}

// Appends the body's token to `out`.
void appendBodyToken(const CachedResponse& response, std::string& out) {
    // start marks where the token begins, so that missing() can drop a half-written token and
    // leave only "m" after the folder prefix.
    const std::size_t start = out.size();
    const auto missing = [&] {
        out.resize(start);
        out += kMissingToken;
    };
    if (response.bodyMissing || response.body.file.empty())
        return missing();
    // Writing '/' as '!' keeps the token a single component of the Windows-form folder path. For
    // example, "entries/ab" becomes "entries!ab".
    for (char c : response.body.file)
        out += c == '/' ? '!' : c;
    if (!isTokenText(std::string_view(out).substr(start), ".!"))
        return missing();
    // For example, file "f_00001a", offset 0x200, size 0x1000 and coding "gzip" give
    // "f_00001a@200+1000.gzip".
    out += '@';
    appendHex(out, response.body.offset);
    out += '+';
    appendHex(out, response.body.size);
    // When the head is known but names no coding, nothing is appended. parseToken then yields an
    // empty coding.
    const std::string coding =
        response.headMissing ? std::string(kDetectCoding) : response.head.contentEncoding();
    if (!coding.empty()) {
        if (!isTokenText(coding, ",. "))
            return missing(); // a coding we could not name again
        out += '.';
        out += coding;
    }
}

struct ParsedToken {
    BodyLocation location;
    std::string coding;
};

// Empty text, non-hex characters, trailing characters or a value beyond uint64 all give nullopt.
std::optional<std::uint64_t> hexNumber(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The first '@' ends the file part, the first '+' after it ends the offset, and the first '.'
// after that starts the coding. The coding keeps the rest of the token, so "gzip, br" survives
// whole. A '.' inside the file part is not mistaken for the coding, because the search for the dot
// starts at the '+'.
std::optional<ParsedToken> parseToken(std::string_view token) {
    const std::size_t at = token.find('@');
    const std::size_t plus = token.find('+', at == std::string_view::npos ? 0 : at);
    if (at == std::string_view::npos || plus == std::string_view::npos)
        return std::nullopt;
    std::size_t dot = token.find('.', plus);
    const auto offset = hexNumber(token.substr(at + 1, plus - at - 1));
    const auto size = hexNumber(token.substr(
        plus + 1, dot == std::string_view::npos ? std::string_view::npos : dot - plus - 1));
    if (!offset || !size)
        return std::nullopt;
    ParsedToken parsed;
    parsed.location.file = std::string(token.substr(0, at));
    for (char& c : parsed.location.file)
        c = c == '!' ? '/' : c;
    parsed.location.offset = *offset;
    parsed.location.size = *size;
    if (dot != std::string_view::npos)
        parsed.coding = std::string(token.substr(dot + 1));
    return parsed;
}

// Both the resolver and each body's decoded function hold the shared store, so the cache files
// stay readable after the container itself is gone. The token "m" resolves to a missing body, and
// a token that does not parse resolves to nothing at all.
CachedBodyResolver resolverFor(std::shared_ptr<const formats::StoreFiles> store) {
    return [store](std::string_view token) -> std::optional<CachedBody> {
        CachedBody body;
        if (token == kMissingToken) {
            body.missing = true;
            return body;
        }
        auto parsed = parseToken(token);
        if (!parsed)
            return std::nullopt;
        body.storedSize = parsed->location.size;
        body.decoded = [store, parsed = *parsed](std::uint64_t maxBytes,
                                                 std::string* error) -> std::optional<std::string> {
            // The stored bytes are read only when decoded is called, and never more than
            // kMaxStoredBody of them. The caller's maxBytes limits only the decoded result.
            auto stored = formats::http::ReadStoredBody(*store, parsed.location, kMaxStoredBody);
            if (!stored) {
                if (error)
                    *error = "the cached data is missing";
                return std::nullopt;
            }
            // "auto" marks a lost head, so the coding is guessed from the stored bytes themselves.
            const std::string coding = parsed.coding == kDetectCoding
                                           ? formats::http::DetectEncoding(*stored)
                                           : parsed.coding;
            return formats::http::DecodeBody(*stored, coding, static_cast<std::size_t>(maxBytes),
                                             error);
        };
        return body;
    };
}

// The stored head as header text, into `text`: the status line and the header lines, CR LF
// separated.
void writeHeaderText(const formats::http::ResponseHead& head, std::string& text) {
    // A status of 0 means no status line is written. Otherwise, for example, 200 gives "HTTP/1.1
    // 200\r\n", followed by the header lines.
    text.clear();
    if (head.status != 0) {
        text += "HTTP/1.1 ";
        text += std::to_string(head.status);
        text += "\r\n";
    }
    text += head.headerLines();
}

// For example, 1 gives "1 entry" and 3 gives "3 entries".
std::string entries(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

// One browser profile's HTTP cache, whichever its format.
class BrowserCacheContainer final : public Container {
public:
    BrowserCacheContainer(ContainerLocation location,
                          std::shared_ptr<const ProfileStoreFiles> store)
        : location_(std::move(location)), store_(std::move(store)) {}

    // Only one reader is opened, chosen by location_.firefox. The resolver is registered before
    // any entry is produced, so the paths nextEntry hands out can be resolved. The PreparedAhead
    // callback calls the reader's next() from its own thread.
    bool open() {
        if (location_.firefox) {
            formats::cache2::Cache2Options options;
            options.verifyBodies = false; // every byte of every body: left to when one is used
            firefox_ = formats::cache2::Cache2Reader::Open(*store_, options);
        } else {
            chromium_ = formats::chromiumcache::ChromiumCacheReader::Open(*store_);
        }
        if (!firefox_ && !chromium_)
            return false;
        RegisterCachedBodies(location_.windowsFolder, resolverFor(store_));
        // Reading the cache runs on a thread of its own; naming each response, here.
        responses_ =
            std::make_unique<PreparedAhead<CachedResponse>>([this](CachedResponse& response) {
                return firefox_ ? firefox_->next(response) : chromium_->next(response);
            });
        return true;
    }

    // Resetting responses_ first stops the read-ahead thread, so noteDamage sees the readers'
    // final counts.
    ~BrowserCacheContainer() override {
        responses_.reset(); // the readers' counts are final only once it has stopped
        noteDamage();
    }

    const ContainerLocation& location() const override { return location_; }

    // The folder becomes the cache folder, then "\~", the token and "\". For example:
    // "...\Cache\~f_00001a@200+1000.gzip\". The entry is reset before it is filled, so no field
    // carries over from the previous entry.
    bool nextEntry(CacheEntry& entry) override {
        const CachedResponse* response = responses_->next();
        if (!response)
            return false;
        name_ = formats::http::NameForCachedFile(response->url, response->head.contentType());
        folder_ = location_.windowsFolder;
        folder_ += "\\~";
        appendBodyToken(*response, folder_);
        folder_ += '\\';
        writeHeaderText(response->head, header_);
        entry = CacheEntry{};
        entry.url = response->url;
        entry.fileFolder = folder_;
        entry.fileName = name_;
        entry.headerInfo = header_;
        entry.headerInfoSize = static_cast<std::uint32_t>(header_.size());
        entry.entryType = win::NORMAL_CACHE_ENTRY;
        entry.hitRate = response->useCount;
        entry.size = response->bodySize;
        entry.lastModified = fileTimeOf(response->lastModified);
        entry.expireTime = fileTimeOf(response->expires);
        entry.lastAccess = fileTimeOf(response->lastUsed);
        entry.lastSync = fileTimeOf(response->created);
        return true;
    }

private:
    // Chromium reports damaged and missing entries separately. Firefox's three failure counters
    // are summed as damage, and Firefox has no missing count. For example, 2 damaged and 1 missing
    // give "had 2 entries that could not be read, and 1 entry whose stored response or body is
    // missing".
    void noteDamage() {
        std::uint64_t damaged = 0;
        std::uint64_t missing = 0;
        if (chromium_) {
            damaged = chromium_->stats().damaged;
            missing = chromium_->stats().missingData;
        } else if (firefox_) {
            const auto& stats = firefox_->stats();
            damaged = stats.badMetadata + stats.badKeys + stats.unreadable;
        }
        if (damaged == 0 && missing == 0)
            return;
        std::string reason;
        if (damaged > 0)
            reason = "had " + entries(damaged) + " that could not be read";
        if (missing > 0)
            reason += std::string(reason.empty() ? "has " : ", and ") + entries(missing) +
                      std::string(" whose stored response or body is missing");
        NotePartlyReadContainer(location_.file, reason);
    }

    ContainerLocation location_;
    std::shared_ptr<const ProfileStoreFiles> store_;
    std::unique_ptr<formats::chromiumcache::ChromiumCacheReader> chromium_;
    std::unique_ptr<formats::cache2::Cache2Reader> firefox_;
    // These three buffers are overwritten by every nextEntry call and hold the strings of the
    // latest entry.
    std::string name_;
    std::string folder_;
    std::string header_;
    // Last, so that it is gone before the readers it calls.
    std::unique_ptr<PreparedAhead<CachedResponse>> responses_;
};

// Addresses read from a history database.
class BrowserHistoryContainer final : public Container {
public:
    BrowserHistoryContainer(ContainerLocation location,
                            std::vector<formats::sqlite::HistoryRow> rows)
        : location_(std::move(location)), rows_(std::move(rows)), user_(userOf(location_.profile)) {
    }

    const ContainerLocation& location() const override { return location_; }

    bool nextEntry(CacheEntry& entry) override {
        if (next_ >= rows_.size())
            return false;
        const formats::sqlite::HistoryRow& row = rows_[next_++];
        url_ = "Visited: " + user_ + "@" + row.url;
        entry = CacheEntry{};
        entry.url = url_;
        entry.entryType = win::URLHISTORY_CACHE_ENTRY;
        entry.hitRate = row.visitCount;
        entry.lastAccess = fileTimeOf(row.lastVisit);
        entry.lastModified = entry.lastAccess;
        return true;
    }

private:
    ContainerLocation location_;
    std::vector<formats::sqlite::HistoryRow> rows_;
    std::string user_;
    std::string url_;
    std::size_t next_ = 0;
};

// Cookies read from a cookie database, one entry per host and path.
class BrowserCookieContainer final : public Container {
public:
    BrowserCookieContainer(ContainerLocation location,
                           std::vector<formats::sqlite::CookieGroup> groups)
        : location_(std::move(location)), groups_(std::move(groups)),
          user_(userOf(location_.profile)) {}

    const ContainerLocation& location() const override { return location_; }

    bool nextEntry(CacheEntry& entry) override {
        if (next_ >= groups_.size())
            return false;
        const formats::sqlite::CookieGroup& group = groups_[next_++];
        url_ = "Cookie:" + user_ + "@" + group.host + group.path;
        entry = CacheEntry{};
        entry.url = url_;
        // No file of its own: the URL names domain and path, as the WebCache's cookies do.
        entry.fileName = url_;
        entry.entryType = win::COOKIE_CACHE_ENTRY;
        entry.hitRate = group.cookies;
        entry.size = group.bytes;
        entry.lastModified = fileTimeOf(group.lastAccess);
        entry.lastAccess = entry.lastModified;
        entry.expireTime = fileTimeOf(group.expires);
        entry.lastSync = fileTimeOf(group.created);
        return true;
    }

private:
    ContainerLocation location_;
    std::vector<formats::sqlite::CookieGroup> groups_;
    std::string user_;
    std::string url_;
    std::size_t next_ = 0;
};

// A null pattern accepts every prefix. Otherwise the match must be exact, so "Cookie" without its
// colon selects nothing.
bool wanted(const char* pattern, std::string_view prefix) {
    return pattern == nullptr || prefix == pattern;
}

// A cache's Windows folder is its cache folder, while a database's is the browser's data folder.
// When the path cannot be mapped, the folder is empty. Trailing backslashes are stripped so that
// nextEntry's "\~" join leaves a single separator.
ContainerLocation locationFor(const ProfileRoot& profile, const BrowserProfile& browser,
                              ContainerFormat format, fs::path file, std::string name) {
    ContainerLocation location;
    location.format = format;
    location.file = std::move(file);
    location.name = std::move(name);
    location.profile = profile;
    location.browser = browser.browser;
    location.browserProfile = browser.profile;
    location.firefox = browser.family == BrowserFamily::Firefox;
    const fs::path folder =
        format == ContainerFormat::BrowserCache ? location.file : browser.dataFolder;
    location.windowsFolder = WindowsPathFromHost(profile, folder).value_or(std::string());
    while (!location.windowsFolder.empty() && location.windowsFolder.back() == '\\')
        location.windowsFolder.pop_back();
    switch (format) {
    case ContainerFormat::BrowserCookies:
        location.kind = ContainerKind::Cookies;
        location.prefix = "Cookie:";
        break;
    case ContainerFormat::BrowserHistory:
        location.kind = ContainerKind::History;
        location.prefix = "Visited:";
        break;
    default:
        location.kind = ContainerKind::Content;
        location.prefix = "";
        break;
    }
    return location;
}

// The store is rooted at the database's parent folder, and the database is opened there by its
// file name. When opening fails, the container is noted as skipped and null is returned.
std::unique_ptr<formats::sqlite::BrowserDatabase> openDatabase(const ContainerLocation& location) {
    const ProfileStoreFiles store(location.profile, location.file.parent_path());
    std::string error;
    auto database =
        formats::sqlite::BrowserDatabase::Open(store, location.file.filename().string(), &error);
    if (!database)
        NoteSkippedContainer(location.file, "could not be read: " + error);
    return database;
}

// A read error is reported in place of the skipped-row count, never together with it.
void noteReadFault(const ContainerLocation& location, const formats::sqlite::ReadStats& stats) {
    if (!stats.error.empty())
        NotePartlyReadContainer(location.file, "could not be read to its end: " + stats.error);
    else if (stats.skipped > 0)
        NotePartlyReadContainer(location.file, "had " + std::to_string(stats.skipped) +
                                                   " rows that could not be read");
}

} // namespace

// For each browser profile, the order is cache, then cookies, then history. A part whose folder or
// file is empty is left out.
std::vector<ContainerLocation> FindBrowserContainers(const ProfileRoot& profile,
                                                     const char* pattern) {
    std::vector<ContainerLocation> found;
    for (const BrowserProfile& browser : FindBrowserProfiles(profile)) {
        if (!browser.cacheFolder.empty() && wanted(pattern, ""))
            found.push_back(locationFor(profile, browser, ContainerFormat::BrowserCache,
                                        browser.cacheFolder, "cache"));
        if (!browser.cookiesFile.empty() && wanted(pattern, "Cookie:"))
            found.push_back(locationFor(profile, browser, ContainerFormat::BrowserCookies,
                                        browser.dataFolder / browser.cookiesFile,
                                        browser.cookiesFile));
        if (!browser.historyFile.empty() && wanted(pattern, "Visited:"))
            found.push_back(locationFor(profile, browser, ContainerFormat::BrowserHistory,
                                        browser.dataFolder / browser.historyFile,
                                        browser.historyFile));
    }
    return found;
}

// Running out of memory anywhere while opening or reading is noted as "too big", and null is
// returned. Other exceptions pass on to the caller. A cache whose reader cannot open returns null
// without a note here.
std::unique_ptr<Container> OpenBrowserContainer(const ContainerLocation& location) {
    try {
        switch (location.format) {
        case ContainerFormat::BrowserCache: {
            auto store = std::make_shared<const ProfileStoreFiles>(location.profile, location.file);
            auto container = std::make_unique<BrowserCacheContainer>(location, std::move(store));
            if (!container->open())
                return nullptr;
            return container;
        }
        case ContainerFormat::BrowserHistory: {
            auto database = openDatabase(location);
            if (!database)
                return nullptr;
            formats::sqlite::ReadStats stats;
            auto rows = location.firefox
                            ? formats::firefoxdb::ReadFirefoxHistory(*database, {}, stats)
                            : formats::chromiumdb::ReadChromiumHistory(*database, {}, stats);
            noteReadFault(location, stats);
            return std::make_unique<BrowserHistoryContainer>(location, std::move(rows));
        }
        case ContainerFormat::BrowserCookies: {
            auto database = openDatabase(location);
            if (!database)
                return nullptr;
            formats::sqlite::ReadStats stats;
            auto groups = location.firefox
                              ? formats::firefoxdb::ReadFirefoxCookies(*database, {}, stats)
                              : formats::chromiumdb::ReadChromiumCookies(*database, {}, stats);
            noteReadFault(location, stats);
            return std::make_unique<BrowserCookieContainer>(location, std::move(groups));
        }
        default:
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        NoteSkippedContainer(location.file, "is too big to hold in memory");
        return nullptr;
    }
}

} // namespace platform::urlcache
