#pragma once
// TCacheAnalyzer: one snapshot of the URL cache in six categories (images, pages, media, other
// files, cookies, history), the list of sites the cache has seen, and per-site queries over the
// snapshot. Plain C++ over the cache enumerator and the platform's text services.

#include "analysis/Categories.h"
#include "analysis/ChunkedList.h"
#include "analysis/SiteName.h"
#include "analysis/UrlText.h"
#include "cache/IECache.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class TSiteEntries;
class TSiteUrls;

// The size of the file a Windows-form path names, as a signed 32-bit number (the low 32 bits of
// the size); -1 when there is no such file.
std::int32_t GetLocalFileSize(std::string_view FileName);

// Lists of texts travel as one text: each item followed by CR LF. A CR, LF or NUL inside an item
// is carried as NUL and a letter, so that the item stays one.
std::string JoinLines(const std::vector<std::string_view>& lines);
// Appends one item of such a text, made of `parts` end to end, with its line end.
void AppendLine(std::string& text, std::initializer_list<std::string_view> parts);
// Splits at CR, LF or CR LF; the final line end adds no item; an empty text gives none. Gives
// back the items that JoinLines was given.
std::vector<std::string> SplitLines(std::string_view text);

// A time of 64 bits kept as its two halves of 32: a record of them needs no 8-byte alignment.
class TCopyTime {
public:
    TCopyTime(std::uint64_t Ticks = 0)
        : FLow(static_cast<std::uint32_t>(Ticks)), FHigh(static_cast<std::uint32_t>(Ticks >> 32)) {}
    operator std::uint64_t() const { return (std::uint64_t{FHigh} << 32) | FLow; }

private:
    std::uint32_t FLow;
    std::uint32_t FHigh;
};

// The fields of an entry copy that a cache repeats over many entries.
struct TEntryTraits {
    std::uint32_t EntryType = 0;
    std::uint32_t ExemptDelta = 0;
    // The Content-Type its header gave, as an index into the analyzer's table of the distinct
    // ones (TCacheAnalyzer::ContentTypeOf).
    std::uint32_t ContentType = 0;
    // Where it came from, as an index into the analyzer's table of sources
    // (TCacheAnalyzer::SourceOf); 0: not known.
    std::uint32_t Source = 0;

    bool operator==(const TEntryTraits&) const = default;
};

// An entry copy: the fixed fields the analyzer keeps of an entry, in one small record. Its texts
// are kept apart, at the same index of its category (TCacheAnalyzer::Url, LocalFile), and its
// times as the cache gave them: TCacheAnalyzer::EntryInfoOf gives every field as the cache
// component's EntryInfo gave it.
struct TAnalyzerEntryCopy {
    // UTC, in 100-nanosecond ticks since 1601 (a FILETIME's value).
    TCopyTime LastModifiedTime;
    TCopyTime ExpireTime;
    TCopyTime LastAccessTime;
    TCopyTime LastSyncTime;
    std::uint32_t UseCount = 0;
    std::uint32_t HitRate = 0;
    std::uint32_t Size = 0; // low 32 bits of the size
    // The folder of its local file, as an index into the analyzer's table of folders (a cache
    // holds a few folders over many files); the name in the folder is kept with the texts.
    std::uint32_t Folder = 0;
    // Its entry type, exempt delta, content type and source, as an index into the analyzer's
    // table of the distinct ones (TCacheAnalyzer::TraitsOf): a cache holds a few dozen content
    // types from a few containers over many entries.
    std::uint32_t Traits = 0;
};
static_assert(sizeof(TAnalyzerEntryCopy) == 13 * 4, "a million entry copies hold no padding");

// A time of an entry copy as a local date-time value, as EntryInfo gives it.
TDateTime CopyTimeToDateTime(std::uint64_t time);

