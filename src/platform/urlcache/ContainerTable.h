#pragma once
// The table of the container formats a profile may hold, in the order a search visits them: for
// each, how its containers are found in a profile and how one is opened. The cache calls walk
// this table and know no format; a new format is a reader in formats/, a container over it here,
// and one row below.
//
// Order: the index.dat containers (IndexDatLocations.h), then the WebCache database's
// (WebCacheContainers.h), then today's browsers' (BrowserContainers.h).

#include "platform/PathMapper.h"
#include "platform/urlcache/Container.h"

#include <memory>
#include <vector>

namespace platform::urlcache {

struct ContainerFormatRow {
    ContainerFormat format;
    const char* name; // for messages: "index.dat", "WebCache database"
    // Every container of this format in the profile, in the format's own order. With a
    // pattern, a format may leave out containers that cannot have that prefix.
    std::vector<ContainerLocation> (*find)(const ProfileRoot& profile, const char* pattern);
    // The container at a location it found; null when it can no longer be read.
    std::unique_ptr<Container> (*open)(const ContainerLocation& location);
};

const std::vector<ContainerFormatRow>& ContainerFormats();

// Every container of the profile, format by format in the table's order.
std::vector<ContainerLocation> FindContainers(const ProfileRoot& profile,
                                              const char* pattern = nullptr);

// Those whose prefix equals `pattern` exactly; every container when `pattern` is null.
std::vector<ContainerLocation> SelectContainers(std::vector<ContainerLocation> containers,
                                                const char* pattern);

// The container at `location`, read from its file; null when the file cannot be read or holds
// no such container.
std::unique_ptr<Container> OpenContainer(const ContainerLocation& location);

} // namespace platform::urlcache
