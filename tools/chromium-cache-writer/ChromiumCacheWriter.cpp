/*
 * Builds Chromium disk-cache folders in memory as a map from relative file name to bytes, in two
 * layouts. For the blockfile layout, each entry's streams go through Blocks::store into
 * size-graded chains of block files; its record goes to data_1 and a rankings node to data_0, and
 * the record is patched with the node's address and then linked into a hash-table bucket chain
 * before the index is written. For the simple layout, one file per entry is written as header,
 * key, body, end record, stream 0 and end record, followed by the-real-index with its CRC and a
 * small stub index. Callers may then damage, load or write out the map.
 */
#include "chromium-cache-writer/ChromiumCacheWriter.h"

#include "formats/StoreFiles.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace chromium_cache_writer {

namespace {

// Little-endian: 0x11223344 becomes the bytes 44 33 22 11.
void Put32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void Put64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
// Overwrites bytes already present, so `at + 4` must not exceed the string's size.
void Set32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
void Set64(std::string& out, std::size_t at, std::uint64_t value) {
    Set32(out, at, static_cast<std::uint32_t>(value));
    Set32(out, at + 4, static_cast<std::uint32_t>(value >> 32));
}
// Length word, then the text, then NULs up to a multiple of four: "abcde" takes 4 + 5 + 3 = 12
// bytes.
void PutPickleString(std::string& out, const std::string& text) {
    Put32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
    out.append((4 - text.size() % 4) % 4, '\0');
}

// 32-bit FNV-1a, using the standard offset basis and prime.
std::uint32_t Fnv32(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : text)
        hash = (hash ^ c) * 16777619u;
    return hash;
}
std::uint64_t Fnv64(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ULL;
    return hash;
}

// Reflected CRC-32 with polynomial 0xEDB88320, as in zlib, processed one bit at a time.
std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

// ---- blockfile ----

constexpr std::uint32_t kIndexMagic = 0xC103CAC3;
constexpr std::uint32_t kBlockMagic = 0xC104CAC3;
constexpr std::size_t kIndexHeader = 368;
constexpr std::size_t kBlockHeader = 8192;
// After 80 bytes of header fields, the rest of the 8192-byte header is the allocation bitmap at
// one bit per block, so (8192 - 80) * 8 = 64896 blocks. That count also fits the 16-bit start
// field of an address.
constexpr std::size_t kMaxBlocks = (kBlockHeader - 80) * 8;
// An entry record takes at most four 256-byte blocks; after its 96 fixed bytes and the key's NUL,
// 1024 - 96 - 1 = 927 bytes remain for an inline key.
constexpr std::size_t kInlineKeyMax = 4 * 256 - 96 - 1;

class BlockFile {
public:
    BlockFile(std::uint32_t number, std::uint32_t type, std::uint32_t blockSize)
        : number_(number), type_(type), blockSize_(blockSize) {}

    // Whether `bytes` (1 to 4 blocks) still fit.
    bool fits(const std::string& bytes) const {
        // Blocks needed are rounded up and never fewer than one: 300 bytes at 256 per block need
        // 2, and 0 bytes need 1.
        return used_ + std::max<std::size_t>(1, (bytes.size() + blockSize_ - 1) / blockSize_) <=
               kMaxBlocks;
    }

    // Room for `bytes` (1 to 4 blocks); returns the address and where the bytes start.
    std::uint32_t allocate(const std::string& bytes, std::size_t* offset = nullptr) {
        const std::size_t blocks =
            std::max<std::size_t>(1, (bytes.size() + blockSize_ - 1) / blockSize_);
        // Five or more blocks cannot be expressed in the address's two-bit count field.
        if (blocks > 4 || used_ + blocks > kMaxBlocks)
            throw std::length_error("chromium cache writer: block file full or item too large");
        const std::size_t start = used_;
        used_ += blocks;
        data_.resize(used_ * blockSize_, '\0');
        // The blocks were zero-filled by the resize, so only the item's own bytes are overwritten
        // and the tail of the last block stays zero.
        data_.replace(start * blockSize_, bytes.size(), bytes);
        if (offset)
            *offset = start * blockSize_;
        // Bit 31 marks the address as initialised, then type, block count minus one, file number
        // and start block. For example, a one-block record at block 5 of data_1 (type 2) gives
        // 0xA0010005.
        return 0x80000000u | (type_ << 28) | static_cast<std::uint32_t>((blocks - 1) << 24) |
               (number_ << 16) | static_cast<std::uint32_t>(start);
    }
    std::string& data() { return data_; }