// Where entries came from: their container, and the browser whose store it is.
struct TEntrySource {
    std::string Container;      // "C:\...\index.dat", "Chrome (Default) cache", ...
    std::string Browser;        // empty for the system's own cache
    std::string BrowserProfile; // likewise
};

// The value of the first Content-Type field of a stored response header (any case, blanks
// around it dropped); empty when it has none.
std::string_view ContentTypeInHeader(std::string_view header);

class TCacheAnalyzer : public TObject {
public:
    using TEntryCopy = TAnalyzerEntryCopy;
    using TEntryList = TChunkedList<TEntryCopy>;

private:
    // Per category (see Categories.h): the copies in delivery order, their URLs and the names
    // of their local files in their folders in the same order, the totals and the last per-site
    // counts.
    TPerCategory<TEntryList> FLists;
    TPerCategory<TUrlText> FUrls;
    TPerCategory<TUrlText> FFileNames;
    TPerCategory<std::int32_t> FTotals;
    TPerCategory<std::int32_t> FSiteCounts;

public:
    TCacheAnalyzer();
    ~TCacheAnalyzer() override;
    TCacheAnalyzer(const TCacheAnalyzer&) = delete;
    TCacheAnalyzer& operator=(const TCacheAnalyzer&) = delete;

    // Replaces the snapshot: cookie, history and content passes, in that order; sets the totals.
    void Analyze();

    // The distinct site names of the cached-content entries, sorted, as CR LF text. Runs its
    // own pass over the cache; independent of Analyze.
    std::string GetSiteList();

    // Analyze, and the site list GetSiteList would give, from the same walk of each container:
    // the window's start-up, which reads each container once. When the reading stops early, the
    // list holds the sites of what was read.
    std::string AnalyzeWithSiteList();

    // Asked now and then while GetSiteList or Analyze reads the cache (every few hundred
    // entries), with the number of entries that call has read so far. Returning false stops the
    // reading there: the call's result holds what was read before, and Cancelled() is true
    // until the next call of either.
    using TProgress = std::function<bool(std::size_t EntriesRead)>;
    void SetProgress(TProgress Progress) { FProgress = std::move(Progress); }
    bool Cancelled() const { return FCancelled; }
    // Whether the last GetSiteList or Analyze stopped because memory ran out: what was read
    // before is kept, as after a cancel (Cancelled() is true too).
    bool RanOutOfMemory() const { return FOutOfMemory; }
    // Passes of the last GetSiteList or Analyze that the cache ended before their last entry,
    // one sentence each ("Reading the cache's history stopped early: ..."); empty when every
    // pass read to the end or was stopped as asked.
    const std::vector<std::string>& EarlyEnds() const { return FEarlyEnds; }

    // The per-site query of a category over the snapshot: the matching lines as CR LF text; sets
    // that category's site counter to the number of lines. Entries, when given, receives the
    // index in List(Category) of the entry behind each line, in the same order.
    std::string GetSite(TCategory Category, std::string_view Site,
                        std::vector<std::size_t>* Entries = nullptr);
    // Lets the per-site queries take the entries of a listed site from `Entries` (built over this
    // snapshot: TSiteEntries::Build) instead of scanning every URL; the next snapshot drops it.
    void SetSiteEntries(std::shared_ptr<const TSiteEntries> Entries);
    bool HasSiteEntries() const { return FSiteEntries != nullptr; }
    // The indexes of the entries of `Category` whose URL holds `LowerCaseSite`, when the site
    // entries know it; null otherwise.
    const std::vector<std::uint32_t>* EntriesHolding(TCategory Category,
                                                     std::string_view LowerCaseSite) const;
    std::string GetSiteImages(std::string_view Site) { return GetSite(TCategory::Images, Site); }
    std::string GetSitePages(std::string_view Site) { return GetSite(TCategory::Pages, Site); }
    std::string GetSiteMedia(std::string_view Site) { return GetSite(TCategory::Media, Site); }
    std::string GetSiteOther(std::string_view Site) { return GetSite(TCategory::Other, Site); }
    std::string GetSiteCookies(std::string_view Site) { return GetSite(TCategory::Cookies, Site); }
    std::string GetSiteHistory(std::string_view Site) { return GetSite(TCategory::History, Site); }

