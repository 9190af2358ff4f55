#include "platform/FileMapping.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// The mappings that the SIGBUS handler may repair, each in a slot of its own. The handler reads
// the slots without a lock (it may interrupt a thread that holds one); a slot is filled end first
// and emptied start first, so a handler that sees a start sees the end that goes with it.
struct GuardSlot {
    std::atomic<std::uintptr_t> start{0}; // 0: free
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> cut{false};
    bool taken = false; // under slotsLock
};

// More than the program ever holds at once (the containers kept, a database, the searches
// under way); past it a file is read into memory instead.
constexpr int kGuardSlots = 2048;
GuardSlot slots[kGuardSlots];
std::mutex slotsLock;

struct sigaction previousAction {};

std::uintptr_t pageSize() {
    static const auto size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// Zeros over [from, end): private anonymous pages, which read as zeros and cost no memory. The
// system call itself, not the library's mmap, which a sanitizer wraps in code that a signal
// handler must not run.
bool zeroPages(std::uintptr_t from, std::uintptr_t end) {
    const long at = ::syscall(SYS_mmap, from, end - from, PROT_READ,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    return at == static_cast<long>(from);
}

// Repairs a fault at `address` inside a guarded mapping; false when it lies in none.
bool repairFault(std::uintptr_t address) {
    for (GuardSlot& slot : slots) {
        const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
        if (start == 0 || address < start)
            continue;
        const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (address >= end || slot.start.load(std::memory_order_acquire) != start)
            continue;
        // The rest of the mapping at once: a file cut short is cut short from here on.
        const std::uintptr_t page = address / pageSize() * pageSize();
        if (!zeroPages(page, end))
            return false;
        slot.cut.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

// A fault of ours is repaired and the read it stopped runs again. Any other SIGBUS goes where it
// went before this handler came: the handler before it, or the default action (the process ends).
void onBusError(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // A page past the end of the file (or one the system could not read): zeros mend it. Any
    // other kind of bus error, or one sent by a program, is not ours.
    const bool pageMissing =
        info != nullptr && (info->si_code == BUS_ADRERR || info->si_code == BUS_OBJERR);
    const bool repaired =
        pageMissing && repairFault(reinterpret_cast<std::uintptr_t>(info->si_addr));
    errno = savedErrno;
    if (repaired)
        return;
    if (previousAction.sa_flags & SA_SIGINFO) {
        previousAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousAction.sa_handler == SIG_IGN)
        return; // a fault is never ignored: the system ends the process when it comes again
    if (previousAction.sa_handler != SIG_DFL) {
        previousAction.sa_handler(signal);
        return;
    }
    // The default action: put it back and raise the signal again, which is delivered as soon as
    // this handler returns (a fault also happens again on its own).
    ::sigaction(SIGBUS, &previousAction, nullptr);
    ::raise(signal);
}

// Installs the handler once; false when it is not (or no longer) the one the process has: a
// handler installed after ours that does not pass bus errors on would leave a mapping unguarded.
bool handlerInstalled() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &previousAction) == 0;
    }();
    struct sigaction current {};
    return installed && ::sigaction(SIGBUS, nullptr, &current) == 0 &&
           (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == onBusError;
}

// A file without holes is mapped in full at once, one call instead of a fault for every few
// pages, so that a walk asking for bytes ahead of its reads finds them mapped. A sparse one is not:
// its holes would fill memory with pages of zeros that nothing asked for.
int populateFlag(int fd, std::size_t size) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_blocks) * 512 < size)
        return 0;
    return MAP_POPULATE;
}

int takeSlot(std::uintptr_t start, std::uintptr_t end) {
    std::lock_guard guard(slotsLock);
    for (int i = 0; i < kGuardSlots; ++i) {
        GuardSlot& slot = slots[i];
        if (slot.taken)
            continue;
        slot.taken = true;
        slot.cut.store(false, std::memory_order_relaxed);
        slot.end.store(end, std::memory_order_release);
        slot.start.store(start, std::memory_order_release);
        return i;
    }
    return -1;
}

void freeSlot(int index) {
    std::lock_guard guard(slotsLock);
    GuardSlot& slot = slots[index];
    slot.start.store(0, std::memory_order_release);
    slot.end.store(0, std::memory_order_release);
    slot.taken = false;
}

} // namespace

std::optional<FileMapping> FileMapping::Map(int fd, std::size_t size) {
    if (size == 0 || !handlerInstalled())
        return std::nullopt;
    const std::size_t mapped = (size + pageSize() - 1) / pageSize() * pageSize();
    void* at = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE | populateFlag(fd, size), fd, 0);
    if (at == MAP_FAILED)
        return std::nullopt;
    const auto start = reinterpret_cast<std::uintptr_t>(at);
    const int guard = takeSlot(start, start + mapped);
    if (guard < 0) {
        ::munmap(at, mapped);
        return std::nullopt;
    }
    return FileMapping(static_cast<const unsigned char*>(at), size, mapped, guard);
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)), guard_(std::exchange(other.guard_, -1)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
        guard_ = std::exchange(other.guard_, -1);
    }
    return *this;
}

FileMapping::~FileMapping() {
    release();
}

void FileMapping::release() {
    if (guard_ < 0)
        return;
    // Unguarded before it is unmapped: the address range may be handed out again at once.
    freeSlot(guard_);
    ::munmap(const_cast<unsigned char*>(data_), mapped_);
    guard_ = -1;
    data_ = nullptr;
}

bool FileMapping::cutShort() const {
    return guard_ >= 0 && slots[guard_].cut.load(std::memory_order_acquire);
}

} // namespace platform
