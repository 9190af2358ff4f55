#pragma once
// What the sites frame shows for each category: its tab and the list box in it, with the object
// names that tests and styles look up, in the order of the tabs.

#include "analysis/Categories.h"

#include <array>

struct TCategoryWidgets {
    TCategory Category;
    const char* TabCaption;
    const char* TabName;
    const char* BoxName;
    const char* BoxHint; // the box's tool tip, or null
};

inline constexpr std::array<TCategoryWidgets, kCategoryCount> kCategoryWidgets = {{
    {TCategory::Images, "Images", "tabImages", "lbxImages", nullptr},
    {TCategory::Pages, "Pages", "TabSheet4", "lbxPages", nullptr},
    {TCategory::Media, "Media", "tbcMedia", "lbxMedia", "Double-click to view file"},
    {TCategory::Other, "Other", "TabSheet1", "lbxOther", "Double-click to view file"},
    {TCategory::Cookies, "Cookies", "TabSheet2", "lbxCookies", "Double-click to view file"},
    {TCategory::History, "History", "TabSheet3", "lbxHistory", "Double-click to view file"},
}};

static_assert(
    [] {
        for (std::size_t i = 0; i < kCategoryCount; ++i)
            if (kCategoryWidgets[i].Category != kCategories[i].Category)
                return false;
        return true;
    }(),
    "one row per category, in the table's order");