    std::int32_t& SiteCount(TCategory Category) { return FSiteCounts[Category]; }
    std::int32_t SiteCount(TCategory Category) const { return FSiteCounts[Category]; }
    std::int32_t& Total(TCategory Category) { return FTotals[Category]; }
    std::int32_t Total(TCategory Category) const { return FTotals[Category]; }

    // The fixed names of the counters, over the same values.
    std::int32_t& SiteOther = FSiteCounts[TCategory::Other];
    std::int32_t& SiteMedia = FSiteCounts[TCategory::Media];
    std::int32_t& SiteCookies = FSiteCounts[TCategory::Cookies];
    std::int32_t& SitePages = FSiteCounts[TCategory::Pages];
    std::int32_t& SiteHistory = FSiteCounts[TCategory::History];
    std::int32_t& SiteImages = FSiteCounts[TCategory::Images];
    std::int32_t& TotalCookies = FTotals[TCategory::Cookies];
    std::int32_t& TotalPages = FTotals[TCategory::Pages];
    std::int32_t& TotalOther = FTotals[TCategory::Other];
    std::int32_t& TotalHistory = FTotals[TCategory::History];
    std::int32_t& TotalImages = FTotals[TCategory::Images];
    std::int32_t& TotalMedia = FTotals[TCategory::Media];

    // The texts of entry `Index` of a category list: its URL and its local file (empty when it
    // has none).
    std::string_view Url(TCategory Category, std::size_t Index) const {
        return FUrls[Category].At(Index);
    }
    std::string LocalFile(TCategory Category, std::size_t Index) const;
    // The same as its folder (with its final "\") and its name in it, both views into the
    // snapshot: LocalFile is the two end to end.
    std::pair<std::string_view, std::string_view> LocalFileParts(TCategory Category,
                                                                 std::size_t Index) const;
    // Every field of entry `Index` of a category list, as the cache component gave it (the
    // header text and extension stay empty).
    TEntryInfo EntryInfoOf(TCategory Category, std::size_t Index) const;

    // The content type an entry copy's header named; empty when it named none.
    std::string_view ContentTypeOf(const TEntryCopy& Copy) const {
        const std::uint32_t type = TraitsOf(Copy).ContentType;
        return type < FContentTypes.size() ? std::string_view(FContentTypes[type])
                                           : std::string_view();
    }

    // The fields an entry copy shares with others.
    const TEntryTraits& TraitsOf(const TEntryCopy& Copy) const {
        return Copy.Traits < FTraits.size() ? FTraits[Copy.Traits] : FTraits.front();
    }

    // Every container the snapshot's entries came from, in the order met; the first is "not
    // known".
    const std::vector<TEntrySource>& Sources() const { return FSources; }

    // Where an entry copy came from; every field empty when that is not known.
    const TEntrySource& SourceOf(const TEntryCopy& Copy) const {
        const std::uint32_t source = TraitsOf(Copy).Source;
        return source < FSources.size() ? FSources[source] : FSources.front();
    }

    // The enumerator, for tests that check how the analyzer leaves it.
    const TIECache& Cache() const { return *FCache; }

