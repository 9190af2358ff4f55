#include "platform/ReadOnlyFile.h"

#include "platform/AccessTimes.h"
#include "platform/ProfileBoundary.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

FileBytes::FileBytes(std::size_t capacity) {
    constexpr std::size_t kLargePage = std::size_t{2} << 20;
    void* block = nullptr;
    if (capacity >= kLargePage) {
        if (::posix_memalign(&block, kLargePage, capacity) != 0)
            block = nullptr;
        else
            ::madvise(block, capacity, MADV_HUGEPAGE); // a hint; refusal changes nothing
    } else {
        block = std::malloc(capacity == 0 ? 1 : capacity);
    }
    if (block == nullptr)
        throw std::bad_alloc();
    data_ = static_cast<unsigned char*>(block);
    capacity_ = capacity;
}

FileBytes::FileBytes(FileMapping mapping)
    : mapping_(std::move(mapping)), size_(mapping_->size()), capacity_(mapping_->size()) {}

FileBytes::~FileBytes() {
    std::free(data_);
}

namespace {

FileStamp stampOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

} // namespace

std::optional<FileStamp> StampOfFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return stampOf(info);
}

namespace {

// Never waits on a FIFO or a device swapped in for the file.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

int openReadOnly(const std::filesystem::path& path, const ProfileRoot* profile) {
    if (profile != nullptr)
        return OpenInsideProfile(*profile, path, kOpenFlags | O_NOATIME).release();
    return OpenKeepingAccessTime(AT_FDCWD, path.c_str(), kOpenFlags);
}

bool startsWithOneOf(int fd, const std::vector<std::string_view>& signatures) {
    if (signatures.empty())
        return true;
    std::size_t longest = 0;
    for (std::string_view signature : signatures)
        longest = std::max(longest, signature.size());
    std::string head(longest, '\0');
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    if (got <= 0)
        return false;
    head.resize(static_cast<std::size_t>(got));
    return std::any_of(signatures.begin(), signatures.end(),
                       [&](std::string_view signature) { return head.starts_with(signature); });
}

struct FileDescriptor {
    int fd = -1;

