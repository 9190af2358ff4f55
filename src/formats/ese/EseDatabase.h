#pragma once
// A read-only reader of ESE databases (the WebCache, Windows Search, SRUM and the like). The
// whole file is read into memory once; every parse goes through ByteReader. What cannot be read
// (a page, a row, a value) is skipped and counted in Database::skipped(), never fatal: only a
// file without a usable header or catalog fails to open.

#include "platform/ByteReader.h"
#include "platform/ReadOnlyFile.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace formats::ese {

using platform::ByteReader;

// Column types as the catalog stores them.
enum ColumnType : std::uint32_t {
    kNil = 0,
    kBit = 1,
    kUnsignedByte = 2,
    kShort = 3,
    kLong = 4,
    kCurrency = 5,
    kFloat = 6,
    kDouble = 7,
    kDateTime = 8,
    kBinary = 9,
    kText = 10,
    kLongBinary = 11,
    kLongText = 12,
    kSuperLong = 13,
    kUnsignedLong = 14,
    kLongLong = 15,
    kGuid = 16,
    kUnsignedShort = 17,
};

// Column flags worth knowing.
// The largest database file read, 1 GiB: a WebCache of years of browsing stays well below it.
// The file is held in memory whole, so a larger (or sparse) file is refused rather than read.
inline constexpr std::uint64_t kMaxDatabaseBytes = std::uint64_t{1} << 30;
inline constexpr std::uint32_t kColumnMultiValued = 0x400;

enum class DatabaseState : std::uint32_t {
    JustCreated = 1,
    DirtyShutdown = 2,
    CleanShutdown = 3,
    BeingConverted = 4,
    ForceDetach = 5,
};

struct Header {
    std::uint32_t formatVersion = 0;
    std::uint32_t formatRevision = 0;
    std::uint32_t creationRevision = 0;
    std::uint32_t pageSize = 0;
    std::uint32_t state = 0; // a DatabaseState, or whatever the file says
    bool checksumMatches = false;
    bool fromShadowCopy = false; // the first header was unreadable
};

struct Column {
    std::uint32_t id = 0;
    std::uint32_t type = 0; // a ColumnType
    std::string name;
    std::uint32_t codePage = 0;
    std::uint32_t flags = 0;
    std::uint32_t size = 0; // the catalog's space usage: bytes of a fixed column
};

struct Table {
    std::string name;
    std::uint32_t objectId = 0;
    std::uint32_t rootPage = 0;
    std::uint32_t longValueRoot = 0; // 0: none
    std::vector<Column> columns;     // in column id order
};

// One column of one row. No values: the column is empty (NULL). A multi-value column has
// several. `unreadable` marks a value the reader could not decode (an unknown compression, a
// long value that points nowhere): `values` then holds what could be read, often nothing.
struct Cell {
    std::vector<std::string> values;
    bool unreadable = false;
};

struct Row {
    std::vector<Cell> cells; // parallel to Table::columns
};

// The same row without copies: a value stored whole in the file points into the database's
// bytes, one put together (a long value, a compressed one) into storage of the row's own. Valid
// until the row is read into again or the database goes.
struct RowView {
    struct Cell {
        std::vector<std::string_view> values;
        bool unreadable = false;
    };
    std::vector<Cell> cells;         // parallel to Table::columns
    std::deque<std::string> storage; // the values put together
};

// What a reader skipped, summed over everything it read so far.
struct Skipped {
    std::uint64_t pages = 0;          // pages that could not be read or were not of the tree
    std::uint64_t rows = 0;           // leaf entries that were no readable row
    std::uint64_t values = 0;         // values that could not be decoded
    std::uint64_t loops = 0;          // walks cut short by a page met twice or a tree too deep
    std::uint64_t catalogEntries = 0; // catalog rows that made no sense
    std::uint64_t overBudget = 0;     // walks and values stopped by the database's Budget

    std::uint64_t total() const {
        return pages + rows + values + loops + catalogEntries + overBudget;
    }
};

