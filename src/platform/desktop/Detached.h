#pragma once
// Work on a profile's files (a look, a read, a type sniff) for the window: it runs on a thread of
// its own, so a file behind a mount that never answers can hold only that thread. The window
// gets the answer on its own thread, or word that none came within a time limit; the thread is
// never joined, and an answer that comes late is dropped. Closing the window does not wait for
// it either.

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace desktop {

// Threads still running past their limit are left alone, but no more than this many are ever
// started and not yet ended: a profile whose every file hangs does not pile up threads without
// end as the user clicks through it. Past that, work is answered "no answer" at once.
constexpr int kMaxDetachedThreads = 32;

// Runs `work` on a thread of its own; the closure it returns is then run on the thread of
// `context` (the window's), unless `limit` has passed, `context` is gone or `noAnswer` has
// already run. `noAnswer` runs there instead when the limit passes first, no thread can be had
// or `work` throws. Exactly one of the two runs, and never after `context` is destroyed. `work`
// must own everything it uses: it may outlive `context` and its caller.
// Returns a handle whose Answered() says whether either has run.
class TDetachedWork {
public:
    bool Answered() const;
    struct TState;
    explicit TDetachedWork(std::shared_ptr<TState> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<TState> state_;
};

TDetachedWork RunDetached(QObject* context, std::chrono::milliseconds limit,
                          std::function<std::function<void()>()> work,
                          std::function<void()> noAnswer);

// Lets the window's events run (paints, timers, answers) but no input, until `done` returns true
// or `limit` passes; returns `done()`. For a caller that keeps its synchronous answer when the
// file system answers at once, and otherwise goes on without it.
bool WaitBriefly(const std::function<bool()>& done, std::chrono::milliseconds limit);

// How many detached threads have not ended.
int RunningDetachedThreads();

} // namespace desktop
