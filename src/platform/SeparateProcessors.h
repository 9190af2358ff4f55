#pragma once
// Two threads that hand work to each other, kept on processors of their own.
//
// The scheduler places a thread that is woken near the thread that woke it. For a pair that
// wakes each other every fraction of a millisecond, some hosts (virtual machines above all, whose
// idle processors are slow to wake) end up running both on one processor, taking turns, while
// another stays idle: the pair then takes as long as one thread doing both jobs. Reserving a
// processor for the second thread, and the rest for the first, keeps them working at once.

#include <sched.h>

namespace platform {

class SeparateProcessors {
public:
    // Made on the first thread: keeps it off one of the processors it may use, which the second
    // thread takes with enterReserved(). Does nothing where the thread may use only one
    // processor, or the host refuses.
    SeparateProcessors();
    // Gives the first thread back the processors it had. Destroy it on that thread.
    ~SeparateProcessors();
    SeparateProcessors(const SeparateProcessors&) = delete;
    SeparateProcessors& operator=(const SeparateProcessors&) = delete;

    // Moves the calling thread (the second one) onto the reserved processor.
    void enterReserved() const;

private:
    bool split_ = false;
    cpu_set_t original_{};
    cpu_set_t reserved_{};
};

// The processors the calling thread may run on now.
cpu_set_t ProcessorsOfThisThread();

// Moves the calling thread onto the processors the process had before any split that `busy`
// leaves free; where it leaves none, onto all of those. For a thread that hands batches to a
// thread on `busy`, which may already be kept on processors of its own: made by that thread, the
// new one would inherit its processors and, as above, take turns with it.
void EnterProcessorsApartFrom(const cpu_set_t& busy);

// Moves the calling thread onto every processor the process had before any split: for a thread
// made by one that is kept on processors of its own, which should not inherit them.
void EnterEveryProcessor();

// Gives the calling thread the lowest priority of ordinary threads: it runs when a processor
// has time to spare and still gets a small share when none has, so that it never waits for
// long while holding something others need. Does nothing where the host refuses.
void RunAtLowestPriority();

// Lets the calling thread run only when a processor would otherwise be idle: for work the user
// does not wait for, which must never take a processor from the window's thread. Does nothing
// where the host refuses.
void RunOnlyWhenIdle();

} // namespace platform
