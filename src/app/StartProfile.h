#pragma once
// Which profile the window shows when the command line named none.

#include "profiles/Discovery.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

// Asks the user among several candidates; nullopt when the user cancelled.
using ProfileQuestion =
    std::function<std::optional<std::filesystem::path>(std::vector<profiles::Profile>)>;

struct StartChoice {
    bool cancelled = false;
    // The profile folder to read; nullopt: the default Wine prefix's user folder.
    std::optional<std::filesystem::path> folder;
};

// ZEZUVUR_PROFILE set: that one. Otherwise the profiles of this computer that hold a cache:
// one is taken, among several the user is asked, none leaves the default Wine prefix.
StartChoice SelectStartProfile(const profiles::DiscoveryRoots& roots, const ProfileQuestion& ask);

// Makes the chosen profile the one the process reads (platform::SetCurrentProfile): called once,
// before the window or any reader of the cache starts.
void UseStartProfile(const StartChoice& choice);
