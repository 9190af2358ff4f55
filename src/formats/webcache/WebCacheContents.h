#pragma once
// The WebCache database of Windows 8, 8.1, 10 and 11 (WebCacheV01.dat, early previews
// WebCacheV24.dat) read into containers of entries: one per row of the Containers table, by
// ContainerId, every partition included (main "M", low-integrity "L", app containers), then one
// cookie container per CookieEntryEx_N table, by N. Within a container, entries come in the order
// of the rows of its table. Plain reading of the database: which cache prefix a container
// answers, and where its files lie on this host, is the URL cache layer's business.
//
// A Container_N row becomes an entry as an index.dat URL record does:
//
// | column                | type         | goes to (`INTERNET_CACHE_ENTRY_INFOA`)            |
// |-----------------------|--------------|---------------------------------------------------|
// | Url                   | large text   | `lpszSourceUrlName`                               |
// | Directory (container) | large text   | `lpszLocalFileName`: Directory, re-based onto the |
// | SecureDirectories     | large text   | profile (PathMapper's RebaseOnProfile), then the  |
// | SecureDirectory (row) | uint32       | SecureDirectory-th 8-character name and '\' (an   |
// | Filename              | large text   | index past the list: Directory alone), then       |
// |                       |              | Filename; none without a Filename                 |
// | Type                  | uint32       | `CacheEntryType`                                  |
// | AccessCount           | uint32       | `dwHitRate`                                       |
// | SyncCount             | uint32       | `dwUseCount`                                      |
// | FileSize              | int64        | `dwSizeLow`, `dwSizeHigh`                         |
// | ModifiedTime          | FILETIME     | `LastModifiedTime`                                |
// | ExpiryTime            | FILETIME     | `ExpireTime`                                      |
// | AccessedTime          | FILETIME     | `LastAccessTime`                                  |
// | SyncTime              | FILETIME     | `LastSyncTime`                                    |
// | ResponseHeaders       | large binary | `lpHeaderInfo`, `dwHeaderInfoSize` (as stored)    |
// | FileExtension         | large text   | `lpszFileExtension`                               |
// | ExemptionDelta        | uint32       | `dwExemptDelta`                                   |
//
// Texts stored as UTF-16 are handed out in the ANSI code page (Utf16ToAnsi: a character the code
// page lacks becomes "?"); 8-bit texts as they are.
//
// The cookies of a CookieEntryEx_N table become one entry per (domain, path), in the order of
// their first row, as the old store kept one file per domain and path:
//
// | column        | goes to                                                              |
// |---------------|----------------------------------------------------------------------|
// | RDomain, Path | URL `Cookie:<user>@<domain><path>`, the domain's labels put back in   |
// |               | order (com.github -> github.com); <user> as the database's history    |
// |               | entries name the user, else the user folder of its Directory columns  |
// | LastModified  | `LastModifiedTime`, `LastAccessTime`: the latest of the group         |
// | Expires       | `ExpireTime`: the latest of the group                                 |
// | Name, Value   | `dwSizeLow`: their bytes summed over the group; `dwHitRate`: cookies  |
// |               | in the group                                                         |
//
// Such a cookie has no file. Its `lpszLocalFileName` is its URL: the Cookies tab shows the part
// after the last ':' ("john@github.com/"), which names domain and path, and the text is no
// Windows path (it starts with "Cookie:"), so the path mapper maps it to nothing and opening it
// or its file menu does nothing. Type: COOKIE_CACHE_ENTRY.
//
// A database is read whole once per process and kept while its file stays the same (device,
// inode, size, modification time), so every search after the first costs a stat. Read ahead
// (ReadWebCacheContentsAhead), its containers are listed at once and their rows read on a thread
// of their own: WebCacheEntryWalk hands out each container's entries as they come. A dirty
// database (copied from a running system) is read as it is; what could not be read is skipped
// and counted. The entries and texts kept from one database stay within four times its file
// and 16 MiB: rows past that (values that expand when decompressed, long values many rows share,
// rows of a few bytes each) are left out and counted with the rows that could not be read.

#include "formats/ese/EseDatabase.h"
#include "platform/ReadOnlyFile.h"
#include "platform/WinTypes.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace formats::webcache {

