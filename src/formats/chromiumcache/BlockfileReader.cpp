// The blockfile cache: `index` (a header of 368 bytes, then a hash table of 32-bit cache
// addresses), block files data_N (an 8192-byte header, then blocks of one size) and f_xxxxxx
// files holding one stream each.
//
// A cache address: bit 31 set when used; bits 28-30 the file type (0 an f_ file whose number is
// bits 0-27; 1 rankings, 36-byte blocks; 2 256-byte blocks; 3 1 KiB; 4 4 KiB; 5-7 blocks of 8,
// 104 and 48 bytes); for a block: bits 26-27 zero, bits 24-25 the number of blocks less one,
// bits 16-23 the block file's number, bits 0-15 the first block.

#include "formats/chromiumcache/ChromiumCacheReader.h"
#include "formats/chromiumcache/Internal.h"

#include <array>
#include <bitset>
#include <cstdio>
#include <unordered_set>

namespace formats::chromiumcache {

namespace {

constexpr std::uint64_t kIndexHeaderBytes = 368;
constexpr std::uint64_t kBlockHeaderBytes = 8192;
constexpr std::uint64_t kEntryBlock = 256;
constexpr std::uint64_t kRankingsBlock = 36;
constexpr std::uint64_t kKeyOffset = 96;

enum FileType : std::uint32_t {
    kExternal = 0,
    kRankings = 1,
    kBlock256 = 2,
    kBlock1K = 3,
    kBlock4K = 4
};

struct Address {
    std::uint32_t value = 0;

    bool used() const { return (value & 0x80000000u) != 0; }
    std::uint32_t type() const { return (value >> 28) & 7; }
    bool external() const { return type() == kExternal; }
    std::uint32_t fileNumber() const {
        return external() ? value & 0x0FFFFFFFu : (value >> 16) & 0xFF;
    }
    std::uint64_t firstBlock() const { return value & 0xFFFF; }
    std::uint64_t blocks() const { return ((value >> 24) & 3) + 1; }
    bool reservedClear() const { return external() || (value & 0x0C000000u) == 0; }
    std::uint64_t blockSize() const {
        static constexpr std::array<std::uint64_t, 8> sizes = {0, 36, 256, 1024, 4096, 8, 104, 48};
        return sizes[type()];
    }
};

std::string ExternalName(std::uint32_t number) {
    char name[16];
    std::snprintf(name, sizeof name, "f_%06x", number);
    return name;
}

struct BlockFile {
    SharedContents contents;
    platform::ByteReader bytes;
    std::uint64_t blockSize = 0; // 0: missing or not a block file
};

class BlockfileReader final : public ChromiumCacheReader {
public:
    BlockfileReader(const StoreFiles& store, SharedContents index, std::uint64_t tableLength)
        : store_(store), index_(std::move(index)), tableLength_(tableLength) {}

    Format format() const override { return Format::Blockfile; }

    bool next(http::CachedResponse& out) override {
        const platform::ByteReader table = index_->reader();
        for (;;) {
            if (chain_ == 0) {
                if (bucket_ >= tableLength_)
                    return false;
                chain_ = table.u32(kIndexHeaderBytes + 4 * bucket_).value_or(0);
                ++bucket_;
                continue;
            }
            if (stats_.entries >= kMaxEntries || steps_ >= kMaxChainSteps) {
                stats_.truncated = true;
                return false;
            }
            ++steps_;
            scoutAhead(table);
            const Address at{chain_};
            chain_ = 0;
            if (!at.used())
                continue;
            if (at.type() != kBlock256 || !at.reservedClear()) {
                ++stats_.damaged;
                continue;
            }
            const BlockFile& file = blockFile(at.fileNumber());
            std::optional<platform::ByteReader> record;
            if (file.blockSize == kEntryBlock)
                record = file.bytes.sub(kBlockHeaderBytes + at.firstBlock() * kEntryBlock,
                                        at.blocks() * kEntryBlock);
            if (!record) {
                ++stats_.damaged;
                continue;
            }
            // A record met before ends the chain: a loop, or chains that join.
            if (!firstVisit(at))
                continue;
            chain_ = record->u32(4).value_or(0);
            out.clear();
            if (fill(at, *record, out)) {
                ++stats_.entries;
                if (out.headMissing || out.bodyMissing)
                    ++stats_.missingData;
                return true;
            }
        }
    }

private:
    // The walk goes through the block files in hash order, and each record costs a few waits
    // for memory: the record, then its rankings node and its stored head elsewhere. A scout
    // walks the same chains some records ahead; it asks for the parts of each record it passes
    // and for the record after it, and for the heads of buckets further on. It looks only at
    // block files already open and decides nothing: a chain that loops or lies costs it at most
    // kScoutChainSteps useless requests, and its records are never more than kScoutRecordsAhead
    // ahead of the walk's.
    static constexpr std::uint64_t kScoutRecordsAhead = 8;
    static constexpr std::uint64_t kScoutBucketsAhead = 8;
    static constexpr std::uint64_t kScoutChainSteps = 64;

