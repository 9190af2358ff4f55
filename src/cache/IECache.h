#pragma once
// TIECache: the program's one reader of the URL cache. It runs one enumeration at a time over
// the cache, chosen by a search pattern and a set of entry kinds, copies each entry into its own
// record (EntryInfo) and fires OnEntry once per entry.

#include "platform/WinTypes.h"
#include "platform/urlcache/UrlCacheApi.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Days since 30 December 1899 in local time, the time of day as the fraction.
using TDateTime = double;

class TObject {
public:
    virtual ~TObject() = default;
};

// One URL cache entry. A copy owns its texts.
struct TEntryInfo {
    std::string SourceUrlName;
    std::string LocalFileName;
    std::uint32_t EntryType = 0;
    std::uint32_t UseCount = 0;
    std::uint32_t HitRate = 0;
    std::uint32_t Size = 0; // low 32 bits of the size
    TDateTime LastModifiedTime = 0;
    TDateTime ExpireTime = 0;
    TDateTime LastAccessTime = 0;
    TDateTime LastSyncTime = 0;
    std::string HeaderInfo; // up to the first NUL
    std::string FileExtension;
    std::uint32_t ExemptDelta = 0;
};

// The fields of an entry that an entry copy draws on (those of TEntryInfo but the extension),
// with its texts as views and its times as the cache gave them (UTC): a copy converts a time to
// local time only when it is shown (CacheTimeToDateTime gives EntryInfo's value).
struct TEntryView {
    std::string_view SourceUrlName;
    std::string_view LocalFileName;
    std::uint32_t EntryType = 0;
    std::uint32_t UseCount = 0;
    std::uint32_t HitRate = 0;
    std::uint32_t Size = 0;
    win::FILETIME LastModifiedTime{};
    win::FILETIME ExpireTime{};
    win::FILETIME LastAccessTime{};
    win::FILETIME LastSyncTime{};
    std::uint32_t ExemptDelta = 0;
    // Up to the first NUL, as EntryInfo's. A copy keeps only what it needs of it (the content
    // type), not the text.
    std::string_view HeaderInfo;
};

enum class TFilterOption : std::uint8_t {
    NORMAL_ENTRY,
    STABLE_ENTRY,
    STICKY_ENTRY,
    COOKIE_ENTRY,
    URLHISTORY_ENTRY,
    TRACK_OFFLINE_ENTRY,
    TRACK_ONLINE_ENTRY,
    SPARSE_ENTRY,
    OCX_ENTRY,
};
constexpr int FilterOptionCount = 9;

// The entry-type flag bit of each kind, by ordinal.
extern const std::uint32_t FilterOptionFlags[FilterOptionCount];

// A set of TFilterOption; bit n stands for ordinal n.
class TFilterOptions {
public:
    constexpr TFilterOptions() = default;
    constexpr explicit TFilterOptions(std::uint16_t bits) : bits_(bits & 0x1FF) {}
    constexpr TFilterOptions(std::initializer_list<TFilterOption> kinds) {
        for (TFilterOption kind : kinds)
            bits_ |= bitOf(kind);
    }
    static constexpr TFilterOptions All() { return TFilterOptions(0x1FF); }

