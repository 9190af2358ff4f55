#include "CacheAnalyzer.h"

#include "analysis/SiteUrls.h"
#include "platform/AsciiCase.h"
#include "platform/CodePage.h"
#include "platform/PagesAhead.h"
#include "platform/ReadOnlyFile.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <new>

namespace {

// An item may itself hold a CR or an LF (a stored name or address can hold anything). Inside the
// text such a byte travels as a NUL followed by a letter, and a NUL as two NULs: the line ends
// stay the item separators and every item comes back whole.
constexpr char kInLineMark = '\0';

// string_view::find is memchr, which looks at many bytes at once; find_first_of looks at one at a
// time, which a list of megabyte-long items makes felt.
bool HoldsByte(std::string_view text, char byte) {
    return text.find(byte) != std::string_view::npos;
}

// The first CR or LF at or after `from`, npos when there is none.
std::size_t FindLineEnd(std::string_view text, std::size_t from) {
    const std::size_t lineFeed = text.find('\n', from);
    const std::string_view before = text.substr(0, lineFeed);
    const std::size_t carriageReturn = before.find('\r', from);
    return carriageReturn != std::string_view::npos ? carriageReturn : lineFeed;
}

void AppendItem(std::string& text, std::string_view item) {
    if (!HoldsByte(item, '\r') && !HoldsByte(item, '\n') && !HoldsByte(item, kInLineMark)) {
        text.append(item);
        return;
    }
    for (const char c : item) {
        if (c == '\r' || c == '\n' || c == kInLineMark) {
            text += kInLineMark;
            text += c == '\r' ? 'r' : c == '\n' ? 'n' : kInLineMark;
        } else {
            text += c;
        }
    }
}

std::string ItemOf(std::string_view line) {
    if (!HoldsByte(line, kInLineMark))
        return std::string(line);
    std::string item;
    item.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c != kInLineMark || i + 1 == line.size()) {
            item += c;
            continue;
        }
        const char code = line[++i];
        item += code == 'r' ? '\r' : code == 'n' ? '\n' : kInLineMark;
    }
    return item;
}

std::string_view TrimBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string JoinLines(const std::vector<std::string_view>& lines) {
    std::size_t length = 0;
    for (std::string_view line : lines)
        length += line.size() + 2;
    std::string text;
    text.reserve(length);
    for (std::string_view line : lines) {
        AppendItem(text, line);
        text.append("\r\n");
    }
    return text;
}

void AppendLine(std::string& text, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts)
        AppendItem(text, part);
    text.append("\r\n");
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = FindLineEnd(text, start);
        if (end == std::string_view::npos) {
            lines.push_back(ItemOf(text.substr(start)));
            break;
        }
        lines.push_back(ItemOf(text.substr(start, end - start)));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return lines;
}

TCacheAnalyzer::TCacheAnalyzer() : FCache(std::make_unique<TIECache>(nullptr)) {
    FCache->SetFilterOptions(TFilterOptions::All());
    FCache->SetSearchPattern(spCookies);
    FCache->SetOnEntry([this](TObject* Sender, bool& Cancel) { CacheEntry(Sender, Cancel); });
}

TCacheAnalyzer::~TCacheAnalyzer() {
    ClearLists();
    FCache->SetOnEntry(nullptr);
}

void TCacheAnalyzer::StartReading() {
    FEntriesRead = 0;
    FCancelled = false;
    FOutOfMemory = false;
    FEarlyEnds.clear();
}

namespace {

std::string PassName(TSearchPattern pattern) {
    switch (pattern) {
    case spCookies:
        return "cookies";
    case spHistory:
        return "history";
    default:
        return "cached files";
    }
}

std::string EndCodeText(std::uint32_t code) {
    switch (code) {
    case win::ERROR_NOT_ENOUGH_MEMORY:
        return "memory ran out";
    case win::ERROR_ACCESS_DENIED:
        return "access was denied";
    case win::ERROR_INVALID_DATA:
        return "the data was invalid";
    case win::ERROR_INSUFFICIENT_BUFFER:
        return "an entry did not fit";
    default:
        return "the cache failed";
    }
}

} // namespace

