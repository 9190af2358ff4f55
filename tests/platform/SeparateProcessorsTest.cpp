// The processors of a pair of threads: apart while the split lives, the first thread's own set
// given back afterwards.

#include "platform/SeparateProcessors.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <thread>

namespace {

cpu_set_t AffinityOfThisThread() {
    cpu_set_t set;
    CPU_ZERO(&set);
    ::pthread_getaffinity_np(::pthread_self(), sizeof set, &set);
    return set;
}

TEST(SeparateProcessors, KeepsTheTwoThreadsApartAndGivesTheFirstItsSetBack) {
    const cpu_set_t original = AffinityOfThisThread();
    if (CPU_COUNT(&original) < 2)
        GTEST_SKIP() << "this process may use only one processor";
    cpu_set_t second;
    CPU_ZERO(&second);
    {
        const platform::SeparateProcessors processors;
        std::thread([&] {
            processors.enterReserved();
            second = AffinityOfThisThread();
        }).join();
        const cpu_set_t first = AffinityOfThisThread();
        EXPECT_EQ(CPU_COUNT(&second), 1);
        EXPECT_EQ(CPU_COUNT(&first), CPU_COUNT(&original) - 1);
        cpu_set_t both;
        CPU_AND(&both, &first, &second);
        EXPECT_EQ(CPU_COUNT(&both), 0);
        CPU_OR(&both, &first, &second);
        EXPECT_TRUE(CPU_EQUAL(&both, &original));
    }
    const cpu_set_t after = AffinityOfThisThread();
    EXPECT_TRUE(CPU_EQUAL(&after, &original));
}

// A thread made by a thread that a split keeps on some processors inherits them; entering
// apart from them, it takes the others, and all of them when nothing is left.
TEST(SeparateProcessors, AThreadMadeByAKeptThreadGoesApartFromIt) {
    const cpu_set_t original = AffinityOfThisThread();
    if (CPU_COUNT(&original) < 2)
        GTEST_SKIP() << "this process may use only one processor";
    const platform::SeparateProcessors processors;
    const cpu_set_t first = platform::ProcessorsOfThisThread();
    cpu_set_t apart;
    cpu_set_t besideEverything;
    std::thread([&] {
        platform::EnterProcessorsApartFrom(first);
        apart = AffinityOfThisThread();
        platform::EnterProcessorsApartFrom(original);
        besideEverything = AffinityOfThisThread();
    }).join();
    cpu_set_t both;
    CPU_AND(&both, &apart, &first);
    EXPECT_EQ(CPU_COUNT(&both), 0);
    CPU_OR(&both, &apart, &first);
    EXPECT_TRUE(CPU_EQUAL(&both, &original));
    EXPECT_TRUE(CPU_EQUAL(&besideEverything, &original));
}

} // namespace
