/*
 * Finds a profile's WebCache database files, parses each into its list of containers, and turns
 * these into ContainerLocation records that name the file and table. ReadWebCache keeps a
 * process-wide cache keyed by path and guarded by a mutex. FindWebCacheContainers and a later
 * OpenWebCacheContainer on the same file therefore share one parsed WebCacheContents, as long as
 * the file service returns the same bytes object and the ANSI code page is unchanged.
 * OpenWebCacheContainer finds the table in those contents and wraps it in a
 * WebCacheContainerReader. Its nextEntry yields one CacheEntry per row, either from rows held in
 * memory or from a cursor read ahead on another thread.
 */
#include "platform/urlcache/WebCacheContainers.h"

#include "platform/CodePage.h"
#include "platform/ReadOnlyFile.h"
#include "platform/urlcache/IndexDatLocations.h"
#include "platform/urlcache/SkippedContainers.h"

#include <map>
#include <mutex>
#include <new>

namespace platform::urlcache {

namespace {

namespace fs = std::filesystem;
namespace ese = formats::ese;
using formats::webcache::kMaxWebCacheContainers;

// Walked one component at a time from the profile's host folder, each name matched without regard
// to case.
constexpr const char* kWebCacheFolder = "AppData/Local/Microsoft/Windows/WebCache";
// Each of these that exists as a regular file in the folder is returned, in this order.
constexpr const char* kWebCacheNames[] = {"WebCacheV01.dat", "WebCacheV24.dat"};

// Drops every trailing backslash or slash, so "C:\a\\" becomes "C:\a", and a string made only of
// separators becomes empty.
std::string withoutTrailingSeparators(std::string folder) {
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

// What was read of a database file: the contents are parsed again only when the file service
// hands out other bytes (the file changed) or the ANSI code page changed.
struct CachedDatabase {
    // A weak_ptr, so the cache never keeps file bytes alive; once they are released, lock() gives
    // null and cannot match the non-null bytes that a hit requires.
    std::weak_ptr<const FileBytes> bytes;
    // Compared with GetACP on every read; a different code page forces a new parse.
    win::UINT codePage = 0;
    std::shared_ptr<const WebCacheContents> contents;
};

// The databases read so far, by path; a profile has one or two.
struct DatabaseCache {
    std::mutex lock;
    std::map<std::string, CachedDatabase> byPath;
    // Reaching this many paths empties the whole map before the next insert; no single entry is
    // evicted.
    static constexpr std::size_t kMaxFiles = 8;
};

DatabaseCache& databaseCache() {
    static DatabaseCache cache;
    return cache;
}

} // namespace

ContainerKind WebCacheContainerKind(const std::string& name) {
    if (name == "Content")
        return ContainerKind::Content;
    if (name == "Cookies")
        return ContainerKind::Cookies;
    if (name == "History")
        return ContainerKind::History;
    // Checked after the three fixed names; any name for which PeriodicHistoryPrefix gives a value
    // counts as periodic history.
    if (PeriodicHistoryPrefix(name))
        return ContainerKind::PeriodicHistory;
    return ContainerKind::Other;
}

std::string WebCacheContainerPrefix(const std::string& name) {
    switch (WebCacheContainerKind(name)) {
    case ContainerKind::Content:
        return "";
    case ContainerKind::Cookies:
        return "Cookie:";
    case ContainerKind::History:
        return "Visited:";
    case ContainerKind::PeriodicHistory:
        // The kind is PeriodicHistory only when this prefix has a value, so the dereference always
        // finds one.
        return *PeriodicHistoryPrefix(name);
    case ContainerKind::Other:
        break;
    }
    // Any other container takes its own name plus a colon, e.g. "Foo" gives "Foo:".
    return name + ":";
}

// The next ReadWebCache for each path parses again; readers already holding a shared_ptr keep
// their contents.
void ForgetWebCacheContents() {
    DatabaseCache& cache = databaseCache();
    std::lock_guard guard(cache.lock);
    cache.byPath.clear();
}

std::vector<fs::path> FindWebCacheFiles(const ProfileRoot& profile) {
    std::vector<fs::path> files;
    fs::path folder = profile.hostFolder;
    std::string_view relative = kWebCacheFolder;
    // The first pass takes "AppData" and leaves the rest. On the last component, find gives npos
    // and substr takes all that remains, and relative becomes empty.
    while (!relative.empty()) {
        const std::size_t slash = relative.find('/');
        auto child = ChildNameIgnoringCase(folder, std::string(relative.substr(0, slash)));
        // One missing component means there are no WebCache files at all.
        if (!child)
            return files;
        folder /= *child;
        relative =
            slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    }
    for (const char* name : kWebCacheNames) {
        auto child = ChildNameIgnoringCase(folder, name);
        std::error_code error;
        // The error_code overload makes a failed status check count as "not a file" instead of
        // throwing.
        if (child && fs::is_regular_file(folder / *child, error))
            files.push_back(folder / *child);
    }
    return files;
}

std::shared_ptr<const WebCacheContents> ReadWebCache(const ProfileRoot& profile,
                                                     const fs::path& file) {
    ReadRequest request;
    request.profile = &profile;
    request.maxBytes = ese::kMaxDatabaseBytes;
    ReadResult read;
    try {
        read = ReadFileBytes(file, request);
    } catch (const std::bad_alloc&) {
        read.failure = ReadFailure::TooLarge;
        read.error = "too big to hold in memory";
    }
    // Only a missing file gives null; other failures still produce, cache and return contents that
    // carry the error.
    if (read.failure == ReadFailure::Missing)
        return nullptr;
    const win::UINT codePage = win::GetACP();
    DatabaseCache& cache = databaseCache();
    // A hit needs the very same bytes object (pointer identity, not equal content) and the same
    // code page.
    if (read.bytes) {
        std::lock_guard guard(cache.lock);
        auto found = cache.byPath.find(file.string());
        if (found != cache.byPath.end() && found->second.bytes.lock() == read.bytes &&
            found->second.codePage == codePage)
            return found->second.contents;
    }
    // Starts from the read's error; fromFile may replace it through the pointer.
    std::string error = read.error;
    std::unique_ptr<ese::Database> database;
    if (read.bytes) {
        try {
            database = ese::Database::fromFile(read.bytes, &error);
        } catch (const std::bad_alloc&) {
            error = "too big to hold in memory";
        }
    }
    if (read.failure == ReadFailure::TooLarge)
        NoteSkippedContainer(file, error);
    // The database may be null here, and the error text travels with the resulting contents.
    auto contents = formats::webcache::ListWebCacheContents(std::move(database), error);
    if (contents->containersLeftOut > 0)
        NoteSkippedContainer(file, "lists " + std::to_string(contents->containersLeftOut) +
                                       " containers past the first " +
                                       std::to_string(kMaxWebCacheContainers) +
                                       ", which were left out");
    std::lock_guard guard(cache.lock);
    // Clears everything instead of evicting, keeping at most kMaxFiles paths.
    if (cache.byPath.size() >= DatabaseCache::kMaxFiles)
        cache.byPath.clear();
    // An entry stored without bytes never satisfies the hit test above, so a failed read is parsed
    // again next time.
    cache.byPath[file.string()] = {read.bytes, codePage, contents};
    return contents;
}

std::vector<ContainerLocation> WebCacheLocations(const WebCacheContents& contents,
                                                 const ProfileRoot& profile, const fs::path& file) {
    std::vector<ContainerLocation> locations;
    for (const WebCacheContainer& container : contents.containers) {
        ContainerLocation location;
        location.kind = WebCacheContainerKind(container.name);
        location.prefix = WebCacheContainerPrefix(container.name);
        location.file = file;
        // A backslash is appended before rebasing, then stripped with any others; an empty
        // directory leaves the folder empty.
        location.windowsFolder =
            container.directory.empty()
                ? std::string()
                : withoutTrailingSeparators(RebaseOnProfile(profile, container.directory + "\\"));
        location.format = ContainerFormat::WebCache;
        // The table name is what OpenWebCacheContainer later looks up in containerByTable.
        location.name = container.table;
        location.profile = profile;
        locations.push_back(std::move(location));
    }
    return locations;
}

std::vector<ContainerLocation> FindWebCacheContainers(const ProfileRoot& profile) {
    std::vector<ContainerLocation> locations;
    for (const fs::path& file : FindWebCacheFiles(profile)) {
        auto contents = ReadWebCache(profile, file);
        if (!contents)
            continue;
        auto found = WebCacheLocations(*contents, profile, file);
        std::move(found.begin(), found.end(), std::back_inserter(locations));
    }
    return locations;
}

WebCacheContainerReader::WebCacheContainerReader(std::shared_ptr<const WebCacheContents> contents,
                                                 const WebCacheContainer& container,
                                                 ContainerLocation location)
    : contents_(std::move(contents)), container_(container), location_(std::move(location)) {
    // With no rows in the file, nextEntry walks container_.entries instead, counting with next_.
    if (container_.rowsInFile != nullptr) {
        // The rows are read from the file on a thread of their own, beside the walk that takes
        // them, into items that are used again: nothing of them is kept.
        rows_ = std::make_unique<formats::webcache::WebCacheRowCursor>(*contents_, container_);
        // The lambda captures the cursor as a raw pointer; rows_ owns it.
        prepared_ = std::make_unique<PreparedAhead<Row>>(
            [rows = rows_.get()](Row& row) { return rows->next(row.entry, row.texts); });
    }
    // Each folder ends in a backslash, e.g. folder "X" and secure name "A" give "X\A\"; otherwise
    // both stay empty.
    if (container_.filesOfTheirOwn) {
        folder_ = location_.windowsFolder + '\\';
        secureFolders_.reserve(container_.secureDirectories.size());
        for (const std::string& name : container_.secureDirectories)
            secureFolders_.push_back(folder_ + name + '\\');
    }
}

bool WebCacheContainerReader::nextEntry(CacheEntry& entry) {
    const WebCacheEntry* next = nullptr;
    if (prepared_) {
        const Row* prepared = prepared_->next();
        next = prepared != nullptr ? &prepared->entry : nullptr;
    } else if (next_ < container_.entries.size()) {
        next = &container_.entries[next_++];
    }
    if (next == nullptr)
        return false;
    const WebCacheEntry& row = *next;
    // Reset first, so optional fields from the previous row do not carry over.
    entry = CacheEntry{};
    entry.url = WebCacheContainer::text(row.url);
    if (row.fileName.present()) {
        entry.fileName = WebCacheContainer::text(row.fileName);
        // Any index past the secure list falls back to the container's own folder.
        if (row.secureDirectory < secureFolders_.size())
            entry.fileFolder = secureFolders_[row.secureDirectory];
        else
            entry.fileFolder = folder_;
    }
    if (row.headerInfo.present()) {
        entry.headerInfo = WebCacheContainer::text(row.headerInfo);
        entry.headerInfoSize = row.headerInfo.size;
    }
    entry.extension = WebCacheContainer::text(row.extension);
    entry.entryType = row.entryType;
    entry.useCount = row.useCount;
    entry.hitRate = row.hitRate;
    entry.exemptDelta = row.exemptDelta;
    entry.size = row.size;
    entry.lastModified = row.lastModified;
    entry.expireTime = row.expireTime;
    entry.lastAccess = row.lastAccess;
    entry.lastSync = row.lastSync;
    return true;
}

// Returns null if the file is missing or its parsed contents have no such table; an unchanged file
// reuses the cached parse.
std::unique_ptr<Container> OpenWebCacheContainer(const ContainerLocation& location) {
    auto contents = ReadWebCache(location.profile, location.file);
    if (!contents)
        return nullptr;
    const auto found = contents->containerByTable.find(location.name);
    if (found == contents->containerByTable.end())
        return nullptr;
    // The reader keeps contents alive through the shared_ptr, since it holds a reference to an
    // element of contents->containers.
    return std::make_unique<WebCacheContainerReader>(contents, contents->containers[found->second],
                                                     location);
}

} // namespace platform::urlcache