    explicit FileDescriptor(int opened) : fd(opened) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Zero bytes for a hole. Whole pages are given back instead of written: a private anonymous
// page reads as zeros afterwards and costs no memory until something is written to it.
void zeroHole(unsigned char* from, std::size_t length) {
    const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(from);
    const std::uintptr_t firstPage = (begin + pageSize - 1) / pageSize * pageSize;
    const std::uintptr_t endPage = (begin + length) / pageSize * pageSize;
    if (endPage <= firstPage ||
        ::madvise(reinterpret_cast<void*>(firstPage), endPage - firstPage, MADV_DONTNEED) != 0) {
        std::memset(from, 0, length);
        return;
    }
    std::memset(from, 0, firstPage - begin);
    std::memset(reinterpret_cast<unsigned char*>(endPage), 0, begin + length - endPage);
}

// Reads [begin, end) of the file; returns how many bytes it got (fewer when the file shrank).
std::size_t readRange(int fd, unsigned char* into, std::size_t begin, std::size_t end) {
    std::size_t have = begin;
    while (have < end) {
        const ssize_t got = ::pread(fd, into + have, end - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    return have;
}

// Reads [begin, end) as readRange does; a large range in two halves at once, on two threads.
// Reading a container is mostly the kernel copying pages into fresh memory, and two cores copy
// nearly twice as fast as one.
std::size_t readRangeInHalves(int fd, unsigned char* into, std::size_t begin, std::size_t end) {
    constexpr std::size_t kSplitFrom = std::size_t{2} << 20;
    if (end - begin < kSplitFrom)
        return readRange(fd, into, begin, end);
    const std::size_t middle = begin + (end - begin) / 2;
    std::size_t secondGot = middle;
    std::thread second;
    try {
        second = std::thread([&] { secondGot = readRange(fd, into, middle, end); });
    } catch (const std::system_error&) {
        return readRange(fd, into, begin, end); // no thread to be had: one after the other
    }
    const std::size_t firstGot = readRange(fd, into, begin, middle);
    second.join();
    return firstGot < middle ? firstGot : secondGot;
}

// Reads the first `size` bytes of the file, only its data regions: its holes are zeroed without
// being read, so a sparse file costs memory for what it stores, not for its size. Returns how
// many bytes are valid (fewer when the file shrank while it was read).
std::size_t readDataRegions(int fd, unsigned char* into, std::size_t size) {
    std::size_t at = 0;
    while (at < size) {
        off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            data = static_cast<off_t>(size); // nothing but a hole up to the end
        else if (data < 0)
            data = static_cast<off_t>(at); // the host cannot tell: read everything
        const std::size_t dataBegin = std::min(static_cast<std::size_t>(data), size);
        zeroHole(into + at, dataBegin - at);
        if (dataBegin == size)
            break;
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        std::size_t dataEnd = hole < 0 ? size : std::min(static_cast<std::size_t>(hole), size);
        if (dataEnd <= dataBegin)
            dataEnd = size;
        const std::size_t got = readRangeInHalves(fd, into, dataBegin, dataEnd);
        if (got < dataEnd)
            return got;
        at = got;
    }
    return size;
}

// The bytes of the open file `fd`, whose fstat gave `size`, into `bytes` (grown when too small).
// A writer may shrink the file meanwhile: keep what could be read, never more than fstat said.
// The caller has bounded `size`.
void readAll(int fd, std::uint64_t size, FileBytes& bytes) {
    const auto expected = static_cast<std::size_t>(size);
    if (bytes.capacity() < expected || bytes.writableData() == nullptr)
        bytes = FileBytes(expected);
    bytes.setSize(readDataRegions(fd, bytes.writableData(), expected));
}

// An open file: regular, within the size bound, and starting with a signature asked for.
struct OpenedFile {
    FileDescriptor file;
    struct stat info {};
};

// The bytes of an opened file: its mapping where the host can map it (no copy, no fresh
// pages), else a copy read into `reusable` (when it is a block of our own) or a new block.
std::shared_ptr<FileBytes> bytesOf(const OpenedFile& opened, std::shared_ptr<FileBytes> reusable,
                                   bool copySmall = false) {
    const auto size = static_cast<std::size_t>(opened.info.st_size);
    // A small file is read outright: mapping it, guarding the mapping and unmapping it again
    // costs more than copying its few pages.
    if (copySmall && size <= kSmallFileBytes) {
        auto bytes = std::make_shared<FileBytes>(size);
        bytes->setSize(readRange(opened.file.fd, bytes->writableData(), 0, size));
        return bytes;
    }
    if (auto mapping = FileMapping::Map(opened.file.fd, size))
        return std::make_shared<FileBytes>(std::move(*mapping));
    auto bytes = reusable ? std::move(reusable) : std::make_shared<FileBytes>();
    readAll(opened.file.fd, size, *bytes);
    return bytes;
}

std::optional<OpenedFile> checkOpened(OpenedFile opened, const ReadRequest& request,
                                      ReadResult& result);

std::optional<OpenedFile> openFile(const std::filesystem::path& path, const ReadRequest& request,
                                   ReadResult& result) {
    return checkOpened(OpenedFile{FileDescriptor(openReadOnly(path, request.profile))}, request,
                       result);
}

std::optional<OpenedFile> checkOpened(OpenedFile opened, const ReadRequest& request,
                                      ReadResult& result) {
    if (opened.file.fd < 0) {
        result.failure = ReadFailure::Missing;
        result.error = "cannot be opened";
        return std::nullopt;
    }
    if (::fstat(opened.file.fd, &opened.info) != 0 || !S_ISREG(opened.info.st_mode) ||
        opened.info.st_size < 0) {
        result.failure = ReadFailure::NotRegular;
        result.error = "is not a regular file";
        return std::nullopt;
    }
    result.stamp = stampOf(opened.info);
    // The bound is on the file's size, holes included: offsets in the file can reach all of it.
    const auto size = static_cast<std::uint64_t>(opened.info.st_size);
    if (size > request.maxBytes) {
        result.failure = ReadFailure::TooLarge;
        result.error = "is " + std::to_string(size) + " bytes, over the " +
                       std::to_string(request.maxBytes) + " read";
        return std::nullopt;
    }
    if (!startsWithOneOf(opened.file.fd, request.signatures)) {
        result.failure = ReadFailure::NoSignature;
        result.error = "does not start with its format's signature";
        return std::nullopt;
    }
    return opened;
}

// The bytes of the files read so far, by path, each with the stamp of the file it was read
// from. A file is read only when its stamp differs from the one kept, and then the kept block is
// reused when no reader holds it any more, so that reading a changed file costs no fresh pages.
// What is kept is bounded in bytes and in files; the longest unused goes first.
class BytesCache {
public:
    void clear() {
        std::lock_guard guard(lock_);
        kept_.clear();
    }

    void clearFile(const std::filesystem::path& path) {
        const std::string tail = '\n' + path.string();
        std::lock_guard guard(lock_);
        std::erase_if(kept_, [&](const Kept& k) { return k.path.ends_with(tail); });
    }

    ReadResult read(const std::filesystem::path& path, const ReadRequest& request) {
        ReadResult result;
        auto opened = openFile(path, request, result);
        if (!opened)
            return result;
        const FileStamp stamp = result.stamp;
        if (!request.keep) {
            result.bytes = bytesOf(*opened, nullptr);
            return result;
        }
        const std::string key =
            (request.profile ? request.profile->hostFolder.string() : std::string()) + '\n' +
            path.string();
        std::lock_guard guard(lock_);
        Kept* kept = find(key);
        if (kept && kept->stamp == stamp && !kept->bytes->cutShort()) {
            kept->lastUse = ++clock_;
            result.bytes = kept->bytes;
            return result;
        }
        std::shared_ptr<FileBytes> reusable;
        if (kept && kept->bytes.use_count() == 1)
            reusable = std::move(kept->bytes); // no search holds it: read over it
        forget(key);
        std::shared_ptr<FileBytes> bytes = bytesOf(*opened, std::move(reusable));
        // A file written to while it was read is not kept: its next reader reads it again.
        struct stat after {};
        if (::fstat(opened->file.fd, &after) == 0 && stampOf(after) == stamp &&
            bytes->size() == stamp.size)
            keep(key, stamp, bytes);
        result.bytes = std::move(bytes);
        return result;
    }

private:
    static constexpr std::size_t kMaxKeptBytes = std::size_t{1} << 30;
    static constexpr std::size_t kMaxKeptFiles = 1024;

    struct Kept {
        std::string path;
        FileStamp stamp;
        std::shared_ptr<FileBytes> bytes;
        std::uint64_t lastUse = 0;
    };

    Kept* find(const std::string& path) {
        auto found =
            std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.path == path; });
        return found == kept_.end() ? nullptr : &*found;
    }

    void forget(const std::string& path) {
        std::erase_if(kept_, [&](const Kept& k) { return k.path == path; });
    }

    void keep(const std::string& path, const FileStamp& stamp, std::shared_ptr<FileBytes> bytes) {
        if (bytes->size() > kMaxKeptBytes)
            return;
        kept_.push_back({path, stamp, std::move(bytes), ++clock_});
        while (kept_.size() > kMaxKeptFiles || keptBytes() > kMaxKeptBytes) {
            auto oldest =
                std::min_element(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) {
                    return a.lastUse < b.lastUse;
                });
            kept_.erase(oldest);
        }
    }

    std::size_t keptBytes() const {
        std::size_t total = 0;
        for (const Kept& k : kept_)
            total += k.bytes->capacity();
        return total;
    }

    std::mutex lock_;
    std::vector<Kept> kept_;
    std::uint64_t clock_ = 0;
};

} // namespace

BytesCache& bytesCache() {
    static BytesCache cache;
    return cache;
}

ReadResult ReadFileBytes(const std::filesystem::path& path, const ReadRequest& request) {
    return bytesCache().read(path, request);
}

ReadResult ReadFileBytesBelow(int folderFd, const std::filesystem::path& relative,
                              const ReadRequest& request) {
    ReadResult result;
    UniqueFd fd = OpenBelowFolder(folderFd, relative, kOpenFlags | O_NOATIME);
    auto opened = checkOpened(OpenedFile{FileDescriptor(fd.release())}, request, result);
    if (opened)
        result.bytes = bytesOf(*opened, nullptr, true);
    return result;
}

void ForgetReadFiles() {
    bytesCache().clear();
}

void ForgetReadFile(const std::filesystem::path& path) {
    bytesCache().clearFile(path);
}

} // namespace platform
