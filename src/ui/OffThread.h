#pragma once
// Work that may take long or never end (a cache on a dead mount, a crafted database) runs on a
// thread of its own while the window's thread waits for it and stays able to paint and to take
// a Cancel. Work that does not end once asked to stop is abandoned: left running, never joined,
// holding what it needs through what it captured.

#include <atomic>
#include <chrono>
#include <functional>

namespace ui {

enum class TOffThreadEnd {
    Finished,  // the work returned (stopped early or not)
    Abandoned, // asked to stop, it did not end within the grace: it runs on, unwatched
};

struct TOffThreadTiming {
    std::chrono::milliseconds interval{20}; // how often keepWaiting is asked
    std::chrono::milliseconds grace{100};   // how long stopped work may take to end
};

// Runs `work` on a thread of its own and waits for it on this one, asking `keepWaiting` (on
// this thread) at once and then every interval; once it returns false, the `stop` flag `work` is
// given is set, and `work` has the grace to return. An exception `work` ends with is thrown
// here. Where no thread can be had, `work` runs on this thread.
TOffThreadEnd RunOffThread(std::function<void(const std::atomic<bool>& stop)> work,
                           const std::function<bool()>& keepWaiting, TOffThreadTiming timing = {});

} // namespace ui
