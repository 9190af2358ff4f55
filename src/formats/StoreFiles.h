#pragma once
// The files of one store (a cache folder, a browser profile's folder), asked for by names
// relative to it. A reader of a format only asks for names; whoever makes the store decides which
// files may be read and how: on disk that is the profile boundary (a link that leaves the
// profile reads as a missing file), the size limits and the read-only file service; in tests and
// fuzzing it is a map in memory. Readers never open a path themselves.

#include "platform/ByteReader.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

// The bytes of one file, valid for as long as any holder keeps them. They are never changed by
// us; a mapped file may show what another program writes meanwhile, which the bounds-checked
// reader turns into other values, never a read out of bounds.
class FileContents {
public:
    virtual ~FileContents() = default;
    virtual platform::ByteReader reader() const = 0;
};
using SharedContents = std::shared_ptr<const FileContents>;

// read() and size() may be called from several threads at once: readers read files ahead on a
// thread of their own.
class StoreFiles {
public:
    virtual ~StoreFiles() = default;

    // The whole of the regular file `name` ('/'-separated, relative to the store); null when it
    // is missing, unreadable, not a regular file, outside the profile, or larger than maxBytes.
    virtual SharedContents read(std::string_view name, std::uint64_t maxBytes) const = 0;

    // The size of the regular file `name`, without reading it; nullopt as for read().
    virtual std::optional<std::uint64_t> size(std::string_view name) const = 0;

    // The names of the regular files and folders directly in folder `folder` ("" for the store's
    // own), at most maxNames of them, in no set order; empty when there is no such folder.
    virtual std::vector<std::string> list(std::string_view folder, std::size_t maxNames) const = 0;

    // Where the store lies, for messages ("/home/ann/.cache/chromium/Default/Cache/Cache_Data").
    virtual std::string describe() const = 0;

    // The files below `folder` as a store of their own: the same files under names relative to
    // it, read as this store reads them. For a reader of many files of one folder, which a store
    // on disk then opens without walking to the folder each time. It refers to this store, which
    // must outlive it.
    virtual std::unique_ptr<const StoreFiles> below(std::string_view folder) const;
};

// A folder of another store as a store of its own: each name is the folder's name, '/', then the
// name. What StoreFiles::below gives unless a store opens its folders itself; such a store
// derives from it and reads its own way.
class FolderOfStore : public StoreFiles {
public:
    FolderOfStore(const StoreFiles& outer, std::string_view folder);

    SharedContents read(std::string_view name, std::uint64_t maxBytes) const override;
    std::optional<std::uint64_t> size(std::string_view name) const override;
    std::vector<std::string> list(std::string_view folder, std::size_t maxNames) const override;
    std::string describe() const override;

private:
    // The name in the outer store.
    std::string outerName(std::string_view name) const { return prefix_ + std::string(name); }

    const StoreFiles& outer_;
    const std::string prefix_; // the folder and '/'
};

// Contents held in a string of their own.
class StringContents final : public FileContents {
public:
    explicit StringContents(std::string bytes) : bytes_(std::move(bytes)) {}
    platform::ByteReader reader() const override { return platform::ByteReader(bytes_); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// A store in memory: tests and fuzzing fill it with files of their own, before any reader reads
// it (add() and remove() are not safe while a reader's thread reads).
class MemoryStoreFiles final : public StoreFiles {
public:
    explicit MemoryStoreFiles(std::string description = "memory")
        : description_(std::move(description)) {}

    void add(const std::string& name, std::string bytes) {
        files_[name] = std::make_shared<StringContents>(std::move(bytes));
    }
    void remove(const std::string& name) { files_.erase(name); }

    SharedContents read(std::string_view name, std::uint64_t maxBytes) const override;
    std::optional<std::uint64_t> size(std::string_view name) const override;
    std::vector<std::string> list(std::string_view folder, std::size_t maxNames) const override;
    std::string describe() const override { return description_; }

private:
    std::map<std::string, std::shared_ptr<StringContents>, std::less<>> files_;
    std::string description_;
};

} // namespace formats
