#pragma once
// One index.dat container in memory, and the container interface over it.

#include "formats/indexdat/IndexDatFormat.h"
#include "platform/ReadOnlyFile.h"
#include "platform/urlcache/Container.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::urlcache {

using formats::indexdat::FileHeader;
using formats::indexdat::HashChainWalker;
using formats::indexdat::UrlRecord;

// The largest container read, 512 MiB: what one reaches with a few million entries, and about
// three times that in memory once its entries are listed. A larger file is skipped and noted
// (SkippedContainers.h).
constexpr std::uint64_t kMaxContainerBytes = std::uint64_t{512} << 20;

// The bytes of a container file of the profile through the read-only file service: null for a
// missing or unreadable file, one outside the profile, anything that is not a regular file, a
// file without a container's signature, and a container over kMaxContainerBytes (noted).
std::shared_ptr<const FileBytes> ReadContainerBytes(const ProfileRoot& profile,
                                                    const std::filesystem::path& path);

// A whole container's bytes and its parsed header. The bytes are shared by every copy, so the
// views a record hands out stay valid as long as any copy lives; they are never changed by us,
// but a mapped file shows what another program writes to it meanwhile (ContainerBytes.h).
class UrlCacheFile {
public:
    // Reads the file read-only (no locks, no access-time update where the host allows). Nullopt
    // for anything that is not a readable regular file holding a valid header.
    static std::optional<UrlCacheFile> Load(const ProfileRoot& profile,
                                            const std::filesystem::path& path);
    static std::optional<UrlCacheFile> FromBytes(std::string_view bytes);

    ByteReader reader() const { return ByteReader(bytes_->data(), bytes_->size()); }
    const FileHeader& header() const { return header_; }
    HashChainWalker walk() const { return HashChainWalker(reader(), header_.firstHashTable); }

private:
    UrlCacheFile(std::shared_ptr<const FileBytes> bytes, FileHeader header);

    std::shared_ptr<const FileBytes> bytes_;
    FileHeader header_;
};

// The Windows-form folders of one container's files, each with its trailing '\': the container
// folder, and each sub-folder of its table. Built once per container.
class EntryFolders {
public:
    EntryFolders(const FileHeader& header, const std::string& containerFolder);
    // The sub-folder of that index; the container folder for 0xFE, 0xFF, any index past the
    // table, and a table entry without a name.
    const std::string& folderOf(std::uint8_t index) const {
        return index < subFolders_.size() ? subFolders_[index] : containerFolder_;
    }

private:
    std::string containerFolder_;
    std::vector<std::string> subFolders_;
};

// An index.dat container: its URL records in hash-chain order.
class IndexDatContainer final : public Container {
public:
    IndexDatContainer(UrlCacheFile file, ContainerLocation location);

    const ContainerLocation& location() const override { return location_; }
    bool nextEntry(CacheEntry& entry) override;

private:
    void fillEntry(const UrlRecord& record, CacheEntry& entry) const;

    UrlCacheFile file_;
    ContainerLocation location_;
    EntryFolders folders_;
    HashChainWalker walker_;
    UrlRecord record_; // the record last read, reused from one to the next
};

} // namespace platform::urlcache
