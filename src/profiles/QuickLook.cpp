#include "profiles/QuickLook.h"

#include "platform/AsciiCase.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <memory>

namespace profiles {

namespace {

namespace fs = std::filesystem;
using platform::EqualsIgnoringAsciiCase;

struct FolderCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};
using FolderHandle = std::unique_ptr<DIR, FolderCloser>;

} // namespace

std::optional<struct stat> StatOf(const fs::path& path, bool followLink) {
    struct stat info {};
    const int failed = followLink ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (failed != 0)
        return std::nullopt;
    return info;
}

// A folder that is no symbolic link (followLink false), or any folder (true, for the places
// themselves, which a user may well have linked elsewhere).
bool IsFolder(const fs::path& path, bool followLink) {
    auto info = StatOf(path, followLink);
    return info && S_ISDIR(info->st_mode);
}

// The entry of `folder` called `name` ignoring ASCII case, when it is a real folder (or, with
// wantFile, a regular file): the exact name first, then the first match in name order.
std::optional<fs::path> ChildNamed(const fs::path& folder, std::string_view name, bool wantFile) {
    const auto fits = [&](const fs::path& path) {
        auto info = StatOf(path, false);
        return info && (wantFile ? S_ISREG(info->st_mode) : S_ISDIR(info->st_mode));
    };
    fs::path exact = folder / fs::path(std::string(name));
    if (fits(exact))
        return exact;
    FolderHandle entries(::opendir(folder.c_str()));
    std::optional<std::string> best;
    std::size_t scanned = 0;
    while (const dirent* entry = entries ? ::readdir(entries.get()) : nullptr) {
        if (++scanned > kMaxScanned)
            break;
        const std::string_view found(entry->d_name);
        if (EqualsIgnoringAsciiCase(found, name) && (!best || found < *best) &&
            fits(folder / fs::path(std::string(found))))
            best = std::string(found);
    }
    if (!best)
        return std::nullopt;
    return folder / *best;
}

// The folder at `relative` ('/'-separated) below `base`, every step a real folder.
std::optional<fs::path> FolderAt(const fs::path& base, std::string_view relative) {
    fs::path current = base;
    for (const fs::path& part : fs::path(relative)) {
        auto next = ChildNamed(current, part.native());
        if (!next)
            return std::nullopt;
        current = std::move(*next);
    }
    return current;
}

// The real folders in `folder`, by name, at most kMaxListed of them.
std::vector<fs::path> Subfolders(const fs::path& folder) {
    std::vector<std::string> names;
    FolderHandle entries(::opendir(folder.c_str()));
    std::size_t scanned = 0;
    while (const dirent* entry = entries ? ::readdir(entries.get()) : nullptr) {
        if (++scanned > kMaxScanned || names.size() >= kMaxListed)
            break;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)
            names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<fs::path> found;
    for (const std::string& name : names) {
        if (IsFolder(folder / name))
            found.push_back(folder / name);
    }
    return found;
}

std::string ReadSmallFile(const fs::path& file) {
    auto info = StatOf(file, true);
    if (!info || !S_ISREG(info->st_mode) ||
        static_cast<std::uintmax_t>(info->st_size) > kMaxConfigBytes)
        return {};
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<std::size_t>(info->st_size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::vector<fs::path> FilesEndingIn(const fs::path& folder, std::string_view suffix) {
    std::vector<fs::path> files;
    FolderHandle entries(::opendir(folder.c_str()));
    std::size_t scanned = 0;
    while (const dirent* entry = entries ? ::readdir(entries.get()) : nullptr) {
        if (++scanned > kMaxScanned || files.size() >= kMaxConfigFiles)
            break;
        const std::string_view name(entry->d_name);
        if (name.size() > suffix.size() && name.ends_with(suffix))
            files.push_back(folder / std::string(name));
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace profiles
