#pragma once
// Reading a profile should leave it as it was found, access times included: files and folders
// are opened with O_NOATIME. The system grants that only to the owner of what is opened (or to a
// privileged process); for anyone else the open is made without it, and the access times change.
// That is remembered for the whole process so the window can say so once.

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>

#include <filesystem>
#include <memory>

namespace platform {

namespace access_times_detail {
bool RefusedForTesting();
void NoteRefused();
} // namespace access_times_detail

// open(flags | O_NOATIME | O_CLOEXEC) for any way of opening; where O_NOATIME is refused (not the
// owner), the same open without it, noted for AccessTimesKept.
template <typename Open> int OpenWithoutAccessTime(int flags, Open open) {
    int fd = -1;
    if (access_times_detail::RefusedForTesting())
        errno = EPERM;
    else
        fd = open(flags | O_NOATIME | O_CLOEXEC);
    if (fd < 0 && errno == EPERM) {
        fd = open((flags & ~O_NOATIME) | O_CLOEXEC);
        if (fd >= 0)
            access_times_detail::NoteRefused();
    }
    return fd;
}

// openat(dirFd, path, flags | O_NOATIME | O_CLOEXEC), as OpenWithoutAccessTime opens; the
// descriptor, or -1 with errno set.
int OpenKeepingAccessTime(int dirFd, const char* path, int flags);

struct FolderListingCloser {
    void operator()(DIR* folder) const { ::closedir(folder); }
};
using FolderListing = std::unique_ptr<DIR, FolderListingCloser>;

// The entries of `folder` for readdir, opened as OpenKeepingAccessTime opens, without waiting on
// anything that is no folder; null when it cannot be opened.
FolderListing OpenFolderListing(const std::filesystem::path& folder);

// False once the system has refused to keep an access time for this process.
bool AccessTimesKept();

// Tests: the system refuses O_NOATIME from now on, as it does for files of another user (the
// tests run as the owner or as root, for whom it never does); false also forgets refusals seen.
void SimulateAccessTimesRefusedForTesting(bool refused);

} // namespace platform
