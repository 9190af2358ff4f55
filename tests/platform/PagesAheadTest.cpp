// Blocks announced while a PagesAhead exists are faulted in without a byte changing; without one,
// or once it is gone, an announcement does nothing.

#include "platform/PagesAhead.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
constexpr std::size_t kPages = 64;

struct FreshBlock {
    explicit FreshBlock(std::size_t pageCount = kPages) : pages(pageCount) {
        void* at = ::mmap(nullptr, pages * kPage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        bytes = at == MAP_FAILED ? nullptr : static_cast<unsigned char*>(at);
    }
    ~FreshBlock() {
        if (bytes)
            ::munmap(bytes, pages * kPage);
    }
    std::size_t residentPages() const {
        std::vector<unsigned char> resident(pages);
        if (::mincore(bytes, pages * kPage, resident.data()) != 0)
            return 0;
        std::size_t count = 0;
        for (unsigned char page : resident)
            count += page & 1;
        return count;
    }
    std::size_t pages;
    unsigned char* bytes = nullptr;
};

bool HostCanFaultIn() {
#ifdef MADV_POPULATE_WRITE
    FreshBlock probe;
    return probe.bytes && ::madvise(probe.bytes, kPage, MADV_POPULATE_WRITE) == 0;
#else
    return false;
#endif
}

TEST(PagesAhead, AnnouncedBlocksAreFaultedInAndKeepTheirBytes) {
    if (!HostCanFaultIn())
        GTEST_SKIP() << "this host cannot fault pages in ahead";
    FreshBlock block;
    ASSERT_NE(block.bytes, nullptr);
    // Written bytes at both ends, and the block announced from inside its first and last pages.
    block.bytes[10] = 'a';
    block.bytes[kPages * kPage - 1] = 'z';
    platform::PagesAhead pages;
    platform::FaultInAhead(block.bytes + 5, kPages * kPage - 10);
    // The faulting thread runs when a processor is idle, as this one is while it waits.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (block.residentPages() < kPages - 2 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(block.residentPages(), kPages - 2); // the whole pages inside what was announced
    EXPECT_EQ(block.bytes[10], 'a');
    EXPECT_EQ(block.bytes[kPages * kPage - 1], 'z');
    std::size_t nonZero = 0;
    for (std::size_t i = 0; i < kPages * kPage; ++i)
        nonZero += block.bytes[i] != 0;
    EXPECT_EQ(nonZero, 2u);
}

TEST(PagesAhead, NothingOfAWithdrawnBlockIsFaultedInOnceWithdrawn) {
    if (!HostCanFaultIn())
        GTEST_SKIP() << "this host cannot fault pages in ahead";
    // Large enough to be withdrawn part way, most likely; the check holds wherever it stops.
    FreshBlock block(16384);
    ASSERT_NE(block.bytes, nullptr);
    platform::PagesAhead pages;
    platform::FaultInAhead(block.bytes, block.pages * kPage);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    platform::WithdrawFaultInAhead(block.bytes + kPage, kPage); // any part of it withdraws it all
    const std::size_t resident = block.residentPages();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(block.residentPages(), resident);
}

TEST(PagesAhead, AnnouncementsWithoutOneDoNothing) {
    FreshBlock before;
    FreshBlock after;
    ASSERT_TRUE(before.bytes && after.bytes);
    platform::FaultInAhead(before.bytes, kPages * kPage);
    { platform::PagesAhead pages; }
    platform::FaultInAhead(after.bytes, kPages * kPage);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(before.residentPages(), 0u);
    EXPECT_EQ(after.residentPages(), 0u);
}

} // namespace
