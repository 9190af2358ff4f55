#pragma once
// Fresh memory costs the kernel a fault at each of its pages when it is first written: for the
// snapshot of a million entries, a fifth of the work of taking them. While a PagesAhead exists,
// the blocks its thread announces with FaultInAhead() are faulted in by a thread of its own, at
// the lowest priority, while the announcing thread goes on with its work and later writes into
// pages that are there already.

#include "platform/FaultInAhead.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace platform {

class PagesAhead {
public:
    // Made on the thread that will announce blocks; starts the faulting thread. Without a
    // thread, or on a host without the call, announcements do nothing.
    PagesAhead();
    // Stops the faulting thread and waits for it (at most the piece in hand).
    ~PagesAhead();
    PagesAhead(const PagesAhead&) = delete;
    PagesAhead& operator=(const PagesAhead&) = delete;

    void announce(void* start, std::size_t size) noexcept;
    void withdraw(const void* start, std::size_t size) noexcept;

private:
    struct Block {
        unsigned char* start = nullptr;
        std::size_t size = 0;
    };
    // At most this many blocks wait, in a ring that needs no memory of its own: a hint that
    // falls far behind is of no use.
    static constexpr std::size_t kMaxWaiting = 64;

    void run();

    PagesAhead* outer_ = nullptr; // the one its thread had before
    std::mutex lock_;
    std::condition_variable changed_;
    std::array<Block, kMaxWaiting> waiting_{};
    std::size_t first_ = 0;      // the oldest waiting block
    std::size_t count_ = 0;      // blocks waiting
    Block inHand_;               // the block being faulted in, a piece at a time
    bool pieceUnderWay_ = false; // a piece of it is being faulted in, without the lock
    bool withdrawn_ = false;     // inHand_ was withdrawn: no further piece of it
    bool stop_ = false;
    std::thread thread_;
};

} // namespace platform
