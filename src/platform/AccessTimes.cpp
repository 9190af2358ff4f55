/*
 * Holds the process-wide flags behind OpenWithoutAccessTime: whether a refusal of O_NOATIME has
 * been seen and whether tests simulate one, each a lone relaxed atomic.
 */
#include "platform/AccessTimes.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace {

std::atomic<bool> refusalSeen{false};
std::atomic<bool> refuseForTesting{false};

} // namespace

namespace access_times_detail {

bool RefusedForTesting() {
    return refuseForTesting.load(std::memory_order_relaxed);
}

void NoteRefused() {
    refusalSeen.store(true, std::memory_order_relaxed);
}

} // namespace access_times_detail

int OpenKeepingAccessTime(int dirFd, const char* path, int flags) {
    return OpenWithoutAccessTime(flags,
                                 [&](int withFlags) { return ::openat(dirFd, path, withFlags); });
}

FolderListing OpenFolderListing(const std::filesystem::path& folder) {
    const int fd =
        OpenKeepingAccessTime(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    // On success the listing owns the descriptor; when fdopendir fails it must be closed here.
    FolderListing listing(::fdopendir(fd)); // closedir closes the descriptor
    if (!listing)
        ::close(fd);
    return listing;
}

bool AccessTimesKept() {
    return !refusalSeen.load(std::memory_order_relaxed);
}

void SimulateAccessTimesRefusedForTesting(bool refused) {
    refuseForTesting.store(refused, std::memory_order_relaxed);
    // Ending the simulation also forgets every refusal seen so far, real or simulated.
    if (!refused)
        refusalSeen.store(false, std::memory_order_relaxed);
}

} // namespace platform
