#include "platform/SeparateProcessors.h"

#include <pthread.h>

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

} // namespace

SeparateProcessors::SeparateProcessors() {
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

void RunOnlyWhenIdle() {
    sched_param lowest{};
    ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &lowest);
}

} // namespace platform
