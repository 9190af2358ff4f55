#pragma once
// The six categories of the snapshot and everything that differs between them, in one table,
// and the extension tables that sort a cached file into one of the first four. The analyzer's
// lists, totals and site counters, the per-site queries, the count lines and the report tool
// iterate it; the window maps each category to its own tab and box (ui/CategoryWidgets.h).
// Adding a category means adding a row here and one there.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

enum class TCategory { Images, Pages, Media, Other, Cookies, History };
constexpr std::size_t kCategoryCount = 6;

constexpr std::size_t IndexOf(TCategory category) {
    return static_cast<std::size_t>(category);
}

// Which line a matching entry copy gives in a per-site result.
struct TLineRule {
    bool HistoryLine = false;    // the URL itself instead of the local file
    bool NeedsMediaSize = false; // a local file that must hold more than a stub
};

struct TCategoryInfo {
    TCategory Category;
    TLineRule Rule;
    // Where the sites frame fills it when a site is selected (and the report tool lists it):
    // pages, images, other, media, cookies, history, the order the window has always used.
    int FillRank;
    const char* ReportTag;  // the report tool's line tag
    const char* CountWords; // its words in the count lines
    // Before its count in the "Total:" line after the first; the missing space before cookies
    // is what users of the window have always seen.
    const char* TotalJoin;
};

// In the order of the tabs and of the count lines.
inline constexpr std::array<TCategoryInfo, kCategoryCount> kCategories = {{
    {TCategory::Images, {}, 1, "images", "images", ", "},
    {TCategory::Pages, {}, 0, "pages", "pages", ", "},
    {TCategory::Media, {false, true}, 3, "media", "media files", ", "},
    {TCategory::Other, {}, 2, "other", "unknown files", ", "},
    {TCategory::Cookies, {}, 4, "cookies", "cookies", ","},
    {TCategory::History, {true, false}, 5, "history", "history entires", ", "},
}};

// The categories in fill order.
inline constexpr std::array<TCategory, kCategoryCount> kFillOrder = [] {
    std::array<TCategory, kCategoryCount> order{};
    for (const TCategoryInfo& info : kCategories)
        order[static_cast<std::size_t>(info.FillRank)] = info.Category;
    return order;
}();

constexpr const TCategoryInfo& InfoOf(TCategory category) {
    return kCategories[IndexOf(category)];
}

static_assert(
    [] {
        for (std::size_t i = 0; i < kCategoryCount; ++i)
            if (IndexOf(kCategories[i].Category) != i)
                return false;
        return true;
    }(),
    "the table lists the categories in enum order");

// A value per category, indexed by category.
template <typename T> struct TPerCategory {
    std::array<T, kCategoryCount> Values{};
    T& operator[](TCategory category) { return Values[IndexOf(category)]; }
    const T& operator[](TCategory category) const { return Values[IndexOf(category)]; }
};

enum TFileKind { fkImage, fkMedia, fkPage, fkOther };

// Lower-case extensions without the dot, tried in this order: images, pages, media.
extern const char* const ImageExts[15];
extern const char* const PageExts[21];
extern const char* const MediaExts[25];

// Classifies a local file name by its last extension, lower-cased with the code page.
TFileKind GetFileKind(std::string_view FileName);
