/*
 * Lays a CacheEntry out the way the cache calls hand it over: one block holding the
 * INTERNET_CACHE_ENTRY_INFOA structure, with its NUL-ended strings right after it and the
 * structure's pointers aimed into that tail. EntrySize gives the block's size and FillEntry writes
 * the block, and ForEachEntry uses both to walk a container outside the calls.
 */
#include "platform/urlcache/UrlCacheEntry.h"

#include <algorithm>
#include <memory>
#include <new>

namespace platform::urlcache {

namespace {

// A present text takes its bytes plus a NUL, so an empty but present text still takes 1 byte; an
// absent one takes none.
std::size_t stringSize(const std::optional<std::string_view>& text) {
    return text ? text->size() + 1 : 0;
}

} // namespace

std::size_t EntrySize(const CacheEntry& cached) {
    std::size_t size = sizeof(win::INTERNET_CACHE_ENTRY_INFOA);
    size += stringSize(cached.url) + stringSize(cached.headerInfo) + stringSize(cached.extension);
    if (cached.fileName)
        size += cached.fileFolder.size() + cached.fileName->size() + 1;
    return size;
}

void FillEntry(const CacheEntry& cached, win::INTERNET_CACHE_ENTRY_INFOA* entry) {
    char* out = reinterpret_cast<char*>(entry) + sizeof(win::INTERNET_CACHE_ENTRY_INFOA);
    // put writes head, then tail, then a NUL, and moves out past them. It returns where that
    // string started, so the pointers set below aim into the tail that EntrySize counted.
    auto put = [&out](std::string_view head, std::string_view tail = {}) {
        char* start = out;
        out = std::copy(head.begin(), head.end(), out);
        out = std::copy(tail.begin(), tail.end(), out);
        *out++ = '\0';
        return start;
    };
    // Every member is set below: the structure is not cleared first.
    entry->dwStructSize = sizeof(win::INTERNET_CACHE_ENTRY_INFOA);
    entry->lpszSourceUrlName = cached.url ? put(*cached.url) : nullptr;
    entry->lpszLocalFileName = cached.fileName ? put(cached.fileFolder, *cached.fileName) : nullptr;
    entry->CacheEntryType = cached.entryType;
    entry->dwUseCount = cached.useCount;
    entry->dwHitRate = cached.hitRate;
    // The 64-bit size is split into two halves: 5368709120 gives a low part of 1073741824 and a
    // high part of 1.
    entry->dwSizeLow = static_cast<win::DWORD>(cached.size);
    entry->dwSizeHigh = static_cast<win::DWORD>(cached.size >> 32);
    entry->LastModifiedTime = cached.lastModified;
    entry->ExpireTime = cached.expireTime;
    entry->LastAccessTime = cached.lastAccess;
    entry->LastSyncTime = cached.lastSync;
    entry->lpHeaderInfo = cached.headerInfo ? put(*cached.headerInfo) : nullptr;
    entry->dwHeaderInfoSize = cached.headerInfoSize;
    entry->lpszFileExtension = cached.extension ? put(*cached.extension) : nullptr;
    entry->dwExemptDelta = cached.exemptDelta;
}

std::size_t ForEachEntry(Container& container, win::DWORD filter, const EntryVisitor& visit) {
    std::size_t count = 0;
    CacheEntry cached;
    while (container.nextEntry(cached)) {
        if ((cached.entryType & filter) == 0)
            continue;
        const std::size_t size = EntrySize(cached);
        // Exactly the reported size, so that a tool watching memory sees any write past it.
        auto block = std::make_unique<unsigned char[]>(size);
        // The structure is created in place at the start of the exactly sized block, and FillEntry
        // writes the strings after it.
        auto* entry = new (block.get()) win::INTERNET_CACHE_ENTRY_INFOA;
        FillEntry(cached, entry);
        visit(*entry, size);
        ++count;
    }
    return count;
}

std::size_t ForEachEntry(const UrlCacheFile& file, const std::string& containerFolder,
                         win::DWORD filter, const EntryVisitor& visit) {
    // Only the folder is set on this location; its other members keep their defaults.
    ContainerLocation location;
    location.windowsFolder = containerFolder;
    IndexDatContainer container(file, std::move(location));
    return ForEachEntry(container, filter, visit);
}

} // namespace platform::urlcache
