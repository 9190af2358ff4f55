/*
 * Fills batches of cache entries on the calling thread and prints them on a thread of its own.
 * emptyBatch hands out new batches until kBatchesInFlight exist, then waits for one returned to
 * printed_. print queues a filled batch in toPrint_, and run prints the batches in queue order and
 * puts each back in printed_. All state is shared under lock_, and changed_ wakes both sides.
 */
#include "EntryBatches.h"

#include <utility>

namespace urlcachedump {

// Rounds up to whole slots: if a Slot is 16 bytes, 100 bytes become 7 slots (112 bytes).
EntryBatch::EntryBatch(std::size_t bytes) : storage_((bytes + sizeof(Slot) - 1) / sizeof(Slot)) {}

win::INTERNET_CACHE_ENTRY_INFOA* EntryBatch::next() {
    return reinterpret_cast<win::INTERNET_CACHE_ENTRY_INFOA*>(storage_.data() + used_);
}

win::DWORD EntryBatch::room() const {
    constexpr std::size_t kMostBytes = 0xFFFFFFFF;
    const std::size_t bytes = (storage_.size() - used_) * sizeof(Slot);
    // The cache calls take a DWORD size, so a larger free space is reported as the DWORD maximum.
    return static_cast<win::DWORD>(bytes < kMostBytes ? bytes : kMostBytes);
}

void EntryBatch::keep(win::DWORD bytes) {
    starts_.push_back(used_);
    // Rounding up to a whole slot starts the next entry on a Slot boundary.
    used_ += (std::size_t{bytes} + sizeof(Slot) - 1) / sizeof(Slot);
}

void EntryBatch::growTo(win::DWORD bytes) {
    const std::size_t slots = (std::size_t{bytes} + sizeof(Slot) - 1) / sizeof(Slot);
    if (slots > storage_.size())
        storage_.resize(slots);
}

void EntryBatch::clear() {
    used_ = 0;
    starts_.clear();
}

BatchPrinter::BatchPrinter(Output& out) : out_(out), thread_([this] { run(); }) {}

BatchPrinter::~BatchPrinter() {
    finish();
}

std::unique_ptr<EntryBatch> BatchPrinter::emptyBatch() {
    std::unique_lock guard(lock_);
    // A printed batch is reused before a new one is made.
    if (printed_.empty() && batches_ < kBatchesInFlight) {
        ++batches_;
        return std::make_unique<EntryBatch>(kBatchBytes);
    }
    changed_.wait(guard, [this] { return !printed_.empty(); });
    std::unique_ptr<EntryBatch> batch = std::move(printed_.back());
    printed_.pop_back();
    batch->clear();
    return batch;
}

void BatchPrinter::print(std::unique_ptr<EntryBatch> batch) {
    {
        std::lock_guard guard(lock_);
        toPrint_.push_back(std::move(batch));
    }
    changed_.notify_all();
}

void BatchPrinter::finish() {
    {
        std::lock_guard guard(lock_);
        finishing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void BatchPrinter::run() {
    processors_.enterReserved();
    for (;;) {
        std::unique_ptr<EntryBatch> batch;
        {
            std::unique_lock guard(lock_);
            changed_.wait(guard, [this] { return !toPrint_.empty() || finishing_; });
            // Only reached once finishing_ is set, so batches queued before finish() are still
            // printed.
            if (toPrint_.empty())
                return;
            batch = std::move(toPrint_.front());
            toPrint_.pop_front();
        }
        // Printing happens outside the lock, so the fetching thread can queue batches meanwhile.
        batch->forEach(
            [this](const win::INTERNET_CACHE_ENTRY_INFOA& entry) { PrintEntry(out_, entry); });
        {
            std::lock_guard guard(lock_);
            printed_.push_back(std::move(batch));
        }
        changed_.notify_all();
    }
}

} // namespace urlcachedump
