#pragma once
// A Windows user profile as a value: where it lies, whose it is, what kind of place held it and
// where it was found, and what it holds from a quick look at its cache files. It is passed to
// whatever reads it; the one profile the process reads is set at start
// (platform::SetCurrentProfile).

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace profiles {

enum class ProfileKind {
    WinePrefix,    // a user folder below a prefix's drive_c/users
    WindowsVolume, // a user folder below Users or Documents and Settings of a mounted disk
    Folder,        // a profile folder named as such (environment, the program's profiles folder)
    ThisComputer,  // the user's own home, with the browsers installed on this computer
};

// What a profile holds, from the existence and size of its cache files.
struct CacheSummary {
    int indexContainers = 0; // index.dat files in the known container folders
    std::uint64_t indexBytes = 0;
    bool webCache = false; // a WebCacheV01.dat or WebCacheV24.dat database
    std::uint64_t webCacheBytes = 0;
    // Today's browsers: each browser with how many of its profiles hold a cache, history or
    // cookies, in the order the cache calls read them ("Edge", 2).
    std::vector<std::pair<std::string, int>> browsers;
    std::int64_t newestChange = 0; // seconds since 1970 of the newest of those files; 0: none

    bool holdsCache() const { return indexContainers > 0 || webCache || !browsers.empty(); }
};

struct Profile {
    ProfileKind kind = ProfileKind::Folder;
    std::string origin;           // where it was found: "~/.wine", "Steam Proton 292030", ...
    std::string user;             // the profile folder's name
    std::filesystem::path folder; // the user-profile folder
    CacheSummary cache;
};

} // namespace profiles
