#pragma once
// The one mapping between the Windows-form paths that cache entries carry
// (C:\users\alice\...\Z989AIU1\logo[0].gif) and paths on this host. Every file access that
// starts from a cache path goes through it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct ProfileRoot {
    std::filesystem::path hostFolder; // the user-profile folder on this host
    std::string windowsFolder;        // how programs see it, e.g. C:\users\alice
    std::filesystem::path driveRoot;  // the host folder that stands for C:\ (empty when none)
};

// The profile folder `folder` as programs see it: C:\Users\<folder name>, or for a user folder
// of a Wine prefix (drive_c/users/NAME) C:\users\NAME with C: its drive_c. Need not exist.
ProfileRoot ProfileRootOf(const std::filesystem::path& folder);

// The profile the environment names: ZEZUVUR_PROFILE if set, else the Wine prefix ($WINEPREFIX,
// else ~/.wine) folder drive_c/users/$USER.
ProfileRoot ProfileFromEnvironment();

// The one profile the process reads. A program sets it once at start, before any thread that
// reads a cache exists; until then (a library used on its own, a test) it is the environment's.
void SetCurrentProfile(ProfileRoot profile);
ProfileRoot CurrentProfile();
// Forgets the profile set, for tests that set one of their own.
void ClearCurrentProfile();

// $HOME, else the home folder of the user database; $USER, else the user database's name.
std::string HomeFolder();
std::string UserName();

// Windows-form path to host path. Absolute Windows paths under the profile's drive map below
// driveRoot; others under the profile folder's Windows path map below hostFolder. When the exact
// host path does not exist, each component is matched case-insensitively against the folder's
// entries. Nullopt for a path that leads outside the mapped folders (including ".." tricks).
std::optional<std::filesystem::path> HostPathFromWindows(std::string_view windowsPath);
std::optional<std::filesystem::path> HostPathFromWindows(const ProfileRoot& profile,
                                                         std::string_view windowsPath);

// Host path below the profile to its Windows form (backslashes). Nullopt when it is not below
// the profile's folders.
std::optional<std::string> WindowsPathFromHost(const ProfileRoot& profile,
                                               const std::filesystem::path& hostPath);

// A path that names the profile by its Windows user's folder (C:\Users\John\AppData\...,
// C:\Documents and Settings\John\...), re-based onto the profile's Windows folder, whatever the
// user was called on the system that wrote it: a profile copied or mounted under another name
// still finds its own files. Any other path comes back unchanged.
std::string RebaseOnProfile(const ProfileRoot& profile, std::string_view windowsPath);

// The name of the entry of `folder` called `name` ignoring ASCII case: `name` itself when that
// exists, else the first match in name order; nullopt when there is none. The listing of a
// folder is read once while the folder stays unchanged.
std::optional<std::string> ChildNameIgnoringCase(const std::filesystem::path& folder,
                                                 const std::string& name);

// As ChildNameIgnoringCase, for a subfolder: a folder whose link count says that it has no
// subfolders (on a file system known to keep that count) answers nullopt without being listed,
// so that looking for a "Low" folder beside a hundred thousand cookie files costs one stat.
std::optional<std::string> ChildFolderNameIgnoringCase(const std::filesystem::path& folder,
                                                       const std::string& name);

} // namespace platform