    void scoutAhead(const platform::ByteReader& table) {
        while (scoutSteps_ < steps_ + kScoutRecordsAhead) {
            if (scoutChain_ == 0 || scoutChainSteps_ >= kScoutChainSteps) {
                if (scoutBucket_ >= tableLength_)
                    return;
                scoutChain_ = headOfBucket(table, scoutBucket_).value;
                scoutChainSteps_ = 0;
                if (auto ahead =
                        openedRecord(headOfBucket(table, scoutBucket_ + kScoutBucketsAhead)))
                    ahead->prefetch(0, 128);
                ++scoutBucket_;
                continue;
            }
            ++scoutSteps_;
            ++scoutChainSteps_;
            auto record = openedRecord(Address{scoutChain_});
            if (!record) {
                scoutChain_ = 0;
                continue;
            }
            askForParts(*record);
            scoutChain_ = record->u32(4).value_or(0);
            if (auto next = openedRecord(Address{scoutChain_}))
                next->prefetch(0, 128);
        }
    }

    void askForParts(const platform::ByteReader& record) const {
        const Address node{record.u32(8).value_or(0)};
        if (const BlockFile* file = openedBlockFile(node, kRankings))
            file->bytes.prefetch(kBlockHeaderBytes + node.firstBlock() * kRankingsBlock,
                                 kRankingsBlock);
        const Address head{record.u32(56).value_or(0)};
        if (head.type() >= kBlock256 && head.type() <= kBlock4K)
            if (const BlockFile* file = openedBlockFile(head, head.type()))
                file->bytes.prefetch(kBlockHeaderBytes + head.firstBlock() * head.blockSize(),
                                     std::min<std::uint64_t>(head.blockSize(), 512));
    }

    Address headOfBucket(const platform::ByteReader& table, std::uint64_t bucket) const {
        if (bucket >= tableLength_)
            return {};
        return Address{table.u32(kIndexHeaderBytes + 4 * bucket).value_or(0)};
    }

    // The block file of `at` when it is open already and holds blocks of `type`.
    const BlockFile* openedBlockFile(Address at, std::uint32_t type) const {
        if (!at.used() || at.type() != type || !at.reservedClear())
            return nullptr;
        const auto& slot = files_[at.fileNumber() & 0xFF];
        return slot && slot->blockSize == at.blockSize() ? &*slot : nullptr;
    }

    std::optional<platform::ByteReader> openedRecord(Address at) const {
        const BlockFile* file = openedBlockFile(at, kBlock256);
        if (!file)
            return std::nullopt;
        return file->bytes.sub(kBlockHeaderBytes + at.firstBlock() * kEntryBlock, kEntryBlock);
    }

    // False when the record at `at` was met before.
    bool firstVisit(const Address& at) {
        auto& blocks = seen_[at.fileNumber() & 0xFF];
        if (!blocks)
            blocks = std::make_unique<std::bitset<0x10000>>();
        const auto block = static_cast<std::size_t>(at.firstBlock());
        if (blocks->test(block))
            return false;
        blocks->set(block);
        return true;
    }

    const BlockFile& blockFile(std::uint32_t number) {
        auto& slot = files_[number & 0xFF];
        if (!slot) {
            slot.emplace();
            slot->contents = store_.read("data_" + std::to_string(number), kMaxFileBytes);
            if (slot->contents) {
                slot->bytes = slot->contents->reader();
                if (slot->bytes.u32(0) == kBlockFileMagic &&
                    slot->bytes.size() >= kBlockHeaderBytes)
                    slot->blockSize = slot->bytes.u32(12).value_or(0);
            }
        }
        return *slot;
    }

    // Where `size` bytes at `at` lie: a file of the store and an offset; nullopt when the address
    // cannot hold them or its file is missing or short.
    std::optional<http::BodyLocation> locate(Address at, std::int64_t size) {
        if (!at.used() || size < 0 || !at.reservedClear())
            return std::nullopt;
        const auto length = static_cast<std::uint64_t>(size);
        if (at.external()) {
            http::BodyLocation where{ExternalName(at.fileNumber()), 0, length};
            auto fileSize = store_.size(where.file);
            if (!fileSize || *fileSize < length)
                return std::nullopt;
            return where;
        }
        if (at.type() < kBlock256 || at.type() > kBlock4K || length > at.blocks() * at.blockSize())
            return std::nullopt;
        const BlockFile& file = blockFile(at.fileNumber());
        const std::uint64_t offset = kBlockHeaderBytes + at.firstBlock() * at.blockSize();
        if (file.blockSize != at.blockSize() || !file.bytes.contains(offset, length))
            return std::nullopt;
        return http::BodyLocation{"data_" + std::to_string(at.fileNumber()), offset, length};
    }

    // The bytes at a location found by locate(), at most `limit` of them.
    std::optional<std::string_view> bytesAt(const http::BodyLocation& where, std::uint64_t limit,
                                            SharedContents& holder) {
        if (where.size > limit)
            return std::nullopt;
        if (where.file.starts_with("data_")) {
            const std::uint32_t number =
                static_cast<std::uint32_t>(std::stoul(where.file.substr(5)));
            return blockFile(number).bytes.bytes(where.offset, where.size);
        }
        holder = store_.read(where.file, limit);
        if (!holder)
            return std::nullopt;
        return holder->reader().bytes(where.offset, where.size);
    }

