#include "platform/urlcache/ContainerTable.h"

#include "platform/urlcache/BrowserContainers.h"
#include "platform/urlcache/IndexDatContainer.h"
#include "platform/urlcache/IndexDatLocations.h"
#include "platform/urlcache/WebCacheContainers.h"

#include <algorithm>
#include <iterator>

namespace platform::urlcache {

namespace {

std::unique_ptr<Container> openIndexDat(const ContainerLocation& location) {
    if (auto file = UrlCacheFile::Load(location.profile, location.file))
        return std::make_unique<IndexDatContainer>(std::move(*file), location);
    return nullptr;
}

std::vector<ContainerLocation> findWebCache(const ProfileRoot& profile, const char*) {
    return FindWebCacheContainers(profile);
}

std::vector<ContainerLocation> findNothing(const ProfileRoot&, const char*) {
    return {};
}

} // namespace

const std::vector<ContainerFormatRow>& ContainerFormats() {
    static const std::vector<ContainerFormatRow> formats = {
        {ContainerFormat::IndexDat, "index.dat", &FindIndexDatContainers, &openIndexDat},
        {ContainerFormat::WebCache, "WebCache database", &findWebCache, &OpenWebCacheContainer},
        // One row finds all three kinds of a browser profile's stores, so that they come
        // together, profile by profile; the other two rows open what it found.
        {ContainerFormat::BrowserCache, "browser cache", &FindBrowserContainers,
         &OpenBrowserContainer},
        {ContainerFormat::BrowserCookies, "browser cookies", &findNothing, &OpenBrowserContainer},
        {ContainerFormat::BrowserHistory, "browser history", &findNothing, &OpenBrowserContainer},
    };
    return formats;
}

std::vector<ContainerLocation> FindContainers(const ProfileRoot& profile, const char* pattern) {
    std::vector<ContainerLocation> containers;
    for (const ContainerFormatRow& row : ContainerFormats()) {
        auto found = row.find(profile, pattern);
        std::move(found.begin(), found.end(), std::back_inserter(containers));
    }
    return containers;
}

std::vector<ContainerLocation> SelectContainers(std::vector<ContainerLocation> containers,
                                                const char* pattern) {
    if (pattern == nullptr)
        return containers;
    const std::string_view wanted(pattern);
    std::erase_if(containers, [&](const ContainerLocation& c) { return c.prefix != wanted; });
    return containers;
}

std::unique_ptr<Container> OpenContainer(const ContainerLocation& location) {
    for (const ContainerFormatRow& row : ContainerFormats()) {
        if (row.format == location.format)
            return row.open(location);
    }
    return nullptr;
}

} // namespace platform::urlcache
