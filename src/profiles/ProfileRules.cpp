/*
 * Finds the user profiles below a Wine prefix's drive_c/users or a Windows volume's Users and
 * Documents and Settings, skipping the system's own folder names. For each it builds a Profile
 * whose cache summary comes only from stat data: index.dat containers in the given layouts, the
 * WebCache databases, and the browser profiles that urlcache finds. Each Found carries the
 * folder's device and inode pair so that callers can drop a folder reached twice. All folder steps
 * are matched ignoring ASCII case and never go through a symbolic link.
 */
#include "profiles/ProfileRules.h"

#include "platform/AsciiCase.h"
#include "platform/PathMapper.h"
#include "platform/urlcache/BrowserLocations.h"
#include "platform/urlcache/IndexDatLocations.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>
#include <string_view>

namespace profiles {

namespace {

namespace fs = std::filesystem;
using platform::EqualsIgnoringAsciiCase;
namespace urlcache = platform::urlcache;

// Compared ignoring ASCII case by IsUserFolderName, so "public" or "ALL USERS" is excluded as
// well.
constexpr std::array<std::string_view, 5> kNotUsers = {"Public", "Default", "Default User",
                                                       "All Users", "defaultuser0"};

// newestChange only grows: a file older than one already noted leaves it unchanged; only whole
// seconds count.
void noteFile(const struct stat& info, std::int64_t& newest) {
    newest = std::max<std::int64_t>(newest, info.st_mtim.tv_sec);
}

// Which of today's browsers the profile holds, each with its number of browser profiles, and
// the time of the newest of their history, cookie and cache files. Only existence and times are
// looked at.
void summarizeBrowsers(const fs::path& folder, CacheSummary& summary) {
    // FindBrowserProfiles is asked about the profile root derived from the folder, not about the
    // folder path itself.
    for (const urlcache::BrowserProfile& browser :
         urlcache::FindBrowserProfiles(platform::ProfileRootOf(folder))) {
        // Installs of one browser in several layouts (native, snap) count as that browser.
        const std::string name = browser.browser;
        // Linear search by name: two installs reported as the same browser give one entry with a
        // count of 2.
        auto same = std::find_if(summary.browsers.begin(), summary.browsers.end(),
                                 [&](const auto& known) { return known.first == name; });
        if (same == summary.browsers.end())
            summary.browsers.emplace_back(name, 1);
        else
            ++same->second;
        // Empty names are skipped so that dataFolder alone is never taken as a file; the cache
        // folder counts by its own time, not its contents'.
        std::vector<fs::path> files;
        if (!browser.historyFile.empty())
            files.push_back(browser.dataFolder / browser.historyFile);
        if (!browser.cookiesFile.empty())
            files.push_back(browser.dataFolder / browser.cookiesFile);
        if (!browser.cacheFolder.empty())
            files.push_back(browser.cacheFolder);
        for (const fs::path& file : files) {
            // lstat: a link's own time counts, not its target's; a missing file adds nothing.
            if (auto info = StatOf(file, false))
                noteFile(*info, summary.newestChange);
        }
    }
}

} // namespace

// True only when the name matches none of kNotUsers, e.g. "default user" gives false and "Owner"
// gives true.
bool IsUserFolderName(const std::string& name) {
    return std::none_of(kNotUsers.begin(), kNotUsers.end(), [&](std::string_view excluded) {
        return EqualsIgnoringAsciiCase(name, excluded);
    });
}

// Copies each layout's relativeFolder into a new list; callers pass the list itself to
// SummarizeCaches.
std::shared_ptr<const FolderList> ContainerFolders() {
    auto folders = std::make_shared<FolderList>();
    for (const auto& layout : urlcache::KnownContainerFolders())
        folders->emplace_back(layout.relativeFolder);
    return folders;
}

CacheSummary SummarizeCaches(const fs::path& profile, const FolderList& containerFolders) {
    CacheSummary summary;
    std::set<FileId> seen; // on a case-insensitive volume two layouts may meet in one folder
    for (const std::string& relative : containerFolders) {
        auto folder = FolderAt(profile, relative);
        auto index = folder ? ChildNamed(*folder, "index.dat", true) : std::nullopt;
        auto info = index ? StatOf(*index, false) : std::nullopt;
        // A missing or non-regular index.dat is skipped, and so is one whose (device, inode) was
        // already counted through another layout.
        if (!info || !seen.emplace(info->st_dev, info->st_ino).second)
            continue;
        ++summary.indexContainers;
        summary.indexBytes += static_cast<std::uint64_t>(info->st_size);
        noteFile(*info, summary.newestChange);
    }
    // Both database names are looked for, so a folder holding both adds both sizes and both times.
    if (auto folder = FolderAt(profile, "AppData/Local/Microsoft/Windows/WebCache")) {
        for (const char* name : {"WebCacheV01.dat", "WebCacheV24.dat"}) {
            auto database = ChildNamed(*folder, name, true);
            auto info = database ? StatOf(*database, false) : std::nullopt;
            if (!info)
                continue;
            summary.webCache = true;
            summary.webCacheBytes += static_cast<std::uint64_t>(info->st_size);
            noteFile(*info, summary.newestChange);
        }
    }
    // Browsers last: they only add entries and may raise newestChange.
    summarizeBrowsers(profile, summary);
    return summary;
}

std::optional<Found> ProfileAt(const fs::path& folder, ProfileKind kind, std::string origin,
                               const FolderList& containerFolders, bool followLink) {
    // followLink decides whether a link given as the folder counts as its target.
    auto info = StatOf(folder, followLink);
    if (!info || !S_ISDIR(info->st_mode))
        return std::nullopt;
    Profile candidate;
    candidate.kind = kind;
    candidate.origin = std::move(origin);
    // A path ending in a separator keeps it after normalizing, e.g. ".../users/bob/" has an empty
    // filename, so its parent ".../users/bob" gives the user name "bob".
    fs::path named = folder.lexically_normal();
    if (!named.has_filename())
        named = named.parent_path();
    candidate.user = named.filename().string();
    candidate.folder = folder.lexically_normal();
    candidate.cache = SummarizeCaches(folder, containerFolders);
    // The id is that of what StatOf saw: the link's target when followLink was set.
    return Found{std::move(candidate), {info->st_dev, info->st_ino}};
}

std::vector<Found> UsersIn(const fs::path& usersFolder, ProfileKind kind, const std::string& origin,
                           const FolderList& containerFolders) {
    std::vector<Found> found;
    // Subfolders gives real folders sorted by name, at most kMaxListed, so links below the users
    // folder are never followed.
    for (const fs::path& user : Subfolders(usersFolder)) {
        if (!IsUserFolderName(user.filename().string()))
            continue;
        if (auto profile = ProfileAt(user, kind, origin, containerFolders, false))
            found.push_back(std::move(*profile));
    }
    return found;
}

std::vector<Found> WinePrefixUsers(const fs::path& prefix, const std::string& origin,
                                   const FolderList& containerFolders) {
    // Each step of drive_c/users is matched ignoring case and must be a folder that is no link.
    auto users = FolderAt(prefix, "drive_c/users");
    if (!users)
        return {};
    return UsersIn(*users, ProfileKind::WinePrefix, origin, containerFolders);
}

bool IsWinePrefix(const fs::path& folder) {
    // Uses the same test as WinePrefixUsers, so a prefix without that folder is not taken as one.
    return FolderAt(folder, "drive_c/users").has_value();
}

std::vector<Found> VolumeUsers(const fs::path& volume, const std::string& origin,
                               const FolderList& containerFolders) {
    std::vector<Found> found;
    // Users are gathered from Users first, then from Documents and Settings, in that order.
    for (const char* relative : {"Users", "Documents and Settings"}) {
        if (auto users = FolderAt(volume, relative)) {
            auto more = UsersIn(*users, ProfileKind::WindowsVolume, origin, containerFolders);
            std::move(more.begin(), more.end(), std::back_inserter(found));
        }
    }
    return found;
}

} // namespace profiles