void TCacheAnalyzer::NoteHowThePassEnded() {
    // A pass read to its end, stopped as asked, or found nothing to read: nothing to say. Any
    // other end leaves lists that look complete but are not.
    const std::uint32_t code = FCache->LastEndCode();
    if (FCancelled || code == win::ERROR_NO_MORE_ITEMS || code == win::ERROR_SUCCESS ||
        code == win::ERROR_FILE_NOT_FOUND)
        return;
    FEarlyEnds.push_back("Reading the cache's " + PassName(FCache->SearchPattern()) +
                         " stopped early (" + EndCodeText(code) + ", error " +
                         std::to_string(code) + "): the lists show only what was read before.");
}

bool TCacheAnalyzer::KeepReading() {
    constexpr std::size_t kProgressEvery = 256;
    ++FEntriesRead;
    if (!FCancelled && FProgress && FEntriesRead % kProgressEvery == 0)
        FCancelled = !FProgress(FEntriesRead);
    return !FCancelled;
}

void TCacheAnalyzer::KeepEntry(bool& Cancel, const std::function<void()>& keep) {
    try {
        keep();
        if (!KeepReading())
            Cancel = true;
    } catch (const std::bad_alloc&) {
        FOutOfMemory = true;
        FCancelled = true;
        Cancel = true;
    }
}

void TCacheAnalyzer::Analyze() {
    ReadSnapshot();
}

void TCacheAnalyzer::ReadSnapshot() {
    ClearLists();
    StartReading();
    platform::PagesAhead pagesAhead; // the lists' fresh memory, faulted in beside the walk
    for (TSearchPattern pattern : {spCookies, spHistory, spUrl}) {
        if (FCancelled)
            break;
        FCache->SetSearchPattern(pattern);
        FLastContainer = nullptr;
        FCache->RetrieveEntries(0);
        NoteHowThePassEnded();
        // The cookie and history index files are not read again by this snapshot: their bytes
        // need not be held while the content containers, by far the largest, are read. (A
        // database that holds containers of every kind is read by every pass and stays.)
        for (const std::filesystem::path& file : FPassIndexFiles)
            platform::ForgetReadFile(file);
        FPassIndexFiles.clear();
    }
    for (const TCategoryInfo& category : kCategories)
        FTotals[category.Category] = static_cast<std::int32_t>(FLists[category.Category].size());
}

void TCacheAnalyzer::CacheEntry(TObject* /*Sender*/, bool& Cancel) {
    // The current entry's fields, read as views: filling EntryInfo first would copy each text
    // twice, and its header text and extension, which a copy leaves empty, once for nothing.
    KeepEntry(Cancel, [this] { AddEntry(FCache->EntryView(), FCache->SearchPattern()); });
}

TCategory TCacheAnalyzer::CategoryOf(std::string_view LocalFileName, TSearchPattern Pattern) {
    switch (Pattern) {
    case spCookies:
        return TCategory::Cookies;
    case spHistory:
        return TCategory::History;
    default:
        break;
    }
    switch (GetFileKind(LocalFileName)) {
    case fkImage:
        return TCategory::Images;
    case fkMedia:
        return TCategory::Media;
    case fkPage:
        return TCategory::Pages;
    case fkOther:
        break;
    }
    return TCategory::Other;
}

