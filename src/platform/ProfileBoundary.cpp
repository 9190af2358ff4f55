#include "platform/ProfileBoundary.h"

#include "platform/AccessTimes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace fs = std::filesystem;

namespace {

// The part of `hostPath` below the boundary, lexically; nullopt when it is not below it.
std::optional<fs::path> relativeBelow(const fs::path& boundary, const fs::path& hostPath) {
    if (boundary.empty())
        return std::nullopt;
    const fs::path relative =
        hostPath.lexically_normal().lexically_relative(boundary.lexically_normal());
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    return relative;
}

std::optional<std::string> realPathOf(const fs::path& path) {
    struct FreeDeleter {
        void operator()(char* text) const { std::free(text); }
    };
    std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

// What the descriptor really names now; nullopt where /proc is not there to say.
std::optional<std::string> pathOfDescriptor(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
        return std::nullopt;
    return std::string(target, static_cast<std::size_t>(length));
}

} // namespace

const fs::path& BoundaryOf(const ProfileRoot& profile) {
    return profile.hostFolder;
}

UniqueFd OpenInsideProfile(const ProfileRoot& profile, const fs::path& hostPath, int flags) {
    NoteProfileLook(hostPath);
    const fs::path& boundary = BoundaryOf(profile);
    const auto relative = relativeBelow(boundary, hostPath);
    if (!relative)
        return {};
    const UniqueFd root(::open(boundary.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid())
        return {};
    return OpenBelowFolder(root.get(), *relative, flags);
}

std::optional<fs::path> RealPathInsideProfile(const ProfileRoot& profile,
                                              const fs::path& hostPath) {
    const UniqueFd fd = OpenInsideProfile(profile, hostPath, O_PATH);
    if (!fd.valid())
        return std::nullopt;
    if (auto opened = pathOfDescriptor(fd.get()))
        return fs::path(*opened);
    return realPathOf(hostPath); // checked by the open above
}

std::optional<std::uint64_t> SizeInsideProfile(const ProfileRoot& profile,
                                               const fs::path& hostPath) {
    // An O_PATH descriptor reads nothing: no FIFO can block it and no access time changes.
    const UniqueFd fd = OpenInsideProfile(profile, hostPath, O_PATH);
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0)
        return std::nullopt;
    if (S_ISDIR(info.st_mode))
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

namespace {

std::optional<FileHead> readInsideProfile(const ProfileRoot& profile, const fs::path& hostPath,
                                          std::size_t maxBytes, bool wholeOnly) {
    // A profile can hold a FIFO or a device under a cached file's name: opening one for reading
    // could block for good or act on the device, so the type is looked at before the open, and
    // what was opened must be the same file.
    struct stat named {};
    const UniqueFd looked = OpenInsideProfile(profile, hostPath, O_PATH);
    if (!looked.valid() || ::fstat(looked.get(), &named) != 0 || !S_ISREG(named.st_mode))
        return std::nullopt;
    const UniqueFd fd =
        OpenInsideProfile(profile, hostPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOATIME);
    struct stat opened {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return std::nullopt;
    FileHead head;
    head.size = static_cast<std::uint64_t>(opened.st_size);
    if (wholeOnly && head.size > maxBytes)
        return std::nullopt;
    head.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes, head.size)));
    std::size_t have = 0;
    while (have < head.bytes.size()) {
        const ssize_t got = ::read(fd.get(), head.bytes.data() + have, head.bytes.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    head.bytes.resize(have);
    return head;
}

} // namespace

std::optional<FileHead> ReadHeadInsideProfile(const ProfileRoot& profile, const fs::path& hostPath,
                                              std::size_t maxBytes) {
    return readInsideProfile(profile, hostPath, maxBytes, false);
}

std::optional<std::string> ReadFileInsideProfile(const ProfileRoot& profile,
                                                 const fs::path& hostPath, std::size_t maxBytes) {
    auto whole = readInsideProfile(profile, hostPath, maxBytes, true);
    if (!whole)
        return std::nullopt;
    return std::move(whole->bytes);
}

} // namespace platform
