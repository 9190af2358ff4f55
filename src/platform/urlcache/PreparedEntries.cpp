/*
 * One preparing thread fills a ring of kSlots slots, each with up to kBatch entries from prepare_.
 * The taker reads them in order through next(). A slot's `filled` flag, changed only under lock_
 * and announced on changed_, passes the slot between the two sides, so only one side uses a slot
 * at a time. A short batch or a caught exception marks its slot as the last, which ends both
 * sides. If no thread can be started, next calls prepare_ itself.
 */
#include "platform/urlcache/PreparedEntries.h"

#include <system_error>

namespace platform::urlcache {

PreparedEntries::PreparedEntries(Prepare prepare) : prepare_(std::move(prepare)) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        inline_ = true;
    }
}

// Setting stop under the lock means a waiting run cannot miss it between checking its predicate
// and sleeping. The join comes before the members are destroyed, so prepare_ never outlives them.
PreparedEntries::~PreparedEntries() {
    {
        std::lock_guard guard(lock_);
        stop_.store(true, std::memory_order_relaxed);
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void PreparedEntries::run() {
    for (std::size_t filling = 0;; filling = (filling + 1) % kSlots) {
        Slot& slot = slots_[filling];
        {
            std::unique_lock guard(lock_);
            changed_.wait(guard,
                          [&] { return stop_.load(std::memory_order_relaxed) || !slot.filled; });
            if (stop_.load(std::memory_order_relaxed))
                return;
        }
        fill(slot);
        // `last` is read before `filled` is published, because after that the slot belongs to the
        // taker.
        const bool last = slot.last;
        {
            std::lock_guard guard(lock_);
            slot.filled = true;
        }
        changed_.notify_all();
        if (last)
            return;
    }
}

// Entries are sized to kBatch once and then refilled, so their strings keep their capacity. For
// example, if prepare_ returns false after 100 calls, count is 100 and the slot is the last. If
// prepare_ throws, the entries filled before it are kept.
void PreparedEntries::fill(Slot& slot) {
    slot.count = 0;
    slot.last = false;
    slot.failure = nullptr;
    if (slot.entries.size() < kBatch)
        slot.entries.resize(kBatch);
    try {
        while (slot.count < kBatch) {
            if (stop_.load(std::memory_order_relaxed) || !prepare_(slot.entries[slot.count])) {
                slot.last = true;
                return;
            }
            ++slot.count;
        }
    } catch (...) {
        slot.failure = std::current_exception();
        slot.last = true;
    }
}

const PreparedEntry* PreparedEntries::next() {
    if (inline_)
        return !ended_ && prepare_(inlineEntry_) ? &inlineEntry_ : (ended_ = true, nullptr);
    while (!ended_) {
        if (holding_) {
            if (const PreparedEntry* entry = takeFromHeldSlot())
                return entry;
            continue;
        }
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return slots_[taking_].filled; });
        holding_ = true;
        taken_ = 0;
    }
    return nullptr;
}

// The next entry of the held slot; null when it has none left, after letting it go (and ending
// the walk when it was the last).
const PreparedEntry* PreparedEntries::takeFromHeldSlot() {
    Slot& slot = slots_[taking_];
    if (taken_ < slot.count)
        return &slot.entries[taken_++];
    // `last` and `failure` are copied before the release, because once released the preparing
    // thread may refill the slot. A failing slot's entries are handed out first, then its
    // exception is thrown once; ended_ is already set, so later calls return null.
    const bool last = slot.last;
    const std::exception_ptr failure = slot.failure;
    releaseHeldSlot();
    if (last)
        ended_ = true;
    if (failure)
        std::rethrow_exception(failure);
    return nullptr;
}

void PreparedEntries::releaseHeldSlot() {
    {
        std::lock_guard guard(lock_);
        slots_[taking_].filled = false;
    }
    changed_.notify_all();
    holding_ = false;
    taking_ = (taking_ + 1) % kSlots;
}

} // namespace platform::urlcache