using platform::FileBytes;

// A text of an entry, held in its container's WebCacheTexts or, where the file stores it as it is
// handed out (binary values, 8-bit texts stored whole in their row), in the database's bytes;
// absent when `data` is null.
struct WebCacheText {
    const char* data = nullptr;
    std::uint32_t size = 0;

    bool present() const { return data != nullptr; }
};

// One row's entry: its texts and the numbers of INTERNET_CACHE_ENTRY_INFOA.
struct WebCacheEntry {
    WebCacheText url;
    WebCacheText fileName; // cookies: the URL (see above)
    WebCacheText headerInfo;
    WebCacheText extension;
    std::uint32_t secureDirectory = 0xFFFFFFFF;
    std::uint32_t entryType = 0;
    std::uint32_t useCount = 0;
    std::uint32_t hitRate = 0;
    std::uint32_t exemptDelta = 0;
    std::uint64_t size = 0;
    win::FILETIME lastModified;
    win::FILETIME expireTime;
    win::FILETIME lastAccess;
    win::FILETIME lastSync;
};

// The entries of a container, in chunks that stay where they are: a database holds them by the
// hundred thousand, and one growing array would copy all of them each time it grows. Chunks
// double in size (most containers hold a few entries) up to one large page each.
class WebCacheEntries {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const WebCacheEntry& operator[](std::size_t at) const {
        const auto [chunk, offset] = place(at);
        return std::launder(reinterpret_cast<const WebCacheEntry*>(chunks_[chunk].data()))[offset];
    }
    WebCacheEntry& operator[](std::size_t at) {
        const auto [chunk, offset] = place(at);
        return std::launder(
            reinterpret_cast<WebCacheEntry*>(chunks_[chunk].writableData()))[offset];
    }
    WebCacheEntry& emplace_back();
    // From now on, every full-sized chunk is announced to the thread's PagesAhead when it is
    // made (platform/FaultInAhead.h): for a reading thread that has one, which ends before the
    // entries are freed.
    void faultInAhead() { faultInAhead_ = true; }

    // The chunks, for a reader on another thread that is handed their starts (see RowsArriving):
    // a chunk stays where it is, though the list of them may move as it grows.
    std::size_t chunkCount() const { return chunks_.size(); }
    const WebCacheEntry* chunkStart(std::size_t chunk) const {
        return std::launder(reinterpret_cast<const WebCacheEntry*>(chunks_[chunk].data()));
    }
    // Which chunk holds entry `at`, and where in it: chunk i < kGrowingChunks holds
    // kFirstChunk << i entries, every later one kChunk.
    static std::pair<std::size_t, std::size_t> place(std::size_t at) {
        constexpr std::size_t inGrowing = kChunk - kFirstChunk;
        if (at < inGrowing) {
            const std::size_t chunk = std::bit_width(at / kFirstChunk + 1) - 1;
            return {chunk, at - kFirstChunk * ((std::size_t{1} << chunk) - 1)};
        }
        at -= inGrowing;
        return {kGrowingChunks + at / kChunk, at % kChunk};
    }

private:
    static constexpr std::size_t kLargePage = std::size_t{2} << 20;
    static constexpr std::size_t kFirstChunk = 16; // entries
    static constexpr std::size_t kChunk = std::bit_floor(kLargePage / sizeof(WebCacheEntry));
    static constexpr std::size_t kGrowingChunks = std::countr_zero(kChunk / kFirstChunk);
    static_assert(kChunk > kFirstChunk);

    void addChunk();

    std::vector<FileBytes> chunks_;
    std::size_t size_ = 0;
    bool faultInAhead_ = false;
};

