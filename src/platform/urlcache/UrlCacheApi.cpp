#include "platform/urlcache/UrlCacheApi.h"

#include "platform/LastError.h"
#include "platform/ReadOnlyFile.h"
#include "platform/urlcache/ContainerTable.h"
#include "platform/urlcache/IndexDatContainer.h"
#include "platform/urlcache/UrlCacheEntry.h"
#include "platform/urlcache/WebCacheContainers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace {

using namespace platform::urlcache;
using platform::FileStamp;
using platform::StampOfFile;
using win::DWORD;

// What identifies the files a search would read, so that a search parked after a size query is
// only reused for the very same containers in the very same state.
struct LocationStamp {
    std::string location;
    FileStamp file;
    bool operator==(const LocationStamp&) const = default;
};

std::vector<LocationStamp> stampsOf(const std::vector<ContainerLocation>& containers) {
    std::vector<LocationStamp> stamps;
    stamps.reserve(containers.size());
    for (const ContainerLocation& container : containers) {
        stamps.push_back(
            {container.file.string() + '\n' + container.windowsFolder + '\n' + container.name,
             StampOfFile(container.file).value_or(FileStamp{})});
    }
    return stamps;
}

struct SearchKey {
    bool allContainers = true;
    std::string pattern;
    DWORD filter = 0;
    win::GROUPID group = 0;
    std::vector<LocationStamp> files;
    bool operator==(const SearchKey&) const = default;
};

// Two threads that share a search handle take turns on it. That is rare, and the lock is taken
// once per call, a hundred thousand times in a listing: free, it costs one exchange and a store.
class TurnLock {
public:
    void lock() {
        while (taken_.exchange(true, std::memory_order_acquire))
            std::this_thread::yield();
    }
    void unlock() { taken_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> taken_{false};
};

// The container of the entry that a call on this thread delivered last.
thread_local const ContainerLocation* lastDeliveredContainer = nullptr;

class Search {
public:
    // Held while a call works on the search.
    TurnLock lock;

    Search(std::vector<ContainerLocation> containers, DWORD filter, win::GROUPID group)
        : containers_(std::move(containers)), filter_(filter), group_(group) {}

    // Makes the next selected entry the pending one. False when there is none left.
    bool preparePending() {
        if (hasPending_)
            return true;
        if (filter_ == 0 || group_ != 0)
            return false; // no entry matches an empty mask; this host's caches have no groups
        for (;;) {
            if (current_) {
                while (current_->nextEntry(pending_)) {
                    if ((pending_.entryType & filter_) != 0) {
                        hasPending_ = true;
                        return true;
                    }
                }
                current_.reset();
            }
            if (!openNextContainer())
                return false;
        }
    }

