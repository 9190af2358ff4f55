/*
 * Turns a profile's kind and its CacheSummary into the short texts shown for it: what it holds
 * with sizes, which stores it has, and when its newest cache file changed. Sizes go through
 * formatBytes and times through formatLocalTime.
 */
#include "profiles/ProfileDescription.h"

#include <cstdio>
#include <ctime>

namespace profiles {

namespace {

// Below 1024 the exact count is shown; otherwise the value is divided by 1024 until it falls under
// 1024 or reaches TiB, with one decimal: 1536 gives "1.5 KiB", 3 MiB gives "3.0 MiB".
std::string formatBytes(std::uint64_t bytes) {
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
        return text;
    }
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// The seconds are shown in the local time zone to the minute; a time localtime_r cannot convert
// gives "?".
std::string formatLocalTime(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr)
        return "?";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// "Edge (2 profiles)", or "Firefox" for one.
std::string browserWithCount(const std::string& browser, int count) {
    return count > 1 ? browser + " (" + std::to_string(count) + " profiles)" : browser;
}

} // namespace

const char* KindName(ProfileKind kind) {
    switch (kind) {
    case ProfileKind::WinePrefix:
        return "Wine prefix";
    case ProfileKind::WindowsVolume:
        return "Windows volume";
    case ProfileKind::Folder:
        return "folder";
    case ProfileKind::ThisComputer:
        return "this computer";
    }
    // Reached only by a value outside the listed kinds.
    return "folder";
}

// Parts are joined by ", " in a fixed order: index.dat containers, the database, then the
// browsers, as in "2 index.dat containers (4.0 KiB), WebCache database (1.5 MiB), Edge (2
// profiles)".
std::string DescribeContents(const CacheSummary& cache) {
    if (!cache.holdsCache())
        return "no cache";
    std::string text;
    if (cache.indexContainers > 0) {
        text +=
            std::to_string(cache.indexContainers) +
            (cache.indexContainers == 1 ? " index.dat container (" : " index.dat containers (") +
            formatBytes(cache.indexBytes) + ")";
    }
    if (cache.webCache) {
        if (!text.empty())
            text += ", ";
        text += "WebCache database (" + formatBytes(cache.webCacheBytes) + ")";
    }
    for (const auto& [browser, count] : cache.browsers) {
        if (!text.empty())
            text += ", ";
        text += browserWithCount(browser, count);
    }
    return text;
}

// Like DescribeContents without counts of bytes, and "nothing" rather than "no cache" when empty.
std::string DescribeStores(const CacheSummary& cache) {
    std::string text;
    const auto add = [&](const std::string& store) {
        if (!text.empty())
            text += ", ";
        text += store;
    };
    if (cache.indexContainers > 0)
        add("index.dat");
    if (cache.webCache)
        add("WebCache");
    for (const auto& [browser, count] : cache.browsers)
        add(browserWithCount(browser, count));
    return text.empty() ? "nothing" : text;
}

std::string DescribeNewestChange(const CacheSummary& cache) {
    // Empty without a cache, since newestChange is then 0 and would otherwise show the start of
    // 1970.
    return cache.holdsCache() ? formatLocalTime(cache.newestChange) : std::string();
}

std::string DescribeCache(const CacheSummary& cache) {
    // Without a cache the text is just "no cache", with no time after it.
    if (!cache.holdsCache())
        return DescribeContents(cache);
    return DescribeContents(cache) + ", newest " + DescribeNewestChange(cache);
}

} // namespace profiles
