#pragma once
// The one way a cache file is read: read-only, never locked, without following a link out of the
// profile it belongs to, without changing its access time where the host allows, bounded in size,
// mapped where the host can (FileMapping: a file cut short under it reads as zeros from there on,
// and is read again next time), else read into memory of our own; and read once per process
// while the file stays the same.

#include "platform/FileMapping.h"
#include "platform/PathMapper.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Bytes read from a file: a block owned by this object, or the file's mapping. Large blocks
// are laid out so that the host can back them with few, large pages.
class FileBytes {
public:
    FileBytes() = default;
    // A block of `capacity` bytes to fill.
    explicit FileBytes(std::size_t capacity);
    // A file's mapped bytes: read-only, so writableData() is null.
    explicit FileBytes(FileMapping mapping);
    FileBytes(FileBytes&& other) noexcept { swap(other); }
    FileBytes& operator=(FileBytes&& other) noexcept {
        swap(other);
        return *this;
    }
    ~FileBytes();

    unsigned char* writableData() { return data_; }
    const unsigned char* data() const { return mapping_ ? mapping_->data() : data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    void setSize(std::size_t size) { size_ = size < capacity_ ? size : capacity_; }
    // Whether these are a file's mapped bytes and the file was cut short under them.
    bool cutShort() const { return mapping_ && mapping_->cutShort(); }

private:
    void swap(FileBytes& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(mapping_, other.mapping_);
    }
    std::optional<FileMapping> mapping_;
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// What tells one state of a file from another: a file replaced, grown, cut or written to has
// another stamp (a write within the file system's time-stamp granularity that keeps the size is
// the one change it cannot see).
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` (links followed); nullopt when it cannot be looked at.
std::optional<FileStamp> StampOfFile(const std::filesystem::path& path);

// What a read asks for.
struct ReadRequest {
    // The profile the file belongs to: a file that lies outside its folder once every link is
    // resolved reads as missing. Null: the path is the user's own choice (a tool's argument).
    const ProfileRoot* profile = nullptr;
    // A larger file is not read (ReadFailure::TooLarge). Sparse holes count towards the size but
    // cost no memory.
    std::uint64_t maxBytes = std::uint64_t{512} << 20;
    // When not empty, the file must start with one of these (checked before the whole file is
    // read, so that a large file of another kind costs one small read).
    std::vector<std::string_view> signatures;
    // Kept for the next read of the same file while it stays the same.
    bool keep = true;
};

enum class ReadFailure { None, Missing, NotRegular, TooLarge, NoSignature };

struct ReadResult {
    std::shared_ptr<const FileBytes> bytes; // null when the read failed
    ReadFailure failure = ReadFailure::None;
    FileStamp stamp;   // of the file read (or found too large)
    std::string error; // a short phrase when it failed: "is 5368709120 bytes, over the ..."
};

// The bytes of the regular file at `path`, shared and never changed by us. A file is read once
// per process: while its device, inode, size and modification time stay the same and it was not
// cut short under its mapping, the bytes read before are handed out again.
ReadResult ReadFileBytes(const std::filesystem::path& path, const ReadRequest& request);

// Below a folder, a file of at most this many bytes is read into memory of our own rather than
// mapped (and so does not show what another program writes to it afterwards).
constexpr std::size_t kSmallFileBytes = 64 * 1024;

// The same for `relative` below a folder open as `folderFd` (OpenBelowFolder, ProfileBoundary.h),
// never kept: the many small files of one store are opened without walking the profile's whole
// path each time. request.profile is not used: nothing leaves the folder.
ReadResult ReadFileBytesBelow(int folderFd, const std::filesystem::path& relative,
                              const ReadRequest& request);

// Lets go of the bytes kept for later reads (those a reader still holds go with it). For a
// program that has read all it will read: the next read reads afresh.
void ForgetReadFiles();
// The same for the one file at `path` (read in any profile).
void ForgetReadFile(const std::filesystem::path& path);

} // namespace platform
