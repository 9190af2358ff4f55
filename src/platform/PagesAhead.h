#pragma once
// Fresh memory costs the kernel a fault at each of its pages when it is first written: for the
// snapshot of a million entries, a fifth of the work of taking them. While a PagesAhead exists,
// the blocks its thread announces with FaultInAhead() are faulted in by a thread of its own, on
// a processor that would otherwise be idle, while the announcing thread goes on with its work
// and later writes into pages that are there already.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

class PagesAhead {
public:
    // Made on the thread that will announce blocks; starts the faulting thread.
    // Without a thread, or on a host without the call, announcements do nothing.
    PagesAhead();
    // Stops the faulting thread and waits for it (at most the block in hand).
    ~PagesAhead();
    PagesAhead(const PagesAhead&) = delete;
    PagesAhead& operator=(const PagesAhead&) = delete;

    void announce(void* start, std::size_t size);

private:
    void run();

    PagesAhead* outer_ = nullptr; // the one its thread had before
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::pair<void*, std::size_t>> blocks_;
    bool stop_ = false;
    std::thread thread_;
};

// Asks the calling thread's PagesAhead, if it has one, to fault [start, start + size) in for
// writing. Only a hint: the contents never change, and a block freed meanwhile comes to no harm.
void FaultInAhead(void* start, std::size_t size);

} // namespace platform