    // Copies the pending entry into the caller's buffer under the size protocol.
    bool deliver(win::INTERNET_CACHE_ENTRY_INFOA* entry, DWORD* size) {
        const std::size_t needed = neededSize();
        if (needed > 0xFFFFFFFFu) {
            hasPending_ = false; // it can never be delivered: move on past it
            win::SetLastError(win::ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        if (entry == nullptr || *size < needed) {
            *size = static_cast<DWORD>(needed);
            win::SetLastError(win::ERROR_INSUFFICIENT_BUFFER);
            return false;
        }
        fill(entry);
        *size = static_cast<DWORD>(needed);
        hasPending_ = false;
        lastDeliveredContainer = currentLocation_;
        return true;
    }

private:
    bool openNextContainer() {
        while (next_ < containers_.size()) {
            currentLocation_ = &containers_[next_];
            current_ = OpenContainer(containers_[next_++]);
            readAheadNext();
            if (current_)
                return true;
        }
        return false;
    }

    // The next container is mapped (its pages brought in) or read on another thread while this
    // one is walked; the bytes cache keeps it, and opening that container then finds it there.
    void readAheadNext() {
        if (readAhead_.valid())
            readAhead_.wait();
        if (next_ >= containers_.size() || containers_[next_].format != ContainerFormat::IndexDat)
            return;
        try {
            readAhead_ = std::async(std::launch::async, [&location = containers_[next_]] {
                ReadContainerBytes(location.profile, location.file);
            });
        } catch (const std::system_error&) {
            // No thread to be had: the container is read when it is opened.
        }
    }

    std::size_t neededSize() const { return EntrySize(pending_); }
    void fill(win::INTERNET_CACHE_ENTRY_INFOA* entry) const { FillEntry(pending_, entry); }

    std::vector<ContainerLocation> containers_;
    std::size_t next_ = 0;
    DWORD filter_;
    win::GROUPID group_;
    std::unique_ptr<Container> current_;
    const ContainerLocation* currentLocation_ = nullptr; // in containers_, which never moves
    // The next entry to deliver, when hasPending_; it holds the one before otherwise, and its views
    // point into current_ (kept until the entry is delivered).
    CacheEntry pending_;
    bool hasPending_ = false;
    std::future<void> readAhead_; // waited for when the search ends
};

// The open searches by handle, and at most one search parked by a first call's size query: the
// caller's next call with the same arguments takes it over instead of reading the first
// container again. Any other first call drops it.
struct Searches {
    std::mutex lock;
    std::unordered_map<Search*, std::shared_ptr<Search>> open;
    std::unique_ptr<Search> parked;
    SearchKey parkedKey;
};

Searches& searches() {
    static Searches instance;
    return instance;
}

std::unique_ptr<Search> takeParked(const SearchKey& key) {
    Searches& all = searches();
    std::lock_guard guard(all.lock);
    std::unique_ptr<Search> parked = std::move(all.parked);
    if (parked && all.parkedKey == key)
        return parked;
    return nullptr;
}

void park(std::unique_ptr<Search> search, SearchKey key) {
    Searches& all = searches();
    std::lock_guard guard(all.lock);
    all.parked = std::move(search);
    all.parkedKey = std::move(key);
}

win::HANDLE registerSearch(std::unique_ptr<Search> search) {
    Searches& all = searches();
    std::lock_guard guard(all.lock);
    Search* handle = search.get();
    all.open.emplace(handle, std::move(search));
    return handle;
}

// How many handles were closed so far: a search remembered by a thread (below) is only used while
// no handle was closed since it was looked up.
std::atomic<std::uint64_t> closedHandles{0};

// The search a thread looked up last. Next calls on a handle come by the hundred thousand, and
// looking each up in the shared table took two locks and two reference counts per call; the
// remembered search is held by the thread, so it stays alive as long as it is remembered.
struct RecentSearch {
    win::HANDLE handle = nullptr;
    std::uint64_t closedBefore = 0;
    std::shared_ptr<Search> search;
};

thread_local RecentSearch recentSearch;

// The search behind a handle, kept alive for the caller even if another thread closes the
// handle meanwhile (a call that started before the close may still finish on it).
Search* findSearch(win::HANDLE handle) {
    RecentSearch& recent = recentSearch;
    const std::uint64_t closed = closedHandles.load(std::memory_order_acquire);
    if (recent.search != nullptr && recent.handle == handle && recent.closedBefore == closed)
        return recent.search.get();
    std::shared_ptr<Search> search;
    {
        Searches& all = searches();
        std::lock_guard guard(all.lock);
        auto found = all.open.find(static_cast<Search*>(handle));
        if (found != all.open.end())
            search = found->second;
    }
    // The search remembered until now is let go outside the table's lock: it may be the last
    // hold on a closed search, whose end waits for its read-ahead.
    recent = RecentSearch{search ? handle : nullptr, closed, std::move(search)};
    return recent.search.get();
}

// Runs one call; no exception leaves the cache calls. Running out of memory (a container too big
// to hold) fails the call with ERROR_NOT_ENOUGH_MEMORY.
template <typename Result, typename Call> Result guarded(Result failed, Call call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        win::SetLastError(win::ERROR_NOT_ENOUGH_MEMORY);
    } catch (const std::exception&) {
        win::SetLastError(win::ERROR_INVALID_PARAMETER);
    }
    return failed;
}

} // namespace

namespace win {

HANDLE FindFirstUrlCacheEntryExA(LPCSTR pattern, DWORD /*flags*/, DWORD filter, GROUPID group,
                                 INTERNET_CACHE_ENTRY_INFOA* entryInfo, LPDWORD entryInfoSize,
                                 LPVOID, LPDWORD, LPVOID) {
    return guarded(static_cast<HANDLE>(nullptr), [&]() -> HANDLE {
        if (entryInfoSize == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        auto containers =
            SelectContainers(FindContainers(platform::CurrentProfile(), pattern), pattern);
        if (containers.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        SearchKey key{pattern == nullptr, pattern ? pattern : "", filter, group,
                      stampsOf(containers)};
        std::unique_ptr<Search> search = takeParked(key);
        if (!search)
            search = std::make_unique<Search>(std::move(containers), filter, group);
        if (!search->preparePending()) {
            SetLastError(ERROR_NO_MORE_ITEMS);
            return nullptr;
        }
        if (!search->deliver(entryInfo, entryInfoSize)) {
            if (GetLastError() == ERROR_INSUFFICIENT_BUFFER)
                park(std::move(search), std::move(key));
            return nullptr;
        }
        return registerSearch(std::move(search));
    });
}

BOOL FindNextUrlCacheEntryExA(HANDLE handle, INTERNET_CACHE_ENTRY_INFOA* entryInfo,
                              LPDWORD entryInfoSize, LPVOID, LPDWORD, LPVOID) {
    return guarded(FALSE, [&]() -> BOOL {
        Search* search = findSearch(handle);
        if (search == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (entryInfoSize == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        std::lock_guard busy(search->lock);
        if (!search->preparePending()) {
            SetLastError(ERROR_NO_MORE_ITEMS);
            return FALSE;
        }
        return search->deliver(entryInfo, entryInfoSize) ? TRUE : FALSE;
    });
}

BOOL FindCloseUrlCache(HANDLE handle) {
    std::shared_ptr<Search> closing;
    {
        Searches& all = searches();
        std::lock_guard guard(all.lock);
        auto found = all.open.find(static_cast<::Search*>(handle));
        if (found == all.open.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        closing = std::move(found->second);
        all.open.erase(found);
        closedHandles.fetch_add(1, std::memory_order_release);
    }
    if (recentSearch.handle == handle)
        recentSearch = RecentSearch{}; // the closing thread lets go of it at once
    return TRUE;
}

HANDLE FindFirstUrlCacheGroup(DWORD, DWORD, LPVOID, DWORD, GROUPID*, LPVOID) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return nullptr;
}

BOOL FindNextUrlCacheGroup(HANDLE, GROUPID*, LPVOID) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

BOOL GetUrlCacheGroupAttributeA(GROUPID, DWORD, DWORD, LPVOID, LPDWORD, LPVOID) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

BOOL SetUrlCacheGroupAttributeA(GROUPID, DWORD, DWORD, LPVOID, LPVOID) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

} // namespace win

namespace platform {

namespace {
template <typename Function> win::FARPROC exported(Function* function) {
    return reinterpret_cast<win::FARPROC>(function);
}
} // namespace

const urlcache::ContainerLocation* LastDeliveredContainer() {
    return lastDeliveredContainer;
}

void InstallUrlCacheModule() {
    static std::once_flag installed;
    std::call_once(installed, [] { RegisterModule("wininet.dll", UrlCacheModuleExports()); });
}

ModuleExports UrlCacheModuleExports() {
    return {
        {"FindFirstUrlCacheGroup", exported(&win::FindFirstUrlCacheGroup)},
        {"FindNextUrlCacheGroup", exported(&win::FindNextUrlCacheGroup)},
        {"GetUrlCacheGroupAttributeA", exported(&win::GetUrlCacheGroupAttributeA)},
        {"SetUrlCacheGroupAttributeA", exported(&win::SetUrlCacheGroupAttributeA)},
        {"FindFirstUrlCacheEntryExA", exported(&win::FindFirstUrlCacheEntryExA)},
        {"FindNextUrlCacheEntryExA", exported(&win::FindNextUrlCacheEntryExA)},
        {"FindCloseUrlCache", exported(&win::FindCloseUrlCache)},
    };
}

std::size_t OpenUrlCacheSearchCount() {
    Searches& all = searches();
    std::lock_guard guard(all.lock);
    return all.open.size();
}

void ForgetReadContainers() {
    ForgetReadFiles();
    urlcache::ForgetWebCacheContents();
}

} // namespace platform