namespace {

std::uint64_t TicksOf(const win::FILETIME& time) {
    return std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
}

win::FILETIME FileTimeOf(std::uint64_t ticks) {
    return {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

// Where the folder of a local file ends: after its last "\" (0 when it has none). A browser
// cache's bodies have a folder of their own each ("<cache>\~<token>\<name>"): their folder is
// the cache's, so that a million of them share one.
std::size_t FolderLength(std::string_view file) {
    const std::size_t slash = file.rfind('\\');
    if (slash == std::string_view::npos)
        return 0;
    const std::size_t parent = slash == 0 ? std::string_view::npos : file.rfind('\\', slash - 1);
    if (parent != std::string_view::npos && parent + 1 < slash && file[parent + 1] == '~')
        return parent + 1;
    return slash + 1;
}

} // namespace

TDateTime CopyTimeToDateTime(std::uint64_t time) {
    return CacheTimeToDateTime(FileTimeOf(time));
}

void TCacheAnalyzer::AddEntry(const TEntryView& Info, TSearchPattern Pattern) {
    const TCategory category = CategoryOf(Info.LocalFileName, Pattern);
    TEntryList& list = FLists[category];
    TUrlText& urls = FUrls[category];
    TUrlText& names = FFileNames[category];
    // The site list's copy first: running out of memory there keeps nothing of the entry.
    if (FSiteUrls && Pattern == spUrl)
        FSiteUrls->Add(Info.SourceUrlName);
    const std::size_t folderLength = FolderLength(Info.LocalFileName);
    TEntryCopy copy;
    copy.LastModifiedTime = TicksOf(Info.LastModifiedTime);
    copy.ExpireTime = TicksOf(Info.ExpireTime);
    copy.LastAccessTime = TicksOf(Info.LastAccessTime);
    copy.LastSyncTime = TicksOf(Info.LastSyncTime);
    copy.UseCount = Info.UseCount;
    copy.HitRate = Info.HitRate;
    copy.Size = Info.Size;
    copy.Folder = InternFolder(Info.LocalFileName.substr(0, folderLength));
    copy.Traits =
        InternTraits({Info.EntryType, Info.ExemptDelta,
                      InternContentType(ContentTypeInHeader(Info.HeaderInfo)), CurrentSource()});
    // The list and its texts stay index-aligned, even when memory runs out here: an entry whose
    // copy fails leaves none of them.
    urls.Add(Info.SourceUrlName);
    try {
        names.Add(Info.LocalFileName.substr(folderLength));
        try {
            list.emplace_back(copy);
        } catch (...) {
            names.PopBack();
            throw;
        }
    } catch (...) {
        urls.PopBack();
        throw;
    }
}

std::pair<std::string_view, std::string_view>
TCacheAnalyzer::LocalFileParts(TCategory Category, std::size_t Index) const {
    const TEntryCopy& copy = FLists[Category][Index];
    const std::string& folder = copy.Folder < FFolders.size() ? FFolders[copy.Folder] : FFolders[0];
    return {folder, FFileNames[Category].At(Index)};
}

std::string TCacheAnalyzer::LocalFile(TCategory Category, std::size_t Index) const {
    const auto [folder, name] = LocalFileParts(Category, Index);
    std::string file;
    file.reserve(folder.size() + name.size());
    file.append(folder).append(name);
    return file;
}

TEntryInfo TCacheAnalyzer::EntryInfoOf(TCategory Category, std::size_t Index) const {
    const TEntryCopy& copy = FLists[Category][Index];
    TEntryInfo info;
    info.SourceUrlName = std::string(Url(Category, Index));
    info.LocalFileName = LocalFile(Category, Index);
    const TEntryTraits& traits = TraitsOf(copy);
    info.EntryType = traits.EntryType;
    info.UseCount = copy.UseCount;
    info.HitRate = copy.HitRate;
    info.Size = copy.Size;
    info.LastModifiedTime = CopyTimeToDateTime(copy.LastModifiedTime);
    info.ExpireTime = CopyTimeToDateTime(copy.ExpireTime);
    info.LastAccessTime = CopyTimeToDateTime(copy.LastAccessTime);
    info.LastSyncTime = CopyTimeToDateTime(copy.LastSyncTime);
    info.ExemptDelta = traits.ExemptDelta;
    return info;
}

std::uint32_t TCacheAnalyzer::InternFolder(std::string_view Folder) {
    if (FFolders[FLastFolder] == Folder)
        return FLastFolder;
    if (const auto known = FFolderIndex.find(Folder); known != FFolderIndex.end()) {
        FLastFolder = known->second;
        return FLastFolder;
    }
    FFolders.emplace_back(Folder);
    const auto index = static_cast<std::uint32_t>(FFolders.size() - 1);
    FFolderIndex.emplace(FFolders.back(), index);
    FLastFolder = index;
    return index;
}

std::size_t TCacheAnalyzer::TTraitsHash::operator()(const TEntryTraits& Traits) const {
    std::uint64_t mixed =
        (std::uint64_t{Traits.EntryType} << 32 | Traits.ExemptDelta) * 0x9E3779B97F4A7C15ull;
    mixed ^= (std::uint64_t{Traits.ContentType} << 32 | Traits.Source) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(mixed ^ (mixed >> 29));
}

std::uint32_t TCacheAnalyzer::InternTraits(const TEntryTraits& Traits) {
    // The hash's top byte: its low bits would leave the flags of the entry type out.
    std::uint32_t& recent = FRecentTraits[TTraitsHash{}(Traits) >> (8 * sizeof(std::size_t) - 8)];
    if (recent < FTraits.size() && FTraits[recent] == Traits)
        return recent;
    if (const auto known = FTraitsIndex.find(Traits); known != FTraitsIndex.end()) {
        recent = known->second;
        return recent;
    }
    if (Traits == FTraits.front())
        return recent = 0;
    FTraits.push_back(Traits);
    const auto index = static_cast<std::uint32_t>(FTraits.size() - 1);
    try {
        FTraitsIndex.emplace(Traits, index);
    } catch (...) {
        FTraits.pop_back();
        throw;
    }
    recent = index;
    return index;
}

void TCacheAnalyzer::ClearLists() {
    for (const TCategoryInfo& category : kCategories) {
        FLists[category.Category].clear();
        FUrls[category.Category].Clear();
        FFileNames[category.Category].Clear();
    }
    FSiteEntries.reset();
    FFolderIndex.clear();
    FFolders.resize(1);
    FLastFolder = 0;
    FContentTypeIndex.clear();
    FContentTypes.resize(1);
    FTraitsIndex.clear();
    FTraits.resize(1);
    FRecentTraits.fill(0);
    FSources.resize(1);
    FLastContainer = nullptr;
    FLastSource = 0;
}

namespace {

std::string DescribeContainer(const platform::urlcache::ContainerLocation& location) {
    using platform::urlcache::ContainerFormat;
    switch (location.format) {
    case ContainerFormat::BrowserCache:
        return location.browser + " (" + location.browserProfile + ") cache";
    case ContainerFormat::BrowserCookies:
        return location.browser + " (" + location.browserProfile + ") cookies";
    case ContainerFormat::BrowserHistory:
        return location.browser + " (" + location.browserProfile + ") history";
    case ContainerFormat::WebCache:
        return location.file.string() + " " + location.name;
    case ContainerFormat::IndexDat:
        break;
    }
    return location.file.string();
}

} // namespace

std::uint32_t TCacheAnalyzer::CurrentSource() {
    const platform::urlcache::ContainerLocation* location = FCache->EntryContainer();
    if (location == nullptr)
        return 0;
    // Within one search a container's location stays where it is (FLastContainer is forgotten
    // when a search starts).
    if (location == FLastContainer)
        return FLastSource;
    TEntrySource source{DescribeContainer(*location), location->browser, location->browserProfile};
    FLastContainer = location;
    if (location->format == platform::urlcache::ContainerFormat::IndexDat &&
        FCache->SearchPattern() != spUrl)
        FPassIndexFiles.push_back(location->file);
    for (std::uint32_t i = 1; i < FSources.size(); ++i) {
        if (FSources[i].Container == source.Container) {
            FLastSource = i;
            return i;
        }
    }
    FSources.push_back(std::move(source));
    FLastSource = static_cast<std::uint32_t>(FSources.size() - 1);
    return FLastSource;
}

std::uint32_t TCacheAnalyzer::InternContentType(std::string_view ContentType) {
    if (ContentType.empty())
        return 0;
    if (const auto known = FContentTypeIndex.find(ContentType); known != FContentTypeIndex.end())
        return known->second;
    FContentTypes.emplace_back(ContentType);
    const auto index = static_cast<std::uint32_t>(FContentTypes.size() - 1);
    FContentTypeIndex.emplace(FContentTypes.back(), index);
    return index;
}

std::string_view ContentTypeInHeader(std::string_view header) {
    constexpr std::string_view kName = "content-type";
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find('\n', start);
        if (end == std::string_view::npos)
            end = header.size();
        std::string_view line = header.substr(start, end - start);
        start = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos ||
            !platform::EqualsIgnoringAsciiCase(TrimBlanks(line.substr(0, colon)), kName))
            continue;
        return TrimBlanks(line.substr(colon + 1));
    }
    return {};
}
