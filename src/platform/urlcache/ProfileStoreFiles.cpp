#include "platform/urlcache/ProfileStoreFiles.h"

#include "platform/AccessTimes.h"
#include "platform/ProfileBoundary.h"
#include "platform/ReadOnlyFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::urlcache {

namespace {

namespace fs = std::filesystem;

// A file's bytes from the read-only file service, mapped where the host can.
class ServiceContents final : public formats::FileContents {
public:
    explicit ServiceContents(std::shared_ptr<const FileBytes> bytes) : bytes_(std::move(bytes)) {}
    ByteReader reader() const override { return ByteReader(bytes_->data(), bytes_->size()); }

private:
    std::shared_ptr<const FileBytes> bytes_;
};

// The file `relative` below the folder open as `folderFd`, through the read-only file service.
formats::SharedContents readBelow(int folderFd, const fs::path& relative, std::uint64_t maxBytes,
                                  ReadFailure& failure) {
    ReadRequest request;
    request.maxBytes = maxBytes;
    ReadResult read;
    try {
        read = ReadFileBytesBelow(folderFd, relative, request);
    } catch (const std::bad_alloc&) {
        failure = ReadFailure::TooLarge;
        return nullptr;
    }
    failure = read.failure;
    if (!read.bytes)
        return nullptr;
    return std::make_shared<ServiceContents>(std::move(read.bytes));
}

// A folder of a store, opened once, so that each of its many files is opened by its own name
// alone rather than by a path walked from the store's folder every time.
class OpenedFolder final : public formats::FolderOfStore {
public:
    OpenedFolder(const formats::StoreFiles& store, std::string_view folder, UniqueFd folderFd)
        : FolderOfStore(store, folder), folderFd_(std::move(folderFd)) {}

    formats::SharedContents read(std::string_view name, std::uint64_t maxBytes) const override {
        const bool plainName = !name.empty() && name != "." && name != ".." &&
                               name.find('/') == name.npos && name.find('\0') == name.npos;
        if (plainName && folderFd_.valid()) {
            ReadFailure failure = ReadFailure::None;
            auto contents = readBelow(folderFd_.get(), std::string(name), maxBytes, failure);
            if (contents || failure != ReadFailure::Missing)
                return contents;
        }
        // Missing here may still be there for the store: a link that leaves this folder for
        // another of the store, which the store's own rules allow.
        return FolderOfStore::read(name, maxBytes);
    }

private:
    const UniqueFd folderFd_;
};

} // namespace

ProfileStoreFiles::ProfileStoreFiles(ProfileRoot profile, fs::path folder)
    : profile_(std::move(profile)), folder_(std::move(folder)),
      folderFd_(OpenInsideProfile(profile_, folder_, O_PATH | O_DIRECTORY)) {}

std::optional<fs::path> ProfileStoreFiles::pathOf(std::string_view name) const {
    if (name.find('\0') != std::string_view::npos || name.starts_with('/'))
        return std::nullopt;
    fs::path path;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
        path /= std::string(part);
        start = end + 1;
    }
    return path;
}

formats::SharedContents ProfileStoreFiles::read(std::string_view name,
                                                std::uint64_t maxBytes) const {
    const auto relative = pathOf(name);
    if (!relative || !folderFd_.valid())
        return nullptr;
    ReadFailure failure = ReadFailure::None;
    return readBelow(folderFd_.get(), *relative, maxBytes, failure);
}

std::unique_ptr<const formats::StoreFiles> ProfileStoreFiles::below(std::string_view folder) const {
    const auto relative = pathOf(folder);
    if (!relative || !folderFd_.valid())
        return StoreFiles::below(folder);
    // An O_PATH descriptor reads nothing, so no access time changes; the files below are opened
    // as the store opens its own.
    return std::make_unique<OpenedFolder>(
        *this, folder, OpenBelowFolder(folderFd_.get(), *relative, O_PATH | O_DIRECTORY));
}

std::optional<std::uint64_t> ProfileStoreFiles::size(std::string_view name) const {
    const auto relative = pathOf(name);
    if (!relative || !folderFd_.valid())
        return std::nullopt;
    // An O_PATH descriptor reads nothing: no FIFO can block it and no access time changes.
    const UniqueFd fd = OpenBelowFolder(folderFd_.get(), *relative, O_PATH);
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

std::vector<std::string> ProfileStoreFiles::list(std::string_view folder,
                                                 std::size_t maxNames) const {
    std::vector<std::string> names;
    if (!folderFd_.valid())
        return names;
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOATIME;
    UniqueFd fd;
    if (folder.empty()) {
        fd = UniqueFd(OpenKeepingAccessTime(folderFd_.get(), ".", kFlags));
    } else if (const auto relative = pathOf(folder)) {
        fd = OpenBelowFolder(folderFd_.get(), *relative, kFlags);
    }
    if (!fd.valid())
        return names;
    DIR* entries = ::fdopendir(fd.get());
    if (entries == nullptr)
        return names;
    fd.release(); // closedir closes it
    while (names.size() < maxNames) {
        const dirent* entry = ::readdir(entries);
        if (entry == nullptr)
            break;
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(entries);
    return names;
}

} // namespace platform::urlcache