    constexpr bool contains(TFilterOption kind) const { return (bits_ & bitOf(kind)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr std::uint16_t bits() const { return bits_; }
    constexpr bool operator==(const TFilterOptions&) const = default;

private:
    static constexpr std::uint16_t bitOf(TFilterOption kind) {
        return static_cast<std::uint16_t>(1u << static_cast<unsigned>(kind));
    }
    std::uint16_t bits_ = 0;
};

enum TSearchPattern { spAll, spCookies, spHistory, spUrl };

// The search string each pattern gives to the cache: null for spAll, "" for spUrl.
extern const char* const SearchPatternStrings[4];

class TIECache;
using TOnEntryEvent = std::function<void(TObject* Sender, bool& Cancel)>;
using TOnGroupEvent = std::function<void(TObject* Sender, std::int64_t GroupID, bool& Cancel)>;

// One cache group. Held by the component but never filled.
struct TGroupInfo {
    std::uint32_t dwGroupSize = 0;
    std::uint32_t dwGroupFlags = 0;
    std::uint32_t dwGroupType = 0;
    std::uint32_t dwDiskUsage = 0;
    std::uint32_t dwDiskQuota = 0;
    std::string szGroupName;
};

// Binds to the cache library by name. True once every needed name has been found; a failure is
// not final, and the next call tries again.
bool LoadCacheLibrary();

// UTC time stamp to a local date-time value; 0 when any step fails.
TDateTime CacheTimeToDateTime(const win::FILETIME& time);

class TIECache : public TObject {
public:
    explicit TIECache(TObject* AOwner = nullptr);
    ~TIECache() override;
    TIECache(const TIECache&) = delete;
    TIECache& operator=(const TIECache&) = delete;

    // Runs one whole enumeration, firing OnEntry per entry. The search is closed on every way
    // out, also when a handler throws.
    void RetrieveEntries(std::int64_t GroupID);
    // 0 when EntryInfo now holds an entry; 2 when the library is not bound; otherwise the
    // platform's error code for the failed fetch.
    std::uint32_t FindFirstEntry(std::int64_t GroupID);
    std::uint32_t FindNextEntry();

    // The entry last fetched. Its fields are taken from the fetched block when first asked for:
    // a pass that reads only the address (the site list) pays for no time conversions.
    const TEntryInfo& EntryInfo() const;
    // EntryInfo().SourceUrlName, without filling the other fields.
    std::string_view EntrySourceUrl() const;
    // The fields of EntryInfo() that an entry copy keeps, read without filling EntryInfo: a
    // handler that copies the entry anyway then copies its texts once, not twice. The views
    // stay valid until the next fetch.
    TEntryView EntryView() const;
    // Where the current entry came from (its container: a file, a browser's store); null when
    // the host cannot tell. Valid until the search ends.
    const platform::urlcache::ContainerLocation* EntryContainer() const {
        return platform::LastDeliveredContainer();
    }
    bool LibraryFound() const;
    // The code that ended the last RetrieveEntries: ERROR_NO_MORE_ITEMS when it read to the end;
    // ERROR_SUCCESS when a handler stopped it; the error of the failed call otherwise (the
    // library not bound, no container at all, or a search that failed on the way).
    std::uint32_t LastEndCode() const { return FLastEndCode; }

    TSearchPattern SearchPattern() const { return FSearchPattern; }
    void SetSearchPattern(TSearchPattern value) { FSearchPattern = value; }
    TFilterOptions FilterOptions() const { return FFilterOptions; }
    void SetFilterOptions(TFilterOptions value);
    std::uint32_t FilterMask() const { return FFilterMask; }

    const TOnEntryEvent& OnEntry() const { return FOnEntry; }
    void SetOnEntry(TOnEntryEvent handler) { FOnEntry = std::move(handler); }
    const TOnGroupEvent& OnGroup() const { return FOnGroup; }
    void SetOnGroup(TOnGroupEvent handler) { FOnGroup = std::move(handler); }

private:
    void UpdateFilterMask();
    void ClearEntryInfo();
    // block: the bytes the cache filled; the entry's texts are read only inside them.
    void FillEntryInfo(const win::INTERNET_CACHE_ENTRY_INFOA& info, const std::byte* block,
                       std::size_t blockSize) const;
    // Keeps the block of a successful fetch; EntryInfo() fills from it.
    void KeepFetched(std::unique_ptr<std::byte[]> block, std::size_t size);
    void FireOnEntry();
    void CloseSearch();

    TSearchPattern FSearchPattern = spAll;
    TFilterOptions FFilterOptions;
    std::uint32_t FFilterMask = 0;
    TOnEntryEvent FOnEntry;
    TOnGroupEvent FOnGroup;
    win::HANDLE FSearchHandle = nullptr;
    bool FCancel = false;
    std::uint32_t FLastEndCode = 0;
    mutable TEntryInfo FEntryInfo;
    // The last fetched block, kept until the next fetch: EntryInfo() fills from it when first
    // asked, and the views of EntryView() and EntrySourceUrl() point into it.
    std::unique_ptr<std::byte[]> FFetched;
    std::size_t FFetchedSize = 0;
    std::size_t FFetchedCapacity = 0;
    // Where the next entry is fetched; it and FFetched trade places after each fetch.
    static constexpr std::size_t kSpareBlockBytes = 4096;
    std::unique_ptr<std::byte[]> FSpare;
    std::size_t FSpareCapacity = 0;
    mutable bool FFetchedUnread = false;
    TGroupInfo FGroupInfo;
};

namespace IECacheTesting {
// Forgets a successful binding, as a fresh process would, so a test can bind another module.
void ResetCacheLibraryLoaded();

// The three enumeration calls the component makes, replaceable so that a test can watch them
// (typically by forwarding to the defaults).
struct UrlCacheCalls {
    decltype(&win::FindFirstUrlCacheEntryExA) findFirst;
    decltype(&win::FindNextUrlCacheEntryExA) findNext;
    decltype(&win::FindCloseUrlCache) findClose;
};
// Installs `calls` and returns the ones they replace.
UrlCacheCalls SetUrlCacheCalls(UrlCacheCalls calls);
UrlCacheCalls DefaultUrlCacheCalls();
} // namespace IECacheTesting