    std::string file(std::uint32_t version) const {
        // The file is sized for the used blocks rounded up to a multiple of 1024, with at least
        // 1024: 1500 used blocks give a capacity of 2048.
        const std::size_t capacity = std::max<std::size_t>(1024, (used_ + 1023) / 1024 * 1024);
        std::string out;
        Put32(out, kBlockMagic);
        Put32(out, version >= 0x30000 ? 0x30000 : 0x20000);
        Put32(out, number_ | (next_ << 16)); // this_file, next_file
        Put32(out, blockSize_);
        Put32(out, static_cast<std::uint32_t>(used_));
        Put32(out, static_cast<std::uint32_t>(capacity));
        out.resize(80, '\0'); // empty[4], hints[4], updating, user[5]: left 0
        // 64896 / 32 = 2028 words of 4 bytes fill bytes 80 to 8192, so the data starts right at
        // kBlockHeader.
        std::vector<std::uint32_t> map(kMaxBlocks / 32, 0);
        for (std::size_t block = 0; block < used_; ++block)
            map[block / 32] |= 1u << (block % 32);
        for (std::uint32_t word : map)
            Put32(out, word);
        out += data_;
        out.resize(kBlockHeader + capacity * blockSize_, '\0');
        return out;
    }

    std::uint32_t number() const { return number_; }
    void setNext(std::uint32_t next) { next_ = next; }

private:
    // next_ stays 0 until the chain opens a following file.
    std::uint32_t number_, type_, blockSize_;
    std::uint32_t next_ = 0;
    std::size_t used_ = 0;
    std::string data_;
};

// The block files of one block size: data_0 to data_3 first, then, as each fills, a further
// file (data_4, data_5, ...) that the full one names as its next, as the browser grows them.
class BlockChain {
public:
    // nextNumber is shared by all four chains of one Blocks, so the files added when a chain fills
    // get distinct numbers (data_4, data_5, ...) whichever chain grows.
    BlockChain(std::uint32_t number, std::uint32_t type, std::uint32_t blockSize,
               std::uint32_t* nextNumber)
        : type_(type), blockSize_(blockSize), nextNumber_(nextNumber) {
        files_.emplace_back(number, type, blockSize);
    }

    std::uint32_t allocate(const std::string& bytes, std::size_t* offset = nullptr) {
        // Only the newest file is tried; a full file stays full even if a later item would have
        // fitted it.
        if (!files_.back().fits(bytes)) {
            const std::uint32_t number = (*nextNumber_)++;
            files_.back().setNext(number);
            files_.emplace_back(number, type_, blockSize_);
        }
        return files_.back().allocate(bytes, offset);
    }

    // The bytes of the file an address of this chain lies in.
    std::string& dataOf(std::uint32_t address) {
        // The file number sits in bits 16–23 of the address. The returned reference lives inside
        // files_ and is invalidated if this chain later allocates a new file.
        const std::uint32_t number = (address >> 16) & 0xFF;
        for (BlockFile& file : files_) {
            if (file.number() == number)
                return file.data();
        }
        throw std::logic_error("chromium cache writer: no such block file");
    }

    void addTo(Files& files, std::uint32_t version) const {
        for (const BlockFile& file : files_)
            files["data_" + std::to_string(file.number())] = file.file(version);
    }

private:
    std::uint32_t type_, blockSize_;
    std::uint32_t* nextNumber_;
    std::vector<BlockFile> files_;
};

