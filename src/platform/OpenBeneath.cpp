#include "platform/OpenBeneath.h"

#include "platform/AccessTimes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

// The argument of openat2, declared here so that older system headers do not matter.
struct OpenHow {
    std::uint64_t flags;
    std::uint64_t mode;
    std::uint64_t resolve;
};
constexpr std::uint64_t kResolveNoMagicLinks = 0x02;
constexpr std::uint64_t kResolveBeneath = 0x08;

// As the kernel allows a path to have.
constexpr int kMaxLinksFollowed = 40;

std::atomic<bool> kernelCheckAllowed{true};

int openat2Call(int folder, const char* path, std::uint64_t flags, std::uint64_t resolve) {
#ifdef SYS_openat2
    OpenHow how{flags, 0, resolve};
    return static_cast<int>(::syscall(SYS_openat2, folder, path, &how, sizeof how));
#else
    (void)folder, (void)path, (void)flags, (void)resolve;
    errno = ENOSYS;
    return -1;
#endif
}

bool kernelHasOpenat2() {
    // Absent on kernels before 5.6 (ENOSYS) and refused by some sandboxes (EPERM).
    static const bool available = [] {
        const int fd = openat2Call(AT_FDCWD, "/", O_PATH | O_CLOEXEC, 0);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }();
    return available;
}

// O_NOATIME is refused for files the process does not own; the open is then made without it.
template <typename Open> int openKeepingAccessTime(int flags, Open open) {
    if ((flags & O_NOATIME) != 0)
        return OpenWithoutAccessTime(flags, open);
    return open(flags | O_CLOEXEC);
}

std::vector<std::string> namesOf(const fs::path& relative) {
    std::vector<std::string> names;
    for (const fs::path& part : relative)
        names.push_back(part.string());
    return names;
}

// What the kernel does with RESOLVE_BENEATH, by hand: each name is looked at without following
// it; a link's text is read and walked in its place, and must stay inside like any name; ".."
// never climbs above the folder. The folders walked are held open, so a ".." goes back to the
// one really walked through.
UniqueFd openBeneathByHand(int folderFd, const fs::path& relative, int flags) {
    std::vector<UniqueFd> walked;
    walked.emplace_back(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!walked.back().valid())
        return {};
    // Names still to walk, the next one last.
    std::vector<std::string> pending = namesOf(relative);
    std::reverse(pending.begin(), pending.end());
    int linksFollowed = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name.empty() || name == ".")
            continue;
        if (name.find('/') != std::string::npos)
            return {}; // the root of an absolute path, which leaves any folder
        if (name == "..") {
            if (walked.size() == 1)
                return {};
            walked.pop_back();
            continue;
        }
        struct stat info {};
        if (::fstatat(walked.back().get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return {};
        if (S_ISLNK(info.st_mode)) {
            if (++linksFollowed > kMaxLinksFollowed)
                return {};
            std::string target(PATH_MAX, '\0');
            const ssize_t length =
                ::readlinkat(walked.back().get(), name.c_str(), target.data(), target.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
                return {};
            target.resize(static_cast<std::size_t>(length));
            if (target.front() == '/')
                return {}; // an absolute link leaves the folder, as the kernel rules it
            std::vector<std::string> names = namesOf(target);
            pending.insert(pending.end(), names.rbegin(), names.rend());
            continue;
        }
        const bool last =
            pending.empty() || std::all_of(pending.begin(), pending.end(),
                                           [](const std::string& rest) { return rest.empty(); });
        if (last) {
            UniqueFd opened(openKeepingAccessTime(flags | O_NOFOLLOW, [&](int withFlags) {
                return ::openat(walked.back().get(), name.c_str(), withFlags);
            }));
            // Swapped for a link since it was looked at: O_PATH opens the link itself.
            struct stat got {};
            if (!opened.valid() || ::fstat(opened.get(), &got) != 0 || S_ISLNK(got.st_mode))
                return {};
            return opened;
        }
        walked.emplace_back(::openat(walked.back().get(), name.c_str(),
                                     O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!walked.back().valid())
            return {};
    }
    // The path ended on the folder walked last ("a/..", "."): open it as asked.
    return UniqueFd(openKeepingAccessTime(
        flags, [&](int withFlags) { return ::openat(walked.back().get(), ".", withFlags); }));
}

std::mutex hookLock;
std::shared_ptr<const ProfileLookHook> lookHook;
std::atomic<bool> lookHookSet{false};

} // namespace

bool KernelChecksBoundary() {
    return kernelCheckAllowed && kernelHasOpenat2();
}

bool SetKernelBoundaryCheckForTesting(bool allowed) {
    return kernelCheckAllowed.exchange(allowed);
}

UniqueFd OpenBelowFolder(int folderFd, const fs::path& relative, int flags) {
    if (folderFd < 0 || relative.empty() || relative.is_absolute())
        return {};
    const fs::path& path = relative;
    if (KernelChecksBoundary())
        return UniqueFd(openKeepingAccessTime(flags, [&](int withFlags) {
            return openat2Call(folderFd, path.c_str(), static_cast<std::uint64_t>(withFlags),
                               kResolveBeneath | kResolveNoMagicLinks);
        }));
    return openBeneathByHand(folderFd, path, flags);
}

ProfileLookHook SetProfileLookHookForTesting(ProfileLookHook hook) {
    std::lock_guard guard(hookLock);
    std::shared_ptr<const ProfileLookHook> previous = std::move(lookHook);
    if (hook)
        lookHook = std::make_shared<const ProfileLookHook>(std::move(hook));
    lookHookSet = static_cast<bool>(lookHook);
    return previous ? *previous : ProfileLookHook();
}

void NoteProfileLook(const fs::path& hostPath) {
    if (!lookHookSet.load(std::memory_order_relaxed))
        return;
    std::shared_ptr<const ProfileLookHook> hook;
    {
        std::lock_guard guard(hookLock);
        hook = lookHook;
    }
    if (hook)
        (*hook)(hostPath);
}

} // namespace platform
