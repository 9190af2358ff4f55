/*
 * Runs a function on a detached thread while the calling thread polls. The two share a
 * reference-counted state: the worker reports its end and any exception through it, and the caller
 * asks the worker to stop through it. The caller waits in slices of the interval, sets the stop
 * flag once keepWaiting says no, and then waits at most the grace before giving up on the worker.
 */
#include "ui/OffThread.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace ui {
namespace {

// Shared by the waiting thread and the worker: whichever lets go last frees it.
struct TOffThreadState {
    std::function<void(const std::atomic<bool>&)> work;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr error;
};

void RunWork(TOffThreadState& state) {
    std::exception_ptr error;
    try {
        state.work(state.stop);
    } catch (...) {
        error = std::current_exception();
    }
    // done is set under the lock, so a waiter's predicate cannot miss the notify.
    std::lock_guard guard(state.lock);
    state.error = error;
    state.done = true;
    state.ended.notify_all();
}

} // namespace

TOffThreadEnd RunOffThread(std::function<void(const std::atomic<bool>& stop)> work,
                           const std::function<bool()>& keepWaiting, TOffThreadTiming timing) {
    auto state = std::make_shared<TOffThreadState>();
    state->work = std::move(work);
    try {
        // Detached and never joined: the lambda's copy of state keeps that state alive after the
        // caller returns Abandoned.
        std::thread([state] { RunWork(*state); }).detach();
    } catch (const std::system_error&) {
        // With no thread to be had, the work runs here to its end, and the loop below finds done
        // already set.
        RunWork(*state);
    }
    const auto waitFor = [&state](std::chrono::milliseconds time) {
        std::unique_lock guard(state->lock);
        return state->ended.wait_for(guard, time, [&state] { return state->done; });
    };
    bool finished = false;
    for (;;) {
        if (keepWaiting && !keepWaiting()) {
            state->stop = true;
            finished = waitFor(timing.grace);
            break;
        }
        if (waitFor(timing.interval)) {
            finished = true;
            break;
        }
    }
    if (!finished)
        return TOffThreadEnd::Abandoned;
    std::exception_ptr error;
    {
        std::lock_guard guard(state->lock);
        error = state->error;
    }
    if (error)
        std::rethrow_exception(error);
    return TOffThreadEnd::Finished;
}

} // namespace ui