struct Blocks {
    std::uint32_t nextNumber = 4;
    // The first argument is the file number, the second the address type and the third the block
    // size. nextNumber starts at 4 because data_0 to data_3 are taken.
    BlockChain rankings{0, 1, 36, &nextNumber};
    BlockChain small{1, 2, 256, &nextNumber};
    BlockChain medium{2, 3, 1024, &nextNumber};
    BlockChain large{3, 4, 4096, &nextNumber};
    Files externals;
    std::uint32_t lastExternal = 0;

    // A stream's address: block files by size, an f_ file over 16 KiB; 0 for an empty one.
    std::uint32_t store(const std::string& bytes) {
        if (bytes.empty())
            return 0;
        if (bytes.size() <= 1024)
            return small.allocate(bytes);
        if (bytes.size() <= 4096)
            return medium.allocate(bytes);
        if (bytes.size() <= 16384)
            return large.allocate(bytes);
        char name[16];
        // External files are numbered from 1, such as f_000001, and their address is 0x80000000
        // with the number in the low bits (type 0).
        std::snprintf(name, sizeof name, "f_%06x", ++lastExternal);
        externals[name] = bytes;
        return 0x80000000u | lastExternal;
    }
};

} // namespace

// Lines are split at LF, a trailing CR is dropped and empty lines are skipped, so "HTTP/1.1 200
// OK\r\nA: b\r\n\r\n" becomes "HTTP/1.1 200 OK\0A: b\0\0".
std::string StoredResponse(const Entry& entry) {
    if (entry.head.empty())
        return {};
    std::string block;
    std::size_t start = 0;
    while (start < entry.head.size()) {
        std::size_t end = entry.head.find('\n', start);
        if (end == std::string::npos)
            end = entry.head.size();
        std::string line = entry.head.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            block += line + '\0';
        start = end + 1;
    }
    block += '\0';
    std::string payload;
    Put32(payload, 3); // version 3, no optional fields
    Put64(payload, static_cast<std::uint64_t>(entry.created));
    Put64(payload, static_cast<std::uint64_t>(entry.created));
    PutPickleString(payload, block);
    PutPickleString(payload, "");
    Put32(payload, 443);
    std::string out;
    // The 4-byte payload size comes before the payload, as a pickle header.
    Put32(out, static_cast<std::uint32_t>(payload.size()));
    return out + payload;
}

