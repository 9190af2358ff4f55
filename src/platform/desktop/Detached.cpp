#include "platform/desktop/Detached.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace desktop {

struct TDetachedWork::TState {
    // Guards `owner`: a worker posts to it only while it is alive.
    std::mutex lock;
    QObject* owner = nullptr;
    // The rest is touched on the owner's thread only.
    bool answered = false;
    std::function<void()> noAnswer;
    QMetaObject::Connection ownerGone;

    // Once answered, a late answer is not even posted, and the owner need not be watched.
    void settle() {
        answered = true;
        {
            std::lock_guard guard(lock);
            owner = nullptr;
        }
        QObject::disconnect(ownerGone);
    }
};

namespace {

std::atomic<int> runningThreads{0};

void GiveNoAnswer(const std::shared_ptr<TDetachedWork::TState>& state) {
    if (state->answered)
        return;
    state->settle();
    if (auto noAnswer = std::move(state->noAnswer))
        noAnswer();
}

void PostToOwner(const std::shared_ptr<TDetachedWork::TState>& state,
                 std::function<void()> answer) {
    std::lock_guard guard(state->lock);
    if (!state->owner)
        return;
    QMetaObject::invokeMethod(
        state->owner,
        [state, answer = std::move(answer)] {
            if (state->answered)
                return;
            if (!answer)
                return GiveNoAnswer(state);
            state->settle();
            state->noAnswer = nullptr;
            answer();
        },
        Qt::QueuedConnection);
}

} // namespace

bool TDetachedWork::Answered() const {
    return !state_ || state_->answered;
}

int RunningDetachedThreads() {
    return runningThreads.load();
}

TDetachedWork RunDetached(QObject* context, std::chrono::milliseconds limit,
                          std::function<std::function<void()>()> work,
                          std::function<void()> noAnswer) {
    auto state = std::make_shared<TDetachedWork::TState>();
    state->owner = context;
    state->noAnswer = std::move(noAnswer);
    state->ownerGone = QObject::connect(context, &QObject::destroyed, [state] {
        std::lock_guard guard(state->lock);
        state->owner = nullptr;
    });
    const auto giveUp = [state] { GiveNoAnswer(state); };
    if (runningThreads.fetch_add(1) >= kMaxDetachedThreads) {
        runningThreads.fetch_sub(1);
        QTimer::singleShot(0, context, giveUp);
        return TDetachedWork(state);
    }
    try {
        std::thread([state, work = std::move(work)] {
            std::function<void()> answer;
            bool failed = false;
            try {
                answer = work();
            } catch (...) {
                failed = true;
            }
            // An empty answer is no answer.
            PostToOwner(state, failed ? std::function<void()>() : std::move(answer));
            runningThreads.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        runningThreads.fetch_sub(1);
        QTimer::singleShot(0, context, giveUp);
        return TDetachedWork(state);
    }
    QTimer::singleShot(limit, context, giveUp);
    return TDetachedWork(state);
}

bool WaitBriefly(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (done())
        return true;
    // Looked at after every event, not on a timer: an answer that comes in a millisecond ends
    // the wait in a millisecond. The limit's timer wakes the wait when nothing else does.
    bool timedOut = false;
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    QObject::connect(&limitTimer, &QTimer::timeout, [&timedOut] { timedOut = true; });
    limitTimer.start(limit);
    while (!done() && !timedOut)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::WaitForMoreEvents);
    return done();
}

} // namespace desktop
