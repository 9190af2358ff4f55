#pragma once
// Opening a name below a folder without leaving it: no "..", no symbolic link, no magic link
// leads the lookup out, and nothing outside is looked at on the way (not even its type, which a
// lookup through a link to a dead mount would wait on for good). The kernel does it on the open
// where it can (openat2 with RESOLVE_BENEATH); elsewhere each name is looked at in turn without
// following it, and a link inside is followed by hand.

#include <filesystem>
#include <functional>

namespace platform {

// An open file descriptor, closed when the object goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// Opens `relative` below the folder open as `folderFd` (O_CLOEXEC is added), never leaving that
// folder: no "..", no link that leads out, no magic link. A link that stays inside is followed.
// O_NOATIME is asked for and dropped silently where the system refuses it. An empty or absolute
// `relative` opens nothing.
UniqueFd OpenBelowFolder(int folderFd, const std::filesystem::path& relative, int flags);

// Tests run both ways of checking: false makes the name-by-name way be used even where the
// kernel could check. Returns the previous setting.
bool SetKernelBoundaryCheckForTesting(bool allowed);

// Whether the kernel can check the boundary on this machine.
bool KernelChecksBoundary();

// Tests make a profile's files slow, or hang for good, with this: it is called with the host
// path of every look at a cached file (its mapping, existence, size, open), on the thread that
// looks. Null: none. Returns the previous one.
using ProfileLookHook = std::function<void(const std::filesystem::path& hostPath)>;
ProfileLookHook SetProfileLookHookForTesting(ProfileLookHook hook);
void NoteProfileLook(const std::filesystem::path& hostPath);

} // namespace platform