    bool fill(Address self, platform::ByteReader record, http::CachedResponse& out) {
        const auto keyLength = static_cast<std::int32_t>(record.u32(32).value_or(0));
        const Address longKey{record.u32(36).value_or(0)};
        if (keyLength < 0 || static_cast<std::uint64_t>(keyLength) > kMaxKeyBytes) {
            ++stats_.damaged;
            return false;
        }
        std::optional<std::string_view> key;
        SharedContents keyHolder;
        if (!longKey.used()) {
            key = record.bytes(kKeyOffset, static_cast<std::uint64_t>(keyLength));
        } else if (auto where = locate(longKey, keyLength)) {
            key = bytesAt(*where, kMaxKeyBytes, keyHolder);
        }
        if (!key) {
            ++stats_.damaged;
            return false;
        }
        if (!TakeKey(*key, out, stats_))
            return false;

        out.created = http::TicksFromWindowsMicroseconds(
            static_cast<std::int64_t>(record.u64(24).value_or(0)));
        out.lastUsed = out.created;
        out.useCount = static_cast<std::uint32_t>(
            std::max<std::int32_t>(0, static_cast<std::int32_t>(record.u32(12).value_or(0))));
        readRankings(self, Address{record.u32(8).value_or(0)}, out);

        const auto headSize = static_cast<std::int32_t>(record.u32(40).value_or(0));
        out.headMissing = true;
        if (auto where = locate(Address{record.u32(56).value_or(0)}, headSize);
            where && headSize > 0) {
            SharedContents holder;
            const std::uint64_t limit = std::min<std::uint64_t>(where->size, kMaxHeadStreamBytes);
            http::BodyLocation first = *where;
            first.size = limit;
            if (auto stream0 = bytesAt(first, kMaxHeadStreamBytes, holder)) {
                if (ParseStoredResponse(*stream0, stored_)) {
                    std::swap(out.head, stored_.head); // both keep their room for the next
                    out.headMissing = false;
                }
            }
        }

        const auto bodySize = static_cast<std::int32_t>(record.u32(44).value_or(0));
        out.bodySize = bodySize > 0 ? static_cast<std::uint64_t>(bodySize) : 0;
        if (bodySize > 0) {
            if (auto where = locate(Address{record.u32(60).value_or(0)}, bodySize))
                out.body = std::move(*where);
            else
                out.bodyMissing = true;
        }
        return true;
    }

    void readRankings(Address self, Address node, http::CachedResponse& out) {
        if (!node.used() || node.type() != kRankings || !node.reservedClear())
            return;
        const BlockFile& file = blockFile(node.fileNumber());
        if (file.blockSize != kRankingsBlock)
            return;
        auto bytes =
            file.bytes.sub(kBlockHeaderBytes + node.firstBlock() * kRankingsBlock, kRankingsBlock);
        // A node that names another entry is not this one's.
        if (!bytes || bytes->u32(24) != self.value)
            return;
        if (auto lastUsed = http::TicksFromWindowsMicroseconds(
                static_cast<std::int64_t>(bytes->u64(0).value_or(0))))
            out.lastUsed = lastUsed;
        out.lastModified = http::TicksFromWindowsMicroseconds(
            static_cast<std::int64_t>(bytes->u64(8).value_or(0)));
    }

    const StoreFiles& store_;
    SharedContents index_;
    std::uint64_t tableLength_;
    std::uint64_t bucket_ = 0;
    std::uint32_t chain_ = 0;
    std::uint64_t steps_ = 0;
    std::uint64_t scoutBucket_ = 0;
    std::uint32_t scoutChain_ = 0;
    std::uint64_t scoutSteps_ = 0;
    std::uint64_t scoutChainSteps_ = 0;
    // The entry records met so far, a bit per block of each block file: every record of a
    // walk is looked up here, and a hash set cost a fifth of the walk.
    std::array<std::unique_ptr<std::bitset<0x10000>>, 256> seen_;
    std::array<std::optional<BlockFile>, 256> files_;
    StoredResponse stored_;
};

} // namespace

std::unique_ptr<ChromiumCacheReader> OpenBlockfile(const StoreFiles& store) {
    auto index = store.read("index", kMaxFileBytes);
    if (!index)
        return nullptr;
    const platform::ByteReader bytes = index->reader();
    const auto version = bytes.u32(4);
    if (bytes.u32(0) != kBlockfileIndexMagic ||
        (version != 0x20000u && version != 0x20001u && version != 0x30000u))
        return nullptr;
    // The header's table length (0: the default 64 Ki) as far as the file holds it.
    std::uint64_t length = bytes.u32(28).value_or(0);
    if (length == 0)
        length = 0x10000;
    const std::uint64_t room =
        bytes.size() > kIndexHeaderBytes ? (bytes.size() - kIndexHeaderBytes) / 4 : 0;
    return std::make_unique<BlockfileReader>(store, std::move(index), std::min(length, room));
}

} // namespace formats::chromiumcache
