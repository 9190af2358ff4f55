/*
 * ReadCookieRows walks a CookieEntryEx table row by row. It puts each reversed domain back in
 * order and merges the rows that share a domain and path into one entry, whose URL and file name
 * are Cookie:<user>@<domain><path>. For each group the entry keeps the latest times, the summed
 * name and value bytes, and the row count. Each new group is charged to the budget before it is
 * made. UserOfDatabase supplies <user>: from a "Visited: " URL in a History container, else from a
 * Directory under Users or Documents and Settings, else "user".
 */
#include "formats/webcache/WebCacheCookies.h"

#include "formats/webcache/WebCacheFields.h"
#include "platform/AsciiCase.h"

#include <map>

namespace formats::webcache {

namespace {

// The entry type that every grouped cookie gets.
constexpr std::uint32_t kCookieEntryType = 0x00100000;

// "com.github" -> "github.com".
std::string domainOf(std::string_view reversed) {
    std::string domain;
    std::size_t end = reversed.size();
    // Labels are taken from the end. For "com.github", the dot at 3 gives "github", then the
    // search from 2 finds none and "com" follows, giving "github.com". An empty input gives "",
    // and a leading dot (".com") gives "com.".
    for (;;) {
        // When end is 0, end - 1 would wrap around, so the search starts at 0 and the start is
        // forced to 0 below.
        const std::size_t dot = reversed.rfind('.', end == 0 ? 0 : end - 1);
        const std::size_t start = (dot == std::string_view::npos || end == 0) ? 0 : dot + 1;
        if (!domain.empty())
            domain += '.';
        domain.append(reversed.substr(start, end - start));
        if (start == 0)
            break;
        end = dot;
    }
    return domain;
}

win::FILETIME later(const win::FILETIME& a, const win::FILETIME& b) {
    auto value = [](const win::FILETIME& t) {
        return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    };
    // The two times are compared as 64-bit tick counts, and a tie keeps `a`.
    return value(a) >= value(b) ? a : b;
}

} // namespace

void ReadCookieRows(const ese::Database& database, const Table& table, const std::string& user,
                    WebCacheContainer& container, KeptBudget& budget) {
    const Field domainField = fieldOf(table, "RDomain");
    const Field pathField = fieldOf(table, "Path");
    const Field modifiedField = fieldOf(table, "LastModified");
    const Field expiresField = fieldOf(table, "Expires");
    const Field nameField = fieldOf(table, "Name");
    const Field valueField = fieldOf(table, "Value");
    // By domain, NUL, path: neither text holds a NUL, as textOf() cuts them there.
    std::map<std::string, std::size_t> groups;
    // The key is reused across rows, so its storage is kept from one row to the next.
    std::string key;
    ese::TableCursor cursor(database, table);
    RowView row;
    while (cursor.next(row)) {
        const std::string domain = domainOf(textOf(row, domainField).value_or(""));
        // Rows with no domain are dropped without being counted.
        if (domain.empty())
            continue;
        key = domain;
        key += '\0';
        key += textOf(row, pathField).value_or("");
        auto slot = groups.find(key);
        // When the budget refuses a group, only this row is dropped; a later row of the same group
        // asks the budget again.
        if (slot == groups.end()) {
            // The entry, and its key and URL until the end of the table.
            if (!budget.take(sizeof(WebCacheEntry) + 2 * (key.size() + user.size() + 8)))
                continue;
            slot = groups.emplace(key, container.entries.size()).first;
            WebCacheEntry& entry = container.entries.emplace_back();
            // The path is recovered from the key, after the domain and its NUL.
            const std::string_view path = std::string_view(key).substr(domain.size() + 1);
            entry.url = container.texts.add("Cookie:" + user + "@" + domain + std::string(path));
            // The file name points at the same text as the URL.
            entry.fileName = entry.url;
            entry.entryType = kCookieEntryType;
        }
        WebCacheEntry& entry = container.entries[slot->second];
        entry.lastModified = later(entry.lastModified, fileTimeOf(row, modifiedField));
        entry.lastAccess = entry.lastModified;
        entry.expireTime = later(entry.expireTime, fileTimeOf(row, expiresField));
        // The stored bytes of the name and value are summed, whatever their content.
        entry.size += valueOf(row, nameField).value_or("").size() +
                      valueOf(row, valueField).value_or("").size();
        ++entry.hitRate;
    }
}

std::optional<std::string> UserOfUrl(std::string_view url) {
    if (!url.starts_with("Visited: "))
        return std::nullopt;
    const std::size_t at = url.find('@');
    if (at == std::string::npos || at <= 9)
        return std::nullopt;
    return std::string(url.substr(9, at - 9));
}

std::string UserOfFolders(const WebCacheContents& contents) {
    for (const WebCacheContainer& container : contents.containers) {
        // X:\Users\<user>\... or X:\Documents and Settings\<user>\...
        std::vector<std::string_view> parts;
        std::string_view rest = container.directory;
        // The directory is split on either slash into at most three parts: "C:\Users\John\AppData"
        // gives "C:", "Users" and "John".
        while (parts.size() < 3 && !rest.empty()) {
            const std::size_t cut = rest.find_first_of("\\/");
            parts.push_back(rest.substr(0, cut));
            rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        }
        if (parts.size() == 3 && !parts[2].empty() &&
            (platform::EqualsIgnoringAsciiCase(parts[1], "Users") ||
             platform::EqualsIgnoringAsciiCase(parts[1], "Documents and Settings")))
            return std::string(parts[2]);
    }
    return "user";
}

// The user as the database's history entries name him ("Visited: John@..."), else the user
// folder of its first Directory under Users or Documents and Settings.
std::string UserOfDatabase(const WebCacheContents& contents) {
    for (const WebCacheContainer& container : contents.containers) {
        // Only entries held in `entries` of containers named History are looked at, and the first
        // URL that names a user is used.
        if (container.name != "History")
            continue;
        for (std::size_t i = 0; i < container.entries.size(); ++i)
            if (auto user = UserOfUrl(container.text(container.entries[i].url).value_or("")))
                return *user;
    }
    return UserOfFolders(contents);
}

} // namespace formats::webcache
