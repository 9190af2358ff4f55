#include "platform/urlcache/ContainerTable.h"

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

} // namespace

const std::vector<ContainerFormatRow>& ContainerFormats() {
    static const std::vector<ContainerFormatRow> formats = {
        {ContainerFormat::IndexDat, "index.dat", &FindIndexDatContainers, &openIndexDat},
        {ContainerFormat::WebCache, "WebCache database", &findWebCache, &OpenWebCacheContainer},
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