// The texts of a container's entries, in large blocks that stay where they are, so that an
// entry's texts can point into them.
class WebCacheTexts {
public:
    // Room for `size` bytes in one piece; keep() then makes a text of what was written there.
    char* room(std::size_t size);
    // The first `used` bytes of the last room() (at most its size) as a text.
    WebCacheText keep(std::size_t used);
    // A text of these bytes (at most 4 GiB - 1 of them).
    WebCacheText add(std::string_view bytes);
    // As WebCacheEntries::faultInAhead, for every full-sized block.
    void faultInAhead() { faultInAhead_ = true; }

private:
    static constexpr std::size_t kFirstBlock = std::size_t{1} << 10;
    static constexpr std::size_t kBlock = std::size_t{2} << 20; // one large page
    std::vector<FileBytes> blocks_;
    char* next_ = nullptr; // where the next text goes, in the last block
    std::size_t left_ = 0; // bytes of the last block from next_ on
    std::size_t roomSize_ = 0;
    std::size_t kept_ = 0; // bytes of every text so far
    bool faultInAhead_ = false;
    FileBytes spare_; // the next block, made ahead of need (see faultInAhead)
};

struct WebCacheContainer {
    std::string table; // Container_N or CookieEntryEx_N: names the container inside the file
    std::string name;  // the Containers row's Name ("Cookies" for a cookie table)
    std::string partition;
    std::string directory; // as the database names it, without a trailing '\'; may be empty
    std::vector<std::string> secureDirectories;
    bool filesOfTheirOwn = true; // false: cookies held in the database
    WebCacheEntries entries;
    WebCacheTexts texts; // what the entries' texts point into

    static std::optional<std::string_view> text(const WebCacheText& text) {
        if (!text.present())
            return std::nullopt;
        return std::string_view(text.data, text.size);
    }
};

class RowsArriving;

// What one read of a database file found.
struct WebCacheContents {
    WebCacheContents();
    ~WebCacheContents(); // stops the reading of rows still under way
    WebCacheContents(const WebCacheContents&) = delete;
    WebCacheContents& operator=(const WebCacheContents&) = delete;

    bool opened = false;
    std::string error; // why it could not be opened
    std::uint32_t state = 0;
    bool dirty = false;
    ese::Skipped skipped;
    std::vector<WebCacheContainer> containers;                     // in the order above
    std::unordered_map<std::string, std::size_t> containerByTable; // table name -> index above
    std::size_t containersLeftOut = 0;                             // past kMaxWebCacheContainers
    // What the texts that are no copies point into: its bytes stay mapped and shared with the
    // file service, so holding them costs no memory of our own.
    std::shared_ptr<const ese::Database> database;
    // Rows still read on a thread of their own; null once contents were read whole.
    std::unique_ptr<RowsArriving> arriving;

    // Waits until every row is read (at once when they were read whole). Until then `error`,
    // `skipped` and the containers' entries may still change: read the entries through a
    // WebCacheEntryWalk, the rest after this.
    void waitUntilRead() const;
};

// The entries of one container of `contents` in order, each as soon as it is read. Valid while
// `contents` is; one walk per thread.
class WebCacheEntryWalk {
public:
    WebCacheEntryWalk(const WebCacheContents& contents, std::size_t container);
    // The next entry, valid as long as the contents are; null after the last.
    const WebCacheEntry* next();

private:
    // Waits for more entries or the end of the container, and takes what there is.
    void takeMore();

    const WebCacheContents& contents_;
    std::size_t container_;
    std::vector<const WebCacheEntry*> chunks_; // starts of the chunks handed over so far
    std::size_t ready_ = 0;                    // entries that may be read
    std::size_t next_ = 0;
    bool complete_ = false;
};

// A real database has a few dozen containers. A hostile one may list far more; past this many
// the rest are left out (and noted), so that no search walks an unbounded list.
constexpr std::size_t kMaxWebCacheContainers = 4096;

// The containers of a database; `error` says why it could not be read when `database` is null.
// Never throws: a database too big to hold in memory gives no containers and says so.
std::shared_ptr<const WebCacheContents>
ReadWebCacheContents(std::unique_ptr<ese::Database> database, const std::string& error);

// The same, with the containers listed at once and their rows read on a thread of their own,
// beside the walks that take them. What a walk of the whole then costs is the larger of reading
// and taking, not their sum.
std::shared_ptr<const WebCacheContents>
ReadWebCacheContentsAhead(std::unique_ptr<ese::Database> database, const std::string& error);

// The same over bytes in memory (tests, fuzzing).
std::shared_ptr<const WebCacheContents> ReadWebCacheBytes(std::string bytes);

} // namespace formats::webcache