Files WriteBlockfile(const std::vector<Entry>& entries, const BlockfileOptions& options) {
    Blocks blocks;
    struct Placed {
        std::uint32_t address;
        std::size_t offset; // of the record in data_1's blocks
        std::uint32_t bucket;
    };
    std::vector<Placed> placed;
    // The mask assumes a power-of-two table length: with 0x10000 it is 0xFFFF, so hash 0x12345678
    // lands in bucket 0x5678.
    const std::uint32_t mask = options.tableLength - 1;

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const std::string head = StoredResponse(entry);
        std::uint32_t headAddress = blocks.store(head);
        std::uint32_t bodyAddress = blocks.store(entry.body);
        std::uint32_t longKey = 0;
        std::string record(96, '\0');
        // A long key goes out of line with its NUL through store(), like a stream, and the record
        // then holds only the 96 fixed bytes.
        if (entry.key.size() > kInlineKeyMax) {
            longKey = blocks.store(entry.key + '\0');
        } else {
            record += entry.key;
            record += '\0';
        }
        const std::uint32_t hash = entry.hash.value_or(Fnv32(entry.key));
        Set32(record, 0, hash);
        Set32(record, 12, static_cast<std::uint32_t>(entry.useCount));
        Set64(record, 24, static_cast<std::uint64_t>(entry.created));
        std::int32_t keyLength = static_cast<std::int32_t>(entry.key.size());
        // Only the header's length field is changed; the stored key keeps its true size.
        if (options.lyingKeyEntry == i)
            keyLength = options.keyLengthLie;
        Set32(record, 32, static_cast<std::uint32_t>(keyLength));
        Set32(record, 36, longKey);
        Set32(record, 40, static_cast<std::uint32_t>(head.size()));
        Set32(record, 44, static_cast<std::uint32_t>(entry.body.size()));
        Set32(record, 56, headAddress);
        Set32(record, 60, bodyAddress);
        std::size_t offset = 0;
        // The record must be allocated before the rankings node, because the node holds the
        // record's address and the record is then patched at byte 8 with the node's address.
        const std::uint32_t address = blocks.small.allocate(record, &offset);

        std::string node;
        Put64(node, static_cast<std::uint64_t>(entry.lastUsed));
        Put64(node, static_cast<std::uint64_t>(entry.lastUsed));
        // The two time fields are followed by five words: next, prev, the record's address and two
        // zeros, which fill a 36-byte rankings block.
        Put32(node, 0); // next, prev: the LRU list is not kept
        Put32(node, 0);
        Put32(node, address);
        Put32(node, 0);
        Put32(node, 0);
        Set32(blocks.small.dataOf(address), offset + 8, blocks.rankings.allocate(node));
        // The offset is kept so the record's next field (byte 4) can be set once the following
        // entry of its bucket is known.
        placed.push_back({address, offset, hash & mask});
    }

    // The table and the chains, in entry order within a bucket.
    std::vector<std::uint32_t> table(options.tableLength, 0);
    // last holds, for each bucket, the index in placed of its most recent entry; SIZE_MAX means
    // the bucket is still empty.
    std::vector<std::size_t> last(options.tableLength, SIZE_MAX);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const auto bucket = placed[i].bucket;
        if (last[bucket] == SIZE_MAX)
            table[bucket] = placed[i].address;
        else
            Set32(blocks.small.dataOf(placed[last[bucket]].address),
                  placed[last[bucket]].offset + 4, placed[i].address);
        last[bucket] = i;
    }
    // Each chain's last record is pointed back at its first, so a one-entry chain points to
    // itself.
    if (options.loopChains) {
        for (std::uint32_t bucket = 0; bucket < options.tableLength; ++bucket) {
            if (last[bucket] != SIZE_MAX)
                Set32(blocks.small.dataOf(placed[last[bucket]].address),
                      placed[last[bucket]].offset + 4, table[bucket]);
        }
    }

    std::string index;
    Put32(index, kIndexMagic);
    Put32(index, options.version);
    // After magic and version come the entry count, a zero, the number of the last f_ file, 1, a
    // zero and the table length. Byte 40 later receives the first entry's creation time, and the
    // rest of the 368 bytes stays zero.
    Put32(index, static_cast<std::uint32_t>(entries.size()));
    Put32(index, 0);
    Put32(index, blocks.lastExternal);
    Put32(index, 1);
    Put32(index, 0);
    Put32(index, options.tableLength);
    index.resize(kIndexHeader, '\0');
    if (!entries.empty())
        Set64(index, 40, static_cast<std::uint64_t>(entries.front().created));
    for (std::uint32_t address : table)
        Put32(index, address);

    // The map starts from the f_ files, which are moved out; blocks is not used for external files
    // after this.
    Files files = std::move(blocks.externals);
    files["index"] = std::move(index);
    blocks.rankings.addTo(files, options.version);
    blocks.small.addTo(files, options.version);
    blocks.medium.addTo(files, options.version);
    blocks.large.addTo(files, options.version);
    return files;
}

// ---- simple cache ----

namespace {

constexpr std::uint64_t kInitialMagic = 0xfcfb6d1ba7725c30ULL;
constexpr std::uint64_t kFinalMagic = 0xf4fa6f45970d41d8ULL;
constexpr std::uint64_t kIndexMagicSimple = 0x656e74657220796fULL;

// Magic, flags, CRC and size make 20 bytes, and a zero word brings it to 24 for that layout.
void PutEndRecord(std::string& out, std::uint32_t flags, std::uint32_t crc, std::size_t size,
                  std::uint32_t recordBytes) {
    Put64(out, kFinalMagic);
    Put32(out, flags);
    Put32(out, crc);
    Put32(out, static_cast<std::uint32_t>(size));
    if (recordBytes == 24)
        Put32(out, 0);
}

} // namespace