// What reading one database may cost in all, each part a small multiple of its file. A crafted
// file of a few megabytes could otherwise take minutes or gigabytes: thousands of tables naming
// one tree, rows of a few bytes, values that expand thousands of times, long-value keys of
// kilobytes. Past a limit the walk or value at hand stops (every later walk too once the pages or
// rows are spent) and Skipped::overBudget counts it; what was read before stays.
struct Budget {
    std::uint64_t pagesWalked = 0;   // tree pages a cursor entered (a page met again counts again)
    std::uint64_t rowsDecoded = 0;   // records decoded into rows
    std::uint64_t bytesKept = 0;     // of the long-value indexes, keys and bookkeeping included
    std::uint64_t bytesExpanded = 0; // of values decompressed or put together from long values

    // The limits for a file of `fileBytes`.
    static Budget forFile(std::uint64_t fileBytes, std::uint32_t pageSize);
};

class Database;
class Page;
struct PageEntry;

// Walks one table's tree in key order, one row at a time.
class TableCursor {
public:
    TableCursor(const Database& database, const Table& table);
    // Over the leaf pages `leaves` (from Database::leafPages) only, in that order. The cursors
    // over the runs of one list, read one after the other, give what one cursor over the table
    // gives: they can be read in parallel and their results put together in order.
    TableCursor(const Database& database, const Table& table, std::vector<std::uint32_t> leaves);
    ~TableCursor();
    TableCursor(const TableCursor&) = delete;
    TableCursor& operator=(const TableCursor&) = delete;
    // The next row, or false at the end of the table. A row passed in again keeps the storage of
    // its values for the next one.
    bool next(Row& row);
    bool next(RowView& row);

private:
    friend class Database;
    struct Walk;
    bool descend(std::uint32_t page);
    bool nextGivenLeaf();
    // Takes a page from the database's budget; false, and the walk ended, once they are spent.
    bool spendPage();
    // The next live entry of a leaf page in key order, into `entry`; or, when `leaf` is given,
    // the next leaf page itself, its entries left unread.
    bool advance(PageEntry* entry, std::uint32_t* leaf);
    bool nextEntry(PageEntry& entry);

    const Database& database_;
    const Table& table_;
    std::unique_ptr<Walk> walk_;
};

// One database, read from its file's mapping or a copy of its bytes. Cursors over it may run in
// several threads at once: its caches are locked, its counts atomic.
class Database {
public:
    // Opens the file at `path` through the read-only file service (platform/ReadOnlyFile.h):
    // never locked, mapped where the host can (a file cut short meanwhile reads as zeros from
    // there on), else read into memory. For a path the user named; a profile's database is read
    // with fromFile. Null when it cannot be read or holds no ESE database; `error` says why.
    static std::unique_ptr<Database> open(const std::string& path, std::string* error = nullptr);
    // The same over a file's bytes already read, which the database then shares.
    static std::unique_ptr<Database> fromFile(std::shared_ptr<const platform::FileBytes> bytes,
                                              std::string* error = nullptr);
    // The same over bytes already in memory.
    static std::unique_ptr<Database> fromBytes(std::string bytes, std::string* error = nullptr);

    const Header& header() const { return header_; }
    const std::vector<Table>& tables() const { return tables_; }
    const Table* table(std::string_view name) const;
    Skipped skipped() const;
    // Whether `value` (a RowView's) lies in the file's bytes rather than in a row's storage: such
    // a view stays valid as long as the database, whatever rows are read after it.
    bool holds(std::string_view value) const;
    // The leaf pages of `table`'s tree in key order, as a cursor meets them: pages met twice,
    // broken links and trees too deep are left out and counted in skipped(), as a cursor
    // counts them. Read them with TableCursor's leaf constructor, which counts the rest.
    std::vector<std::uint32_t> leafPages(const Table& table) const;
    std::uint64_t pageCount() const;
    // What was spent so far, and the limits it is held to.
    Budget spent() const;
    const Budget& limits() const { return limits_; }

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

private:
    friend class TableCursor;
    struct LongValues;
    struct RowLayout;
    class RowDecoder;

