#pragma once
// What makes a folder a profile, and what it holds: the user folders of a Wine prefix's
// drive_c/users or of a Windows volume's Users and Documents and Settings (less the system's
// own), each summed up from the existence, size and time of its cache files.

#include "profiles/Profile.h"
#include "profiles/QuickLook.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace profiles {

// A user folder and not one of the system's ("Public", "Default", ...).
bool IsUserFolderName(const std::string& name);

// The container folders of every index.dat layout, copied once so that workers that outlive a
// discovery share nothing that the end of the process tears down.
using FolderList = std::vector<std::string>;
std::shared_ptr<const FolderList> ContainerFolders();

// What the profile folder holds, from a look at its cache files only.
CacheSummary SummarizeCaches(const std::filesystem::path& profile,
                             const FolderList& containerFolders);

struct Found {
    Profile profile;
    FileId id;
};

std::optional<Found> ProfileAt(const std::filesystem::path& folder, ProfileKind kind,
                               std::string origin, const FolderList& containerFolders,
                               bool followLink);
// The user folders of `usersFolder` (a prefix's drive_c/users, a volume's Users).
std::vector<Found> UsersIn(const std::filesystem::path& usersFolder, ProfileKind kind,
                           const std::string& origin, const FolderList& containerFolders);
std::vector<Found> WinePrefixUsers(const std::filesystem::path& prefix, const std::string& origin,
                                   const FolderList& containerFolders);
bool IsWinePrefix(const std::filesystem::path& folder);
std::vector<Found> VolumeUsers(const std::filesystem::path& volume, const std::string& origin,
                               const FolderList& containerFolders);

} // namespace profiles
