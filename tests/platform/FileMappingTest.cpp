// The file mapping that survives a file cut short under it: the bytes as stored, zeros where the
// file went away, and every other SIGBUS left to end the process as before.

#include "platform/FileMapping.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::FileMapping;

constexpr std::size_t kPage = 4096;

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 23);
    return bytes;
}

class MappedFile : public ::testing::Test {
protected:
    void write(const std::string& bytes) {
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes;
    }
    int openReadOnly() {
        fd_ = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        return fd_;
    }
    void TearDown() override {
        if (fd_ >= 0)
            ::close(fd_);
    }

    zz_test::TempFolder folder_{"zz-mapping"};
    std::filesystem::path file_ = folder_.path() / "index.dat";
    int fd_ = -1;
};

TEST_F(MappedFile, ShowsTheBytesAndZerosOnceTheFileIsCutShort) {
    const std::string stored = Pattern(5 * kPage + 100);
    write(stored);
    auto mapping = FileMapping::Map(openReadOnly(), stored.size());
    ASSERT_TRUE(mapping);
    ASSERT_EQ(mapping->size(), stored.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping->data()), mapping->size()), stored);
    EXPECT_FALSE(mapping->cutShort());

    // Moved, as the program keeps it, then cut inside its second page by another writer.
    FileMapping kept = std::move(*mapping);
    const std::size_t left = kPage + 10;
    std::filesystem::resize_file(file_, left);
    const std::string seen(reinterpret_cast<const char*>(kept.data()), kept.size());
    EXPECT_EQ(seen.substr(0, left), stored.substr(0, left));
    EXPECT_EQ(seen.substr(left), std::string(stored.size() - left, '\0'));
    EXPECT_TRUE(kept.cutShort());

    // A mapping made after the cut knows nothing of it.
    auto again = FileMapping::Map(fd_, left);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->cutShort());
}

TEST_F(MappedFile, EmptyFileIsNotMapped) {
    write("");
    EXPECT_FALSE(FileMapping::Map(openReadOnly(), 0));
}

// Killed by SIGBUS, or ended by the handler that was there before ours (a sanitizer's).
bool EndedByBusError(int status) {
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) ||
           (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

// The handler repairs only its own mappings: a program's other bus errors end it as they would
// without us.
TEST_F(MappedFile, OtherBusErrorsStillEndTheProcess) {
    write(Pattern(3 * kPage));
    ASSERT_TRUE(FileMapping::Map(openReadOnly(), 3 * kPage));
    EXPECT_EXIT(std::raise(SIGBUS), EndedByBusError, "");
    EXPECT_EXIT(
        {
            // A plain mapping of the same file, cut short under it.
            void* plain = ::mmap(nullptr, 3 * kPage, PROT_READ, MAP_PRIVATE, fd_, 0);
            std::filesystem::resize_file(file_, 0);
            volatile char last = static_cast<const char*>(plain)[2 * kPage];
            (void)last;
            std::_Exit(0);
        },
        EndedByBusError, "");
}

// A handler that replaced ours would leave a new mapping unguarded: the file is read instead.
TEST_F(MappedFile, NoMappingOnceAnotherHandlerTookOver) {
    write(Pattern(kPage));
    ASSERT_TRUE(FileMapping::Map(openReadOnly(), kPage));
    EXPECT_EXIT(
        {
            std::signal(SIGBUS, SIG_DFL);
            std::_Exit(FileMapping::Map(fd_, kPage) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