    Database();
    static std::unique_ptr<Database> load(std::unique_ptr<Database> database, std::string* error);
    bool readHeader(std::string* error);
    bool readCatalog(std::string* error);
    bool readCatalogAt(std::uint32_t root);
    std::optional<Page> page(std::uint32_t number) const;
    const LongValues& longValues(const Table& table) const;
    std::optional<std::string> longValue(const Table& table, std::string_view reference,
                                         std::size_t limit) const;
    bool decodeRow(const Table& table, const RowLayout& layout, std::string_view record,
                   RowView& row) const;
    // Takes `amount` from one part of the budget: false, counted, once the part is spent.
    bool spend(std::atomic<std::uint64_t>& part, std::uint64_t limit, std::uint64_t amount) const;

    // The file's bytes, in one of the two owners below.
    std::string_view bytes_;
    std::string ownedString_;
    std::shared_ptr<const platform::FileBytes> fileBytes_;
    Header header_;
    bool largePages_ = false;    // the 80-byte page header and 15-bit tag fields
    bool flagsInRecord_ = false; // every tagged value carries its flags byte
    std::vector<Table> tables_;
    struct SkippedCounts {
        std::atomic<std::uint64_t> pages{0};
        std::atomic<std::uint64_t> rows{0};
        std::atomic<std::uint64_t> values{0};
        std::atomic<std::uint64_t> loops{0};
        std::atomic<std::uint64_t> catalogEntries{0};
        std::atomic<std::uint64_t> overBudget{0};
    };
    mutable SkippedCounts skipped_;
    Budget limits_;
    struct Spent {
        std::atomic<std::uint64_t> pagesWalked{0};
        std::atomic<std::uint64_t> rowsDecoded{0};
        std::atomic<std::uint64_t> bytesKept{0};
        std::atomic<std::uint64_t> bytesExpanded{0};
    };
    mutable Spent spent_;
    // Guards the long-value indexes and their count below.
    mutable std::mutex longValuesMutex_;
    mutable std::map<std::uint32_t, std::unique_ptr<LongValues>> longValues_;
};

// Value helpers: a fixed column's bytes as a signed or unsigned integer of its type, a FILETIME,
// nullopt when the bytes do not fit the type.
inline std::optional<std::int64_t> integerValue(const Column& column, std::string_view bytes) {
    const ByteReader reader(bytes);
    switch (column.type) {
    case kBit:
    case kUnsignedByte:
        if (bytes.size() == 1)
            return *reader.u8(0);
        break;
    case kShort:
        if (bytes.size() == 2)
            return static_cast<std::int16_t>(*reader.u16(0));
        break;
    case kUnsignedShort:
        if (bytes.size() == 2)
            return *reader.u16(0);
        break;
    case kLong:
        if (bytes.size() == 4)
            return static_cast<std::int32_t>(*reader.u32(0));
        break;
    case kUnsignedLong:
        if (bytes.size() == 4)
            return *reader.u32(0);
        break;
    case kCurrency:
    case kLongLong:
    case kDateTime:
        if (bytes.size() == 8)
            return static_cast<std::int64_t>(*reader.u64(0));
        break;
    default:
        break;
    }
    return std::nullopt;
}

inline std::optional<std::uint64_t> unsignedValue(const Column& column, std::string_view bytes) {
    const auto value = integerValue(column, bytes);
    if (!value)
        return std::nullopt;
    switch (column.type) {
    case kShort:
        return static_cast<std::uint16_t>(*value);
    case kLong:
        return static_cast<std::uint32_t>(*value);
    default:
        return static_cast<std::uint64_t>(*value);
    }
}

inline std::optional<std::uint64_t> filetimeValue(std::string_view bytes) {
    if (bytes.size() != 8)
        return std::nullopt;
    return ByteReader(bytes).u64(0);
}

// Decompression of compressed column values. nullopt: not readable (an unknown kind, or data
// that lies about its size). Exposed for the tests.
std::optional<std::string> decompressValue(std::string_view data, std::size_t limit);
// The size decompressValue would give `data`, read from its start: what expanding it costs,
// known before the work is done. nullopt: no compression this reader knows.
std::optional<std::size_t> decompressedSize(std::string_view data);

} // namespace formats::ese
