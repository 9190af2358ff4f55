#pragma once
// The entries of a container made ready on a thread of their own, some batches ahead of the walk
// that takes them: reading, parsing and naming a browser's cached responses runs beside the
// analysis of the ones before, on another processor. The order is kept, and what is held ahead is
// bounded (a few batches of entries whose texts are reused from batch to batch).

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::urlcache {

// What a container hands on for one entry, in texts of its own.
struct PreparedEntry {
    std::string url;
    std::string folder;
    std::string name;
    std::string header;
    std::uint64_t size = 0;
    std::uint32_t hitRate = 0;
    std::uint64_t lastModified = 0; // ticks since 1601, as the cache formats give them
    std::uint64_t expires = 0;
    std::uint64_t lastAccess = 0;
    std::uint64_t created = 0;
};

class PreparedEntries {
public:
    // Fills the entry it is given and returns true, or returns false when there are no more. It
    // is called on the preparing thread only (on the caller's when no thread can be had), one
    // call at a time, and never once this object's destructor has returned.
    using Prepare = std::function<bool(PreparedEntry&)>;

    explicit PreparedEntries(Prepare prepare);
    // Stops the preparing thread and waits for it.
    ~PreparedEntries();
    PreparedEntries(const PreparedEntries&) = delete;
    PreparedEntries& operator=(const PreparedEntries&) = delete;

    // The next entry, valid until the next call; null when there are no more. What the preparing
    // thread threw is thrown here, in its place in the order.
    const PreparedEntry* next();

private:
    static constexpr std::size_t kBatch = 256;
    static constexpr std::size_t kSlots = 4;

    struct Slot {
        std::vector<PreparedEntry> entries;
        std::size_t count = 0;
        bool filled = false; // set by the preparing thread, cleared by the taker, under lock_
        bool last = false;
        std::exception_ptr failure;
    };

    void run();
    void fill(Slot& slot);
    const PreparedEntry* takeFromHeldSlot();
    void releaseHeldSlot();

    Prepare prepare_;
    std::array<Slot, kSlots> slots_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::atomic<bool> stop_{false};
    std::size_t taking_ = 0; // the slot the taker reads or waits for
    std::size_t taken_ = 0;  // entries of it taken
    bool holding_ = false;   // the taker holds slot taking_
    bool ended_ = false;
    bool inline_ = false; // no thread: prepared on the caller's
    PreparedEntry inlineEntry_;
    std::thread thread_;
};

} // namespace platform::urlcache
