#include "analysis/Categories.h"

#include "platform/CodePage.h"

#include <algorithm>
#include <iterator>

// constexpr, so that the packed tables below are made by the compiler.
// The first rows are the original tables; the types today's caches are full of follow them, so
// that no extension that was there changes its place or its category.
constexpr const char* ImageExts[15] = {"gif", "jpg", "jpeg", "tif",  "tiff", "xbm", "fif", "bmp",
                                       "png", "ani", "webp", "avif", "svg",  "ico", "jfif"};
constexpr const char* PageExts[21] = {"htm",   "html", "phtml", "asp",  "stm", "stml",  "ids",
                                      "shtml", "htx",  "txt",   "text", "xml", "cfm",   "php",
                                      "php3",  "pl",   "cgi",   "aspx", "jsp", "xhtml", "json"};
constexpr const char* MediaExts[25] = {
    "mpg", "avi", "mpeg", "mov", "fli",  "flc", "viv", "wav", "mp3",  "mp2",  "mid", "aif", "riff",
    "swf", "mp4", "m4a",  "m4v", "webm", "ogg", "oga", "ogv", "opus", "flac", "aac", "mkv"};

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
