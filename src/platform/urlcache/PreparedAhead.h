#pragma once
// Items made on a thread of their own, some batches ahead of the walk that takes them: reading
// and parsing a browser's cached responses runs beside the naming and analysis of the ones
// before, on another processor. The order is kept, and what is held ahead is bounded: a few
// batches of items, reused from batch to batch so that their texts keep their room. Items pass
// in batches, not one by one: waking a sleeping thread costs far more than making one item.

#include "platform/SeparateProcessors.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::urlcache {

template <typename Item> class PreparedAhead {
public:
    // Fills the item it is given and returns true, or returns false when there are no more. It
    // is called on the preparing thread only (on the caller's when no thread can be had), one
    // call at a time, and never once this object's destructor has returned.
    using Prepare = std::function<bool(Item&)>;

    explicit PreparedAhead(Prepare prepare) : prepare_(std::move(prepare)) {
        try {
            thread_ = std::thread([this, taker = ProcessorsOfThisThread()] {
                // Beside the taker, not taking turns with it on its processors.
                EnterProcessorsApartFrom(taker);
                run();
            });
        } catch (const std::system_error&) {
            inline_ = true;
        }
    }

    // Stops the preparing thread and waits for it.
    ~PreparedAhead() {
        {
            std::lock_guard guard(lock_);
            stop_.store(true, std::memory_order_relaxed);
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    PreparedAhead(const PreparedAhead&) = delete;
    PreparedAhead& operator=(const PreparedAhead&) = delete;

    // The next item, valid until the next call; null when there are no more. What the preparing
    // thread threw is thrown here, in its place in the order.
    Item* next() {
        if (inline_) {
            if (ended_ || !prepare_(inlineItem_)) {
                ended_ = true;
                return nullptr;
            }
            return &inlineItem_;
        }
        while (!ended_) {
            if (holding_) {
                if (Item* item = takeFromHeldSlot())
                    return item;
                continue;
            }
            std::unique_lock guard(lock_);
            changed_.wait(guard, [&] { return slots_[taking_].filled; });
            holding_ = true;
            taken_ = 0;
        }
        return nullptr;
    }

private:
    static constexpr std::size_t kBatch = 256;
    static constexpr std::size_t kSlots = 4;

    struct Slot {
        std::vector<Item> items;
        std::size_t count = 0;
        bool filled = false; // set by the preparing thread, cleared by the taker, under lock_
        bool last = false;
        std::exception_ptr failure;
    };

    void run() {
        for (std::size_t filling = 0;; filling = (filling + 1) % kSlots) {
            Slot& slot = slots_[filling];
            {
                std::unique_lock guard(lock_);
                changed_.wait(guard, [&] { return stopped() || !slot.filled; });
                if (stopped())
                    return;
            }
            fill(slot);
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

    bool stopped() const { return stop_.load(std::memory_order_relaxed); }

    void fill(Slot& slot) {
        slot.count = 0;
        slot.last = false;
        slot.failure = nullptr;
        if (slot.items.size() < kBatch)
            slot.items.resize(kBatch);
        try {
            while (slot.count < kBatch) {
                if (stopped() || !prepare_(slot.items[slot.count])) {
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

    // The next item of the held slot; null when it has none left, after letting it go (and
    // ending the walk when it was the last).
    Item* takeFromHeldSlot() {
        Slot& slot = slots_[taking_];
        if (taken_ < slot.count)
            return &slot.items[taken_++];
        const bool last = slot.last;
        const std::exception_ptr failure = slot.failure;
        {
            std::lock_guard guard(lock_);
            slot.filled = false;
        }
        changed_.notify_all();
        holding_ = false;
        taking_ = (taking_ + 1) % kSlots;
        if (last)
            ended_ = true;
        if (failure)
            std::rethrow_exception(failure);
        return nullptr;
    }

    Prepare prepare_;
    std::array<Slot, kSlots> slots_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::atomic<bool> stop_{false};
    std::size_t taking_ = 0; // the slot the taker reads or waits for
    std::size_t taken_ = 0;  // items of it taken
    bool holding_ = false;   // the taker holds slot taking_
    bool ended_ = false;
    bool inline_ = false; // no thread: prepared on the caller's
    Item inlineItem_{};
    std::thread thread_;
};

} // namespace platform::urlcache