    // The category lists, in delivery order, and their URLs in the same order.
    const TEntryList& List(TCategory Category) const { return FLists[Category]; }
    const TUrlText& Urls(TCategory Category) const { return FUrls[Category]; }
    const TEntryList& Images() const { return List(TCategory::Images); }
    const TEntryList& Pages() const { return List(TCategory::Pages); }
    const TEntryList& Media() const { return List(TCategory::Media); }
    const TEntryList& Other() const { return List(TCategory::Other); }
    const TEntryList& Cookies() const { return List(TCategory::Cookies); }
    const TEntryList& History() const { return List(TCategory::History); }
    const TUrlText& ImageUrls() const { return Urls(TCategory::Images); }
    const TUrlText& PageUrls() const { return Urls(TCategory::Pages); }
    const TUrlText& MediaUrls() const { return Urls(TCategory::Media); }
    const TUrlText& OtherUrls() const { return Urls(TCategory::Other); }
    const TUrlText& CookieUrls() const { return Urls(TCategory::Cookies); }
    const TUrlText& HistoryUrls() const { return Urls(TCategory::History); }

private:
    void CacheEntry(TObject* Sender, bool& Cancel);
    void CollectSiteUrl(TObject* Sender, bool& Cancel);
    // Info: the enumerator's view of its current entry, whose fields a copy keeps.
    void AddEntry(const TEntryView& Info, TSearchPattern Pattern);
    // The passes of Analyze; the content pass also hands its URLs to FSiteUrls when it exists.
    void ReadSnapshot();
    static TCategory CategoryOf(std::string_view LocalFileName, TSearchPattern Pattern);
    void ClearLists();
    void StartReading();
    // Notes the pass just run when the cache ended it early.
    void NoteHowThePassEnded();
    // Counts one entry read; false once the reading is to stop.
    bool KeepReading();
    // Runs `keep` for the current entry; memory running out stops the reading instead of
    // ending it in an exception.
    void KeepEntry(bool& Cancel, const std::function<void()>& keep);

    // Keeps `ContentType` once and gives its index in FContentTypes.
    std::uint32_t InternContentType(std::string_view ContentType);
    // Keeps `Traits` once and gives its index in FTraits.
    std::uint32_t InternTraits(const TEntryTraits& Traits);
    // The index in FSources of the current entry's container.
    std::uint32_t CurrentSource();
    // Keeps `Folder` once and gives its index in FFolders.
    std::uint32_t InternFolder(std::string_view Folder);

    // The distinct content types of the snapshot; index 0 is "none". A deque, so that the
    // index's keys, which view its texts, stay valid as it grows.
    std::deque<std::string> FContentTypes{std::string()};
    std::unordered_map<std::string_view, std::uint32_t> FContentTypeIndex;
    // The distinct traits of the snapshot's entries; index 0 is all zero. Most entries find
    // theirs in a small table of the ones met lately, before the map.
    struct TTraitsHash {
        std::size_t operator()(const TEntryTraits& Traits) const;
    };
    std::vector<TEntryTraits> FTraits{TEntryTraits{}};
    std::unordered_map<TEntryTraits, std::uint32_t, TTraitsHash> FTraitsIndex;
    std::array<std::uint32_t, 256> FRecentTraits{};
    // The containers entries came from, in the order met; index 0 is "not known". A container
    // gives thousands of entries in a row: the last one met is looked up first.
    std::vector<TEntrySource> FSources{TEntrySource{}};
    // The distinct folders of local files, each with its final "\"; index 0 is "". A deque, as
    // FContentTypes is. Entries of one folder tend to come in runs: the last one is tried first.
    std::deque<std::string> FFolders{std::string()};
    std::unordered_map<std::string_view, std::uint32_t> FFolderIndex;
    std::uint32_t FLastFolder = 0;
    const void* FLastContainer = nullptr;
    // The index files the cookie or history pass in hand has read from.
    std::vector<std::filesystem::path> FPassIndexFiles;
    std::uint32_t FLastSource = 0;
    std::unique_ptr<TSiteUrls> FSiteUrls; // exists only while a site list is being made
    std::shared_ptr<const TSiteEntries> FSiteEntries;
    std::unique_ptr<TIECache> FCache;
    TProgress FProgress;
    std::size_t FEntriesRead = 0;
    bool FCancelled = false;
    bool FOutOfMemory = false;
    std::vector<std::string> FEarlyEnds;
};
