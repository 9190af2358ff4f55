#pragma once
// The Windows user profiles that this machine holds: in Wine prefixes (the default one, other
// prefixes, Steam's Proton prefixes, Bottles, Lutris, PlayOnLinux), on mounted Windows volumes,
// and in folders named for the program. Each is judged by a quick look only: which cache files
// exist, their sizes and their times; no cache is read.
//
// The look is shallow and bounded: a fixed set of places, a fixed depth below each, no symbolic
// link followed below a place (a place itself may be one), and every place probed in a worker
// thread of its own so that a slow or hung mount costs at most the time limit. A place that has
// not answered by then is named in the result with only what it found before; its worker is
// abandoned, never waited for, so the process can still end.

#include "profiles/Profile.h"
#include "profiles/ProfileDescription.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace profiles {

// Everything discovery looks at from outside, so that a test can point it at a fake machine.
struct DiscoveryRoots {
    std::filesystem::path home;
    std::string user;
    std::string profileVariable;                   // ZEZUVUR_PROFILE
    std::string winePrefix;                        // WINEPREFIX
    std::string dataHome;                          // XDG_DATA_HOME (empty: ~/.local/share)
    std::string configHome;                        // XDG_CONFIG_HOME (empty: ~/.config)
    std::vector<std::filesystem::path> mountRoots; // each and each folder in it may be a volume
    std::chrono::milliseconds timeLimit{3000};
    // Called in the worker as the probe of each place starts; tests make a place slow with it.
    std::function<void(const std::filesystem::path& place)> probeStarted;
};

// HOME, USER, ZEZUVUR_PROFILE, WINEPREFIX, the XDG folders of this process, and the mount roots
// /media/$USER, /run/media/$USER, /media and /mnt.
DiscoveryRoots RootsFromEnvironment();

struct DiscoveryResult {
    // Those that hold a cache, the newest cache first, then the others in the order found.
    std::vector<Profile> candidates;
    std::vector<std::filesystem::path> unanswered; // places still busy at the time limit
};

DiscoveryResult DiscoverProfiles(const DiscoveryRoots& roots);

// The profiles in a folder that a user picked: the users of a Wine prefix or of a Windows volume
// when it is one, else the folder itself as a profile. Not bounded in time: the user asked.
std::vector<Profile> ProfilesInFolder(const std::filesystem::path& folder);

// The folder where the program looks for profile folders of its own (copies, demos).
std::filesystem::path ProfilesFolder(const DiscoveryRoots& roots);

} // namespace profiles
