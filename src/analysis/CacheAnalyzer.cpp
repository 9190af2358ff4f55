#include "CacheAnalyzer.h"

#include "analysis/SiteUrls.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <new>

// constexpr, so that the packed tables below are made by the compiler.
constexpr const char* ImageExts[10] = {"gif", "jpg", "jpeg", "tif", "tiff",
                                       "xbm", "fif", "bmp",  "png", "ani"};
constexpr const char* PageExts[17] = {"htm", "html",  "phtml", "asp", "stm",  "stml",
                                      "ids", "shtml", "htx",   "txt", "text", "xml",
                                      "cfm", "php",   "php3",  "pl",  "cgi"};
constexpr const char* MediaExts[14] = {"mpg", "avi", "mpeg", "mov", "fli", "flc",  "viv",
                                       "wav", "mp3", "mp2",  "mid", "aif", "riff", "swf"};

namespace {

// The longest extension any table holds. Lowering keeps the byte length, so a longer extension
// can match nothing and need not be lowered.
constexpr std::size_t LongestTableExtension = 5;

// An extension of up to LongestTableExtension bytes as one number, its length in the top byte:
// two extensions are equal exactly when their numbers are. Every content entry is looked up in
// all three tables, and comparing numbers beats comparing strings.
constexpr std::uint64_t PackedExtension(std::string_view extension) {
    std::uint64_t packed = std::uint64_t{extension.size()} << 56;
    for (std::size_t i = 0; i < extension.size(); ++i)
        packed |= std::uint64_t{static_cast<unsigned char>(extension[i])} << (8 * i);
    return packed;
}

template <std::size_t N> class TPackedTable {
public:
    constexpr explicit TPackedTable(const char* const (&table)[N]) {
        for (std::size_t i = 0; i < N; ++i)
            FPacked[i] = PackedExtension(table[i]);
    }
    constexpr bool Holds(std::uint64_t extension) const {
        return std::find(FPacked.begin(), FPacked.end(), extension) != FPacked.end();
    }

private:
    std::array<std::uint64_t, N> FPacked{};
};

// Every entry must fit the packing, and the buffer that an extension is lowered in.
template <std::size_t N> constexpr bool FitPacking(const char* const (&table)[N]) {
    return std::all_of(std::begin(table), std::end(table), [](const char* entry) {
        return std::string_view(entry).size() <= LongestTableExtension;
    });
}
static_assert(FitPacking(ImageExts) && FitPacking(PageExts) && FitPacking(MediaExts));

constexpr TPackedTable PackedImageExts(ImageExts);
constexpr TPackedTable PackedPageExts(PageExts);
constexpr TPackedTable PackedMediaExts(MediaExts);

} // namespace

TFileKind GetFileKind(std::string_view FileName) {
    // Only the last delimiter counts. In a double-byte code page a trail byte may equal a
    // backslash, but then the text after the dot is not ASCII and matches no table either way.
    // A plain loop from the end: the dot is a few bytes away, and find_last_of would look each
    // byte up in the set of delimiters.
    std::size_t delimiter = FileName.size();
    while (delimiter > 0 && FileName[delimiter - 1] != '.' && FileName[delimiter - 1] != '\\' &&
           FileName[delimiter - 1] != ':')
        --delimiter;
    if (delimiter == 0 || FileName[delimiter - 1] != '.')
        return fkOther;
    const std::string_view extension = FileName.substr(delimiter);
    if (extension.empty() || extension.size() > LongestTableExtension)
        return fkOther;
    std::array<char, LongestTableExtension> buffer{};
    std::copy(extension.begin(), extension.end(), buffer.begin());
    win::CharLowerBuffA(buffer.data(), static_cast<win::DWORD>(extension.size()));
    const std::uint64_t lowered = PackedExtension({buffer.data(), extension.size()});
    if (PackedImageExts.Holds(lowered))
        return fkImage;
    if (PackedPageExts.Holds(lowered))
        return fkPage;
    if (PackedMediaExts.Holds(lowered))
        return fkMedia;
    return fkOther;
}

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
    ClearLists();
    StartReading();
    for (TSearchPattern pattern : {spCookies, spHistory, spUrl}) {
        if (FCancelled)
            break;
        FCache->SetSearchPattern(pattern);
        FCache->RetrieveEntries(0);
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

void TCacheAnalyzer::AddEntry(const TEntryView& Info, TSearchPattern Pattern) {
    const TCategory category = CategoryOf(Info.LocalFileName, Pattern);
    TEntryList& list = FLists[category];
    TEntryCopy& copy = list.emplace_back();
    // The URL text and the list must stay index-aligned, even when memory runs out here: an entry
    // whose copy fails leaves neither.
    try {
        TEntryInfo& kept = copy.Info;
        // Made whole and moved in: assigning to the empty strings takes their general path.
        kept.SourceUrlName = std::string(Info.SourceUrlName);
        kept.LocalFileName = std::string(Info.LocalFileName);
        kept.EntryType = Info.EntryType;
        kept.UseCount = Info.UseCount;
        kept.HitRate = Info.HitRate;
        kept.Size = Info.Size;
        kept.LastModifiedTime = Info.LastModifiedTime;
        kept.ExpireTime = Info.ExpireTime;
        kept.LastAccessTime = Info.LastAccessTime;
        kept.LastSyncTime = Info.LastSyncTime;
        kept.ExemptDelta = Info.ExemptDelta;
        FUrls[category].Add(Info.SourceUrlName);
    } catch (...) {
        list.pop_back();
        throw;
    }
}

void TCacheAnalyzer::ClearLists() {
    for (const TCategoryInfo& category : kCategories) {
        FLists[category.Category].clear();
        FUrls[category.Category].Clear();
    }
}
