#pragma once
// WebCache databases of a few megabytes built to cost far more than their size, made with our
// ESE writer and then pages rewritten by hand where the writer would write a sound file:
// - LongValueKeys: a long-value tree whose leaves hold thousands of entries each, every one with
//   an 8 KiB key (all of them the page's shared common key and the same few bytes);
// - SharedTree: thousands of Container_N tables whose catalog rows all name one data tree;
// - ExpandingRows: leaves whose thousands of entries are all one record, its response headers a
//   value that expands thousands of times when decompressed.
// Each is shown whole in the profile folders of the tools and the window, as a WebCacheV01.dat.

#include "ese-writer/EseWriter.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zz_crafted {

namespace w = ese_writer;

constexpr std::uint32_t kPageSize = 32768;
constexpr std::uint32_t kLargeHeader = 80;
constexpr std::uint32_t kLeafFlag = 0x2;
constexpr const char* kIeFolder =
    "C:\\Users\\al\\AppData\\Local\\Microsoft\\Windows\\INetCache\\IE\\";

inline std::uint16_t Get16(const std::string& bytes, std::uint64_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                      static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

inline void Put16(std::string& bytes, std::uint64_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<char>(value & 0xFF);
    bytes.at(at + 1) = static_cast<char>(value >> 8);
}

inline std::uint64_t PageStart(std::uint32_t page) {
    return w::PageOffset(page, kPageSize);
}

inline bool IsLeaf(const std::string& bytes, std::uint32_t page) {
    return (static_cast<unsigned char>(bytes.at(PageStart(page) + 36)) & kLeafFlag) != 0;
}

// The stored value of tag `index` of a page (of 32 KiB pages: 15-bit sizes and offsets).
inline std::string TagValue(const std::string& bytes, std::uint32_t page, std::uint16_t index) {
    const std::uint64_t tag = PageStart(page) + kPageSize - 4 * (std::uint64_t{index} + 1);
    const std::uint16_t size = Get16(bytes, tag) & 0x7FFF;
    const std::uint16_t offset = Get16(bytes, tag + 2) & 0x7FFF;
    return bytes.substr(PageStart(page) + kLargeHeader + offset, size);
}

// Rewrites a leaf page to hold `commonKey` in tag 0 and `count` entries that are all `entry`:
// many tags, one stored value. The page header (its tree, its flags) stays.
inline void RepeatEntry(std::string& bytes, std::uint32_t page, const std::string& commonKey,
                        const std::string& entry, std::size_t count) {
    const std::uint64_t start = PageStart(page);
    if (kLargeHeader + commonKey.size() + entry.size() + 4 * (count + 1) > kPageSize)
        throw std::invalid_argument("too many entries for one page");
    std::string body(kPageSize - kLargeHeader, '\0');
    body.replace(0, commonKey.size(), commonKey);
    body.replace(commonKey.size(), entry.size(), entry);
    bytes.replace(start + kLargeHeader, body.size(), body);
    Put16(bytes, start + 34, static_cast<std::uint16_t>(count + 1));
    auto tag = [&](std::size_t index, std::size_t size, std::size_t offset) {
        const std::uint64_t at = start + kPageSize - 4 * (index + 1);
        Put16(bytes, at, static_cast<std::uint16_t>(size));
        Put16(bytes, at + 2, static_cast<std::uint16_t>(offset));
    };
    tag(0, commonKey.size(), 0);
    for (std::size_t i = 1; i <= count; ++i)
        tag(i, entry.size(), commonKey.size());
}

inline w::Row EntryRow(std::int64_t id, const std::string& url) {
    w::Row row;
    row["EntryId"] = w::Int64(id);
    row["UrlHash"] = w::Int64(id);
    row["SecureDirectory"] = w::UInt32(0);
    row["Type"] = w::UInt32(0x00000001);
    row["Url"] = w::Utf16z(url);
    row["Filename"] = w::Utf16z("page[1].htm");
    return row;
}

inline w::Table ContentContainers(std::int64_t count) {
    w::Table containers = w::WebCacheContainersTable();
    for (std::int64_t id = 1; id <= count; ++id)
        containers.rows.push_back(w::WebCacheContainerRow(id, "Content", kIeFolder, "ABCDEFGH"));
    return containers;
}

inline w::Options LargePages() {
    w::Options options;
    options.pageSize = kPageSize;
    return options;
}

inline std::string LongValueKeys() {
    w::Table content = w::WebCacheContainerTable(1);
    for (std::int64_t id = 1; id <= 96; ++id) {
        w::Row row = EntryRow(id, "http://lv.example/" + std::to_string(id));
        row["ResponseHeaders"] =
            w::Bytes(std::string(30000, static_cast<char>('a' + id % 26))).longValue();
        content.rows.push_back(row);
    }
    w::Database db = w::Build({ContentContainers(1), content}, LargePages());
    const std::string key(8000, 'k');
    // The common key's size with the tag's "shares the common key" flag, a 4-byte local key, and
    // a long value's header: reference count 1, 16 bytes.
    std::string entry;
    entry += std::string("\x40\x9f", 2); // 8000 | 0x8000
    entry += std::string("\x04\x00", 2);
    entry += std::string("\x00\x00\x00\x01", 4);
    entry += std::string("\x01\x00\x00\x00\x10\x00\x00\x00", 8);
    const std::size_t count = (kPageSize - kLargeHeader - key.size() - entry.size()) / 4 - 1;
    for (const std::uint32_t page : db.tables.at(1).longValues.value().pages) {
        if (IsLeaf(db.bytes, page))
            RepeatEntry(db.bytes, page, key, entry, count);
    }
    return db.bytes;
}

inline std::string SharedTree(int tables = 4096) {
    std::vector<w::Table> all{ContentContainers(tables)};
    w::Table first = w::WebCacheContainerTable(1);
    for (std::int64_t id = 1; id <= 1000; ++id)
        first.rows.push_back(
            EntryRow(id, "http://shared.example/" + std::to_string(id) + std::string(400, 'p')));
    all.push_back(first);
    for (int id = 2; id <= tables; ++id) {
        w::Table table = w::WebCacheContainerTable(id);
        table.dataTreeOf = first.name;
        all.push_back(std::move(table));
    }
    return w::Build(all, LargePages()).bytes;
}

inline std::string ExpandingRows() {
    w::Table content = w::WebCacheContainerTable(1);
    for (std::int64_t id = 1; id <= 40; ++id) {
        w::Row row = EntryRow(id, "http://big.example/" + std::to_string(id));
        row["ResponseHeaders"] =
            w::Bytes(std::string(65535, 'x')).compressed(w::Compression::Xpress);
        content.rows.push_back(row);
    }
    w::Options options = LargePages();
    options.maxEntriesPerPage = 2; // a leaf per two rows: each becomes a page of copies of one
    w::Database db = w::Build({ContentContainers(1), content}, options);
    for (const std::uint32_t page : db.tables.at(1).data.pages) {
        if (!IsLeaf(db.bytes, page))
            continue;
        const std::string commonKey = TagValue(db.bytes, page, 0);
        const std::string record = TagValue(db.bytes, page, 1);
        const std::size_t count =
            (kPageSize - kLargeHeader - commonKey.size() - record.size()) / 4 - 1;
        RepeatEntry(db.bytes, page, commonKey, record, count);
    }
    return db.bytes;
}

} // namespace zz_crafted
