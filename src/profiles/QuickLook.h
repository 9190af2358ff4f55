#pragma once
// The bounded look at folders that discovery takes: no symbolic link followed below a place
// (a place itself may be one), a bounded number of names read from any one folder, small
// configuration files only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace profiles {

// Bounds on what one look may cost, whatever a folder holds.
constexpr std::size_t kMaxListed = 4096;            // folders taken from one listing
constexpr std::size_t kMaxScanned = 20000;          // names read looking for one name ignoring case
constexpr std::uintmax_t kMaxConfigBytes = 1 << 20; // a Steam or Lutris file read for paths
constexpr std::size_t kMaxConfigFiles = 1000;       // Lutris game files read

// Tells one file or folder from another: a place reached by two paths is found once.
using FileId = std::pair<dev_t, ino_t>;

std::optional<struct stat> StatOf(const std::filesystem::path& path, bool followLink);

// A folder that is no symbolic link (followLink false), or any folder (true, for the places
// themselves, which a user may well have linked elsewhere).
bool IsFolder(const std::filesystem::path& path, bool followLink = false);

// The entry of `folder` called `name` ignoring ASCII case, when it is a real folder (or, with
// wantFile, a regular file): the exact name first, then the first match in name order.
std::optional<std::filesystem::path> ChildNamed(const std::filesystem::path& folder,
                                                std::string_view name, bool wantFile = false);

// The folder at `relative` ('/'-separated) below `base`, every step a real folder.
std::optional<std::filesystem::path> FolderAt(const std::filesystem::path& base,
                                              std::string_view relative);

// The real folders in `folder`, by name, at most kMaxListed of them.
std::vector<std::filesystem::path> Subfolders(const std::filesystem::path& folder);

// The files of `folder` whose names end in `suffix`, by name, at most kMaxConfigFiles.
std::vector<std::filesystem::path> FilesEndingIn(const std::filesystem::path& folder,
                                                 std::string_view suffix);

// A regular file of at most kMaxConfigBytes, whole; empty for anything else.
std::string ReadSmallFile(const std::filesystem::path& file);

} // namespace profiles
