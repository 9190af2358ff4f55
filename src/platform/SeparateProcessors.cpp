#include "platform/SeparateProcessors.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

// The processor to reserve: the last one allowed other than the one the thread runs on now.
int processorToReserve(const cpu_set_t& allowed) {
    const int current = ::sched_getcpu();
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (cpu != current && CPU_ISSET(cpu, &allowed))
            return cpu;
    }
    return -1;
}

// The processors of the first thread that asked, before any split: the process's own.
const cpu_set_t& processorsBeforeAnySplit() {
    static const cpu_set_t processors = [] {
        cpu_set_t all;
        if (::pthread_getaffinity_np(::pthread_self(), sizeof all, &all) != 0)
            CPU_ZERO(&all);
        return all;
    }();
    return processors;
}

} // namespace

SeparateProcessors::SeparateProcessors() {
    processorsBeforeAnySplit(); // taken while this thread still has all of them
    if (::pthread_getaffinity_np(::pthread_self(), sizeof original_, &original_) != 0 ||
        CPU_COUNT(&original_) < 2)
        return;
    const int reserved = processorToReserve(original_);
    if (reserved < 0)
        return;
    CPU_ZERO(&reserved_);
    CPU_SET(reserved, &reserved_);
    cpu_set_t others = original_;
    CPU_CLR(reserved, &others);
    split_ = ::pthread_setaffinity_np(::pthread_self(), sizeof others, &others) == 0;
}

SeparateProcessors::~SeparateProcessors() {
    if (split_)
        ::pthread_setaffinity_np(::pthread_self(), sizeof original_, &original_);
}

void SeparateProcessors::enterReserved() const {
    if (split_)
        ::pthread_setaffinity_np(::pthread_self(), sizeof reserved_, &reserved_);
}

cpu_set_t ProcessorsOfThisThread() {
    cpu_set_t processors;
    if (::pthread_getaffinity_np(::pthread_self(), sizeof processors, &processors) != 0)
        CPU_ZERO(&processors);
    return processors;
}

void EnterProcessorsApartFrom(const cpu_set_t& busy) {
    cpu_set_t free = processorsBeforeAnySplit();
    if (CPU_COUNT(&free) == 0)
        return; // not known: the thread keeps what it has
    cpu_set_t apart;
    CPU_ZERO(&apart);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &free) && !CPU_ISSET(cpu, &busy))
            CPU_SET(cpu, &apart);
    }
    const cpu_set_t& chosen = CPU_COUNT(&apart) > 0 ? apart : free;
    ::pthread_setaffinity_np(::pthread_self(), sizeof chosen, &chosen);
}

void EnterEveryProcessor() {
    cpu_set_t none;
    CPU_ZERO(&none);
    EnterProcessorsApartFrom(none);
}

void RunAtLowestPriority() {
    // On Linux a nice value set for a thread's id holds for that thread alone.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
}

void RunOnlyWhenIdle() {
    sched_param lowest{};
    ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &lowest);
}

} // namespace platform