std::string SimpleFileName(const std::string& key) {
    char name[24];
    // 16 hex digits, "_0" and the NUL use 19 of the 24 bytes.
    std::snprintf(name, sizeof name, "%016llx_0", static_cast<unsigned long long>(Fnv64(key)));
    return name;
}

Files WriteSimple(const std::vector<Entry>& entries, const SimpleOptions& options) {
    Files files;
    std::string records;
    std::uint64_t indexed = 0, cacheSize = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        std::string file;
        Put64(file, kInitialMagic);
        // The header is magic, the value 5, key length and the key's 32-bit FNV-1a, plus a zero
        // word in the 24-byte layout, for 20 or 24 bytes.
        Put32(file, 5);
        Put32(file, options.lyingKeyEntry == i ? options.keyLengthLie
                                               : static_cast<std::uint32_t>(entry.key.size()));
        Put32(file, Fnv32(entry.key));
        if (options.recordBytes == 24)
            Put32(file, 0);
        file += entry.key;
        file += entry.body;
        // The body is written before stream 0, and each end record covers only the stream just
        // before it. The 32 key bytes are not part of the head's CRC or size.
        PutEndRecord(file, 1, Crc32(entry.body), entry.body.size(), options.recordBytes);
        const std::string head = StoredResponse(entry);
        file += head;
        std::uint32_t flags = 1;
        if (options.keySha256) {
            file.append(32, '\0');
            flags |= 2;
        }
        PutEndRecord(file, flags, Crc32(head), head.size(), options.recordBytes);

        const std::string name = SimpleFileName(entry.key);
        // cacheSize counts every file written, including those left out of the index.
        cacheSize += file.size();
        if (std::find(options.notIndexed.begin(), options.notIndexed.end(), i) ==
            options.notIndexed.end()) {
            Put64(records, Fnv64(entry.key));
            Put64(records, static_cast<std::uint64_t>(entry.lastUsed));
            // From version 8 the size is rounded up to a multiple of 256: 1000 bytes give (1255 /
            // 256) << 8 = 1024.
            Put64(records,
                  options.indexVersion >= 8 ? (file.size() + 255) / 256 << 8 : file.size());
            ++indexed;
        }
        files[name] = std::move(file);
    }
    // These records name files that do not exist and carry zero time and size.
    for (std::uint64_t hash : options.indexOnly) {
        Put64(records, hash);
        Put64(records, 0);
        Put64(records, 0);
        ++indexed;
    }

    std::string payload;
    Put64(payload, kIndexMagicSimple);
    Put32(payload, options.indexVersion);
    Put64(payload, indexed);
    Put64(payload, cacheSize);
    if (options.indexVersion >= 7)
        Put32(payload, 0); // written at shutdown
    payload += records;
    // The trailing time is that of the last entry, or 0 when there are none.
    Put64(payload, entries.empty() ? 0 : static_cast<std::uint64_t>(entries.back().lastUsed));
    std::string index;
    // The payload is prefixed by its size and its CRC-32, which covers the payload alone.
    Put32(index, static_cast<std::uint32_t>(payload.size()));
    Put32(index, Crc32(payload));
    files["index-dir/the-real-index"] = index + payload;

    std::string stub;
    Put64(stub, kInitialMagic);
    Put32(stub, options.indexVersion);
    Put64(stub, 0);
    files["index"] = stub;
    return files;
}

// A missing file, or one already no longer than `size`, is left as it is.
void CutFile(Files& files, const std::string& name, std::size_t size) {
    auto found = files.find(name);
    if (found != files.end() && found->second.size() > size)
        found->second.resize(size);
}

void AddTo(const Files& files, formats::MemoryStoreFiles& store) {
    for (const auto& [name, bytes] : files)
        store.add(name, bytes);
}

// Files are written in name order, and the first failure stops the loop; files already written
// stay on disk.
bool WriteToFolder(const Files& files, const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& [name, bytes] : files) {
        const auto path = folder / name;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error)
            return false;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A single check after the write catches failure to open as well as a failed write, since
        // both leave the stream bad.
        if (!out)
            return false;
    }
    return true;
}

} // namespace chromium_cache_writer
