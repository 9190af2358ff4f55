#pragma once
// What the game launchers' own files say about where their Wine prefixes lie: the library
// folders of a Steam installation and the prefix of a Lutris game. Read with the size limit of
// the quick look; only absolute paths are taken.

#include <filesystem>
#include <optional>
#include <vector>

namespace profiles {

// The library folders a Steam installation lists: lines such as "path"  "/mnt/games/Steam".
std::vector<std::filesystem::path> SteamLibraries(const std::filesystem::path& steam);

// The prefix a Lutris game file names, from a line "  prefix: /home/bob/Games/x".
std::optional<std::filesystem::path> LutrisPrefix(const std::filesystem::path& gameFile);

} // namespace profiles
