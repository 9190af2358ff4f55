#include "platform/FileSystem.h"

#include "platform/CachedBodies.h"
#include "platform/PathMapper.h"
#include "platform/ProfileBoundary.h"

namespace platform {

namespace {

thread_local TKnownFileSizes* knownSizes = nullptr;

} // namespace

TAnswerSizesFrom::TAnswerSizesFrom(TKnownFileSizes* known) : previous_(knownSizes) {
    knownSizes = known;
}

TAnswerSizesFrom::~TAnswerSizesFrom() {
    knownSizes = previous_;
}

// Nothing here waits for a removable drive, asks the user anything or reads a byte of the file.
// A folder reports size 0, as a directory listing would; a file that lies outside the profile
// once its links are resolved is not there.
std::optional<std::uint64_t> FileSizeOfWindowsPath(std::string_view windowsPath) {
    if (TKnownFileSizes* known = knownSizes) {
        if (auto found = known->Sizes.find(windowsPath); found != known->Sizes.end())
            return found->second;
        known->Unknown.emplace(windowsPath);
        return std::nullopt;
    }
    // A browser keeps a body inside its own files: it is there exactly when its data is.
    if (auto body = FindCachedBody(windowsPath))
        return body->missing ? std::nullopt : std::optional<std::uint64_t>(body->storedSize);
    const ProfileRoot profile = CurrentProfile();
    const std::optional<std::filesystem::path> hostPath = HostPathFromWindows(profile, windowsPath);
    if (!hostPath)
        return std::nullopt;
    return SizeInsideProfile(profile, *hostPath);
}

} // namespace platform
