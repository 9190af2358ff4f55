#include "profiles/QuickLook.h"

#include "platform/AccessTimes.h"
#include "platform/AsciiCase.h"
#include "platform/ProfileBoundary.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace profiles {

namespace {

namespace fs = std::filesystem;
using platform::EqualsIgnoringAsciiCase;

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
    const platform::FolderListing entries = platform::OpenFolderListing(folder);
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
    const platform::FolderListing entries = platform::OpenFolderListing(folder);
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

// Checked on what was opened, so a FIFO swapped in after a look at the name cannot hold the read.
std::string ReadSmallFile(const fs::path& file) {
    const platform::UniqueFd fd(
        platform::OpenKeepingAccessTime(AT_FDCWD, file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > kMaxConfigBytes)
        return {};
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(fd.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return text;
}

std::vector<fs::path> FilesEndingIn(const fs::path& folder, std::string_view suffix) {
    std::vector<fs::path> files;
    const platform::FolderListing entries = platform::OpenFolderListing(folder);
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
