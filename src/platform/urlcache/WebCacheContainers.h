#pragma once
// The WebCache database of a profile (formats/webcache) as URL cache containers beside its
// index.dat ones.
//
// Which containers, in this order (a search visits them after every index.dat container):
//   1. one per row of the Containers table, by ContainerId; every partition is included. The
//      row's Name gives the prefix a search pattern selects: Content "" (content), Cookies
//      "Cookie:", History "Visited:", MSHist01yyyymmddyyyymmdd ":yyyymmddyyyymmdd: " (periodic
//      history, like the MSHist01 folders), any other name "<Name>:";
//   2. one cookie container ("Cookie:") per CookieEntryEx_N table, by N.
// The entries' fields are those formats/webcache/WebCacheContents.h maps; the folders the
// database names (C:\Users\John\...) are re-based onto the profile (PathMapper's RebaseOnProfile).
//
// A database is read through the read-only file service, once per process while its file stays
// the same (device, inode, size, modification time) and the ANSI code page too, so every search
// after the first costs a stat. A dirty database (copied from a running system) is read as it is.

#include "formats/webcache/WebCacheContents.h"
#include "platform/PathMapper.h"
#include "platform/urlcache/Container.h"
#include "platform/urlcache/PreparedAhead.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::urlcache {

using formats::webcache::WebCacheContainer;
using formats::webcache::WebCacheContents;
using formats::webcache::WebCacheEntry;

// The database files of a profile, WebCacheV01.dat then WebCacheV24.dat: regular files only.
std::vector<std::filesystem::path> FindWebCacheFiles(const ProfileRoot& profile);

// The contents of the database at `file` of the profile, listed once while the file stays the
// same (and the ANSI code page too); each walk of a container reads its rows. Null only when the
// file cannot be looked at.
std::shared_ptr<const WebCacheContents> ReadWebCache(const ProfileRoot& profile,
                                                     const std::filesystem::path& file);

// Lets go of the databases kept for later searches.
void ForgetWebCacheContents();

// The kind and search prefix of a database container of that name.
ContainerKind WebCacheContainerKind(const std::string& name);
std::string WebCacheContainerPrefix(const std::string& name);

// The locations of the containers of every database of the profile, in the order above, with
// their folders re-based onto the profile.
std::vector<ContainerLocation> FindWebCacheContainers(const ProfileRoot& profile);

// The locations of one database's containers, its file named `file`.
std::vector<ContainerLocation> WebCacheLocations(const WebCacheContents& contents,
                                                 const ProfileRoot& profile,
                                                 const std::filesystem::path& file);

// One database container's entries through the container interface.
class WebCacheContainerReader final : public Container {
public:
    WebCacheContainerReader(std::shared_ptr<const WebCacheContents> contents,
                            const WebCacheContainer& container, ContainerLocation location);

    const ContainerLocation& location() const override { return location_; }
    bool nextEntry(CacheEntry& entry) override;

private:
    // A row read from the file, its texts in room of its own.
    struct Row {
        formats::webcache::WebCacheEntry entry;
        formats::webcache::WebCacheTexts texts;
    };

    std::shared_ptr<const WebCacheContents> contents_;
    const WebCacheContainer& container_;
    std::unique_ptr<formats::webcache::WebCacheRowCursor> rows_;
    std::unique_ptr<PreparedAhead<Row>> prepared_; // after rows_: gone before the cursor it calls
    ContainerLocation location_;
    std::string folder_;
    std::vector<std::string> secureFolders_;
    std::size_t next_ = 0;
};

// The reader of the container at `location` (format WebCache); null when the database no longer
// holds it.
std::unique_ptr<Container> OpenWebCacheContainer(const ContainerLocation& location);

} // namespace platform::urlcache
