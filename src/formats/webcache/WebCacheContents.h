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
// inode, size, modification time), so every search after the first costs a stat. Or it is only
// listed (ListWebCacheContents): its containers and its cookies read at once, the rows of its
// other containers read from the file by each walk of one (WebCacheRowCursor), in the same order
// and to the same entries (within the budget below, which a whole read and walks spend in
// another order), straight to whoever takes them and never kept. A dirty
// database (copied from a running system) is read as it is; what could not be read is skipped
// and counted. The entries and texts kept from one database, and those its walks hand out, stay
// within four times its file and 16 MiB in all: rows past that (values that expand when
// decompressed, long values many rows share, rows of a few bytes each) are left out and counted
// with the rows that could not be read. So does what its cursors read, within the database's own
// budget (ese::Budget): contents walked more than a few times in one process may come up short
// the next time, and say so; the window walks them once.

#include "formats/ese/EseDatabase.h"
#include "platform/ReadOnlyFile.h"
#include "platform/WinTypes.h"

#include <atomic>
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

private:
    static constexpr std::size_t kLargePage = std::size_t{2} << 20;
    static constexpr std::size_t kFirstChunk = 16; // entries
    static constexpr std::size_t kChunk = std::bit_floor(kLargePage / sizeof(WebCacheEntry));
    static constexpr std::size_t kGrowingChunks = std::countr_zero(kChunk / kFirstChunk);
    static_assert(kChunk > kFirstChunk);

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

    std::vector<FileBytes> chunks_;
    std::size_t size_ = 0;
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
    // Lets go of every text, keeping the room for the next ones.
    void clear();
    // The bytes of room held, used or not.
    std::size_t roomHeld() const;

private:
    static constexpr std::size_t kFirstBlock = std::size_t{1} << 10;
    static constexpr std::size_t kBlock = std::size_t{2} << 20; // one large page
    std::vector<FileBytes> blocks_;
    std::size_t current_ = 0; // the block texts now go into
    char* next_ = nullptr;    // where the next text goes, in the current block
    std::size_t left_ = 0;    // bytes of the current block from next_ on
    std::size_t roomSize_ = 0;
    std::size_t kept_ = 0; // bytes of every text since the start or the last clear()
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
    // Listed only: the table whose rows a WebCacheRowCursor reads (its entries are not in
    // `entries`); null when there are none to read (no such table, one read for another
    // container, or the entries are in `entries`).
    const ese::Table* rowsInFile = nullptr;

    static std::optional<std::string_view> text(const WebCacheText& text) {
        if (!text.present())
            return std::nullopt;
        return std::string_view(text.data, text.size);
    }
};

// What one read of a database file found.
struct WebCacheContents {
    bool opened = false;
    std::string error; // why it could not be opened
    std::uint32_t state = 0;
    bool dirty = false;
    ese::Skipped skipped;            // while the contents were read or listed
    std::uint64_t rowsLeftOut = 0;   // of those, rows over the budget of what is kept
    std::uint64_t treesMetAgain = 0; // of those, tables left out as their tree was read before
    ese::Skipped skippedAgain;       // of those, skipped by a look that a walk repeats
    // Listed contents: what their walks may still hand out, from the same budget as what is
    // kept (see above), and the rows left out for it.
    mutable std::atomic<std::uint64_t> walkBudget{0};
    mutable std::atomic<std::uint64_t> walkRowsLeftOut{0};
    std::vector<WebCacheContainer> containers;                     // in the order above
    std::unordered_map<std::string, std::size_t> containerByTable; // table name -> index above
    std::size_t containersLeftOut = 0;                             // past kMaxWebCacheContainers
    // What the texts that are no copies point into: its bytes stay mapped and shared with the
    // file service, so holding them costs no memory of our own.
    std::shared_ptr<const ese::Database> database;

    // `skipped` and what the walks of listed contents' rows skipped since.
    ese::Skipped skippedSoFar() const;
};

// The entries of one container of listed contents, read from its table a row at a time, in the
// order and with the values ReadWebCacheContents gives them. Walks of several containers may run
// at once, each on one thread.
class WebCacheRowCursor {
public:
    // Contents must outlive the cursor; `container` one whose rowsInFile is set.
    WebCacheRowCursor(const WebCacheContents& contents, const WebCacheContainer& container);
    ~WebCacheRowCursor();
    WebCacheRowCursor(const WebCacheRowCursor&) = delete;
    WebCacheRowCursor& operator=(const WebCacheRowCursor&) = delete;

    // The next row's entry, its texts kept in `texts` (cleared first) or in the database's bytes;
    // false after the last.
    bool next(WebCacheEntry& entry, WebCacheTexts& texts);

private:
    struct Walk;
    std::unique_ptr<Walk> walk_;
};

// A real database has a few dozen containers. A hostile one may list far more; past this many
// the rest are left out (and noted), so that no search walks an unbounded list.
constexpr std::size_t kMaxWebCacheContainers = 4096;

// The containers of a database; `error` says why it could not be read when `database` is null.
// Never throws: a database too big to hold in memory gives no containers and says so.
std::shared_ptr<const WebCacheContents>
ReadWebCacheContents(std::unique_ptr<ese::Database> database, const std::string& error);

// The containers of a database and its cookies, the rows of the other containers left in the
// file for WebCacheRowCursor; `error` as above.
std::shared_ptr<const WebCacheContents>
ListWebCacheContents(std::unique_ptr<ese::Database> database, const std::string& error);

// The same over bytes in memory (tests, fuzzing).
std::shared_ptr<const WebCacheContents> ReadWebCacheBytes(std::string bytes);

} // namespace formats::webcache
