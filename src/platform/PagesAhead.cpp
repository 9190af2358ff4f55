#include "platform/PagesAhead.h"

#include "platform/SeparateProcessors.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace platform {

namespace {

// At most this many blocks wait: a hint that falls far behind is of no use.
constexpr std::size_t kMaxWaiting = 64;

thread_local PagesAhead* current = nullptr;

std::uintptr_t pageSize() {
    static const auto size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// False when the host has no such call: then nothing more is tried.
bool faultIn(void* start, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    // Only whole pages inside the block: the pages at its ends may hold other data, which the
    // call would not change either, but need not be touched.
    const std::uintptr_t page = pageSize();
    const auto begin = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + size) / page * page;
    if (begin >= end)
        return true;
    if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0)
        return errno != EINVAL;
    return true;
#else
    (void)start;
    (void)size;
    return false;
#endif
}

} // namespace

PagesAhead::PagesAhead() : outer_(current) {
    try {
        thread_ = std::thread([this] {
            // Only on a processor that would otherwise be idle, and any of them: while a
            // browser's cache is read the announcer's own processor is the one with time to
            // spare, and a fault the announcer takes itself costs no more than before. Any
            // processor also means that it always finds one when the announcer waits for it
            // (for the lock on the memory map it holds while it faults pages in).
            EnterEveryProcessor();
            RunOnlyWhenIdle();
            run();
        });
        current = this;
    } catch (const std::system_error&) {
    }
}

PagesAhead::~PagesAhead() {
    if (current == this)
        current = outer_;
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void PagesAhead::announce(void* start, std::size_t size) {
    {
        std::lock_guard guard(lock_);
        if (stop_ || blocks_.size() >= kMaxWaiting)
            return;
        blocks_.emplace_back(start, size);
    }
    changed_.notify_one();
}

void PagesAhead::run() {
    for (;;) {
        std::pair<void*, std::size_t> block;
        {
            std::unique_lock guard(lock_);
            changed_.wait(guard, [&] { return stop_ || !blocks_.empty(); });
            if (stop_)
                return;
            block = blocks_.front();
            blocks_.pop_front();
        }
        if (!faultIn(block.first, block.second)) {
            std::lock_guard guard(lock_);
            stop_ = true; // the host cannot: announcements are dropped from now on
            return;
        }
    }
}

void FaultInAhead(void* start, std::size_t size) {
    if (current != nullptr && start != nullptr && size > 0)
        current->announce(start, size);
}

} // namespace platform
