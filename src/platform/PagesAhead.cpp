#include "platform/PagesAhead.h"

#include "platform/SeparateProcessors.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace platform {

namespace {

// A block is faulted in a piece at a time, the lock on the memory map taken for each piece
// alone: a thread of the lowest priority that the scheduler leaves waiting with that lock held
// would stop every other thread of the process that maps or unmaps memory meanwhile.
constexpr std::size_t kPiece = std::size_t{64} << 10;

thread_local PagesAhead* current = nullptr;

std::uintptr_t pageSize() {
    static const auto size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

enum class Faulted { Done, Gone, HostCannot };

// The whole pages inside a block: the pages at its ends may hold other data, which the call
// would not change either, but need not be touched.
std::pair<std::uintptr_t, std::uintptr_t> wholePagesOf(const unsigned char* start,
                                                       std::size_t size) {
    const std::uintptr_t page = pageSize();
    const auto begin = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + size) / page * page;
    return {begin, std::max(begin, end)};
}

Faulted faultIn(std::uintptr_t begin, std::uintptr_t end) {
#ifdef MADV_POPULATE_WRITE
    if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0)
        return Faulted::Done;
    return errno == EINVAL ? Faulted::HostCannot : Faulted::Gone;
#else
    (void)begin;
    (void)end;
    return Faulted::HostCannot;
#endif
}

} // namespace

PagesAhead::PagesAhead() : outer_(current) {
    try {
        thread_ = std::thread([this] {
            // Any processor, at the lowest priority: while a browser's cache is read, the
            // announcer's own processor is often the one with time to spare, and a fault the
            // announcer takes itself costs no more than before.
            EnterEveryProcessor();
            RunAtLowestPriority();
            run();
        });
        current = this;
    } catch (...) { // no thread: the announcer faults its pages in itself, as before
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

void PagesAhead::announce(void* start, std::size_t size) noexcept {
    {
        // Never waits: the faulting thread, of the lowest priority, may be left holding the lock
        // for a while, and the announcer would wait with it. The hint is dropped instead.
        std::unique_lock guard(lock_, std::try_to_lock);
        if (!guard.owns_lock() || stop_ || count_ == kMaxWaiting)
            return;
        waiting_[(first_ + count_) % kMaxWaiting] = {static_cast<unsigned char*>(start), size};
        ++count_;
    }
    changed_.notify_one();
}

void PagesAhead::withdraw(const void* start, std::size_t size) noexcept {
    const auto from = reinterpret_cast<std::uintptr_t>(start);
    const auto overlaps = [&](const Block& block) {
        const auto at = reinterpret_cast<std::uintptr_t>(block.start);
        return block.start != nullptr && at < from + size && from < at + block.size;
    };
    try {
        std::unique_lock guard(lock_);
        for (std::size_t i = 0; i < count_; ++i) {
            Block& block = waiting_[(first_ + i) % kMaxWaiting];
            if (overlaps(block))
                block = {}; // left in its place, skipped when its turn comes
        }
        // The block in hand stops after the piece under way, which ends before the memory can
        // be freed.
        if (overlaps(inHand_)) {
            withdrawn_ = true;
            changed_.wait(guard, [&] { return !pieceUnderWay_; });
        }
    } catch (...) {
        // Only a lock that cannot be taken gets here, and then the thread cannot take it
        // either: nothing of the block is faulted in after this.
    }
}

void PagesAhead::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [&] { return stop_ || count_ > 0; });
        if (stop_)
            return;
        const Block block = waiting_[first_];
        first_ = (first_ + 1) % kMaxWaiting;
        --count_;
        if (block.start == nullptr)
            continue; // withdrawn while it waited
        const auto [begin, end] = wholePagesOf(block.start, block.size);
        inHand_ = block;
        for (std::uintptr_t at = begin; at < end;) {
            const std::uintptr_t to = at + std::min<std::uintptr_t>(kPiece, end - at);
            pieceUnderWay_ = true;
            guard.unlock();
            const Faulted faulted = faultIn(at, to);
            guard.lock();
            pieceUnderWay_ = false;
            changed_.notify_all();
            if (faulted == Faulted::HostCannot) {
                stop_ = true; // announcements are dropped from now on
                return;
            }
            if (stop_ || withdrawn_ || faulted == Faulted::Gone)
                break;
            at = to;
        }
        inHand_ = {};
        withdrawn_ = false;
    }
}

void FaultInAhead(void* start, std::size_t size) noexcept {
    if (current != nullptr && start != nullptr && size > 0)
        current->announce(start, size);
}

void WithdrawFaultInAhead(const void* start, std::size_t size) noexcept {
    if (current != nullptr && start != nullptr && size > 0)
        current->withdraw(start, size);
}

} // namespace platform
