/*
 * Opens an ESE database from a file, mapped bytes or a string, keeping a view of the bytes for all
 * later reads. load runs the steps in a fixed order: the header first, since it yields the page
 * size, then budgets sized from the file, then the catalog, read with a hand-built schema, into
 * Table entries with their columns. page() slices pages out of the view, and spend() lets
 * concurrent cursors draw on shared budgets.
 */
#include "formats/ese/EseDatabase.h"

#include "formats/ese/EsePage.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace formats::ese {

namespace {

// Expected at header offset 4.
constexpr std::uint32_t kSignature = 0x89ABCDEF;
// The checksum and the header fields read here lie within the header's first 4096 bytes, whatever
// the page size.
constexpr std::uint32_t kHeaderChecksumEnd = 4096;
// Page number of the catalog's root, as passed to page().
constexpr std::uint32_t kCatalogRoot = 4;
// The engine keeps a copy of the catalog at a fixed place too.
constexpr std::uint32_t kShadowCatalogRoot = 24;
// Object id given to the hand-built catalog table.
constexpr std::uint32_t kCatalogObject = 2;

// Catalog row kinds.
constexpr std::int64_t kCatalogTable = 1;
constexpr std::int64_t kCatalogColumn = 2;
constexpr std::int64_t kCatalogLongValue = 4;

// The catalog's own columns, enough to read it before it has described itself.
enum CatalogColumn : std::uint32_t {
    kObjidTable = 1,
    kType = 2,
    kId = 3,
    kColtypOrPgnoFdp = 4,
    kSpaceUsage = 5,
    kFlags = 6,
    kPagesOrLocale = 7,
    kName = 128,
};

// The four page sizes the header may declare.
bool isPageSize(std::uint32_t size) {
    return size == 4096 || size == 8192 || size == 16384 || size == 32768;
}

} // namespace

namespace {

// A schema for the catalog written out by hand, so TableCursor can read the catalog before any
// table is known; only Name carries a name and a code page (1252).
Table catalogTable(std::uint32_t root) {
    Table catalog;
    catalog.name = "MSysObjects";
    catalog.objectId = kCatalogObject;
    catalog.rootPage = root;
    const struct {
        std::uint32_t id;
        std::uint32_t type;
    } fixed[] = {{kObjidTable, kLong},
                 {kType, kShort},
                 {kId, kLong},
                 {kColtypOrPgnoFdp, kLong},
                 {kSpaceUsage, kLong},
                 {kFlags, kLong},
                 {kPagesOrLocale, kLong},
                 {8, kBit},
                 {9, kShort}};
    for (const auto& column : fixed)
        catalog.columns.push_back(Column{column.id, column.type, {}, 0, 0, 0});
    catalog.columns.push_back(Column{kName, kText, "Name", 1252, 0, 0});
    return catalog;
}

// The first value of the cell whose column has this id, read through integerValue; nothing when
// the table lacks the column or the cell is empty.
std::optional<std::int64_t> cellInteger(const Table& table, const Row& row, std::uint32_t id) {
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i].id == id && !row.cells[i].values.empty())
            return integerValue(table.columns[i], row.cells[i].values.front());
    }
    return std::nullopt;
}

// Gives an empty string both for a missing cell and for an empty one.
std::string cellText(const Table& table, const Row& row, std::uint32_t id) {
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i].id == id && !row.cells[i].values.empty())
            return row.cells[i].values.front();
    }
    return {};
}

} // namespace

std::unique_ptr<Database> Database::open(const std::string& path, std::string* error) {
    platform::ReadRequest request;
    request.maxBytes = kMaxDatabaseBytes;
    request.keep = false;
    platform::ReadResult read = platform::ReadFileBytes(path, request);
    // A failed read leaves no Database; the reader's error text is passed on when the caller asked
    // for one.
    if (!read.bytes) {
        if (error)
            *error = read.error;
        return nullptr;
    }
    return fromFile(std::move(read.bytes), error);
}

std::unique_ptr<Database> Database::fromFile(std::shared_ptr<const platform::FileBytes> bytes,
                                             std::string* error) {
    std::unique_ptr<Database> database(new Database());
    // The view is taken before the move, since `bytes` is empty afterwards; fileBytes_ then keeps
    // the viewed memory alive.
    database->bytes_ =
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    database->fileBytes_ = std::move(bytes);
    return load(std::move(database), error);
}

std::unique_ptr<Database> Database::fromBytes(std::string bytes, std::string* error) {
    std::unique_ptr<Database> database(new Database());
    // The string is moved in first and viewed afterwards; viewing the parameter would leave bytes_
    // pointing at storage the move can abandon.
    database->ownedString_ = std::move(bytes);
    database->bytes_ = database->ownedString_;
    return load(std::move(database), error);
}

std::unique_ptr<Database> Database::load(std::unique_ptr<Database> database, std::string* error) {
    if (!database->readHeader(error))
        return nullptr;
    // Needs the page size from readHeader, and must be set before readCatalog, whose cursor
    // already spends from it.
    database->limits_ = Budget::forFile(database->bytes_.size(), database->header_.pageSize);
    if (!database->readCatalog(error))
        return nullptr;
    return database;
}

const Table* Database::table(std::string_view name) const {
    // Linear search; with two tables of the same name, the first in catalog order is returned.
    for (const auto& table : tables_) {
        if (table.name == name)
            return &table;
    }
    return nullptr;
}

Skipped Database::skipped() const {
    return Skipped{skipped_.pages, skipped_.rows,           skipped_.values,
                   skipped_.loops, skipped_.catalogEntries, skipped_.overBudget};
}

// Real files are read once over, by one table's cursor per tree, with a long-value index well
// below the size of its values and values that expand two or three times: each limit leaves them
// several times what they need.
bool Database::holds(std::string_view value) const {
    // std::less gives pointers into unrelated objects (a row's storage) a total order too.
    const std::less<const char*> before;
    const char* first = bytes_.data();
    const char* end = bytes_.data() + bytes_.size();
    // True only for a non-empty range lying wholly in the file: with 100 bytes, 10 bytes at offset
    // 90 fit and 11 do not.
    return !value.empty() && !before(value.data(), first) && !before(end, value.data()) &&
           value.size() <= bytes_.size() - static_cast<std::size_t>(value.data() - first);
}

Budget Budget::forFile(std::uint64_t fileBytes, std::uint32_t pageSize) {
    Budget limits;
    // For a 1 MiB file of 8 KiB pages this gives 4 * 128 + 256 = 768 pages, 266240 rows, 2 MiB
    // kept and 20 MiB expanded; the max guards the division against a zero page size.
    limits.pagesWalked = 4 * (fileBytes / std::max<std::uint32_t>(pageSize, 1)) + 256;
    limits.rowsDecoded = fileBytes / 4 + 4096;
    limits.bytesKept = fileBytes + (std::uint64_t{1} << 20);
    limits.bytesExpanded = 4 * fileBytes + (std::uint64_t{16} << 20);
    return limits;
}

Budget Database::spent() const {
    return Budget{spent_.pagesWalked, spent_.rowsDecoded, spent_.bytesKept, spent_.bytesExpanded};
}

bool Database::spend(std::atomic<std::uint64_t>& part, std::uint64_t limit,
                     std::uint64_t amount) const {
    // A reservation is made only if the total stays within the limit, with the test written so it
    // cannot overflow; a refusal adds nothing and counts overBudget. compare_exchange_weak reloads
    // `used` when another thread got there first, or when it fails spuriously, so the test is
    // repeated against the new value.
    std::uint64_t used = part.load();
    do {
        if (amount > limit || used > limit - amount) {
            ++skipped_.overBudget;
            return false;
        }
    } while (!part.compare_exchange_weak(used, used + amount));
    return true;
}

std::uint64_t Database::pageCount() const {
    // Whole pages only; the first page-sized block is not counted, and a partial page at the end
    // is dropped.
    const std::uint64_t pages = bytes_.size() / header_.pageSize;
    return pages > 1 ? pages - 1 : 0;
}

bool Database::readHeader(std::string* error) {
    const ByteReader file(bytes_);
    // The first header, else the shadow copy in the second page, wherever a page size puts it.
    // The page size is kept as it was checked: a mapped file may change under a second read.
    std::optional<std::uint64_t> at;
    std::uint32_t pageSize = file.u32(236).value_or(0);
    if (file.u32(4) == kSignature && isPageSize(pageSize))
        at = 0;
    // The copy must record its own offset as its page size: with 8 KiB pages, the signature at
    // 8196 and 8192 at 8428.
    for (std::uint32_t size = 4096; !at && size <= 32768; size *= 2) {
        if (file.u32(size + 4) == kSignature && file.u32(size + 236) == size) {
            at = size;
            pageSize = size;
            header_.fromShadowCopy = true;
        }
    }
    if (!at) {
        if (error)
            *error = "no ESE database header";
        return false;
    }
    const auto header = file.sub(*at, kHeaderChecksumEnd);
    if (!header) {
        if (error)
            *error = "the file ends inside its header";
        return false;
    }
    header_.formatVersion = header->u32(8).value_or(0);
    header_.state = header->u32(52).value_or(0);
    header_.formatRevision = header->u32(232).value_or(0);
    header_.pageSize = pageSize;
    header_.creationRevision = header->u32(344).value_or(0);
    // The XOR of the header's words after the checksum, the signature among them, over the
    // signature's value as a start.
    std::uint32_t checksum = kSignature;
    for (std::uint32_t offset = 4; offset < kHeaderChecksumEnd; offset += 4)
        checksum ^= header->u32(offset).value_or(0);
    // A mismatch is recorded, not treated as an error.
    header_.checksumMatches = checksum == header->u32(0);
    // Windows 7 brought the extended header and 15-bit tags for pages of 16 KiB and more.
    largePages_ = header_.pageSize >= 16384;
    // Requires both large pages and a format revision of at least 0x11.
    flagsInRecord_ = largePages_ && header_.formatRevision >= 0x11;
    return true;
}

std::optional<Page> Database::page(std::uint32_t number) const {
    const ByteReader file(bytes_);
    // Page n starts one page size past n page sizes: page 4 with 8 KiB pages starts at 40960.
    // Nothing is returned when the page runs past the file's end.
    const auto data = file.sub((std::uint64_t{number} + 1) * header_.pageSize, header_.pageSize);
    if (!data)
        return std::nullopt;
    return Page::parse(*data, largePages_);
}

bool Database::readCatalog(std::string* error) {
    if (readCatalogAt(kCatalogRoot))
        return true;
    // What the first catalog left unread was counted; the copy starts afresh.
    tables_.clear();
    if (readCatalogAt(kShadowCatalogRoot))
        return true;
    if (error)
        *error = "no readable catalog";
    return false;
}

bool Database::readCatalogAt(std::uint32_t root) {
    const Table catalog = catalogTable(root);
    // Maps an object id to its index in tables_, and only for tables already read, so a column row
    // that comes before its table's row is counted as skipped.
    std::map<std::uint32_t, std::size_t> byObject;
    TableCursor cursor(*this, catalog);
    Row row;
    while (cursor.next(row)) {
        const auto objectId = cellInteger(catalog, row, kObjidTable);
        const auto type = cellInteger(catalog, row, kType);
        const auto id = cellInteger(catalog, row, kId);
        const auto pageOrType = cellInteger(catalog, row, kColtypOrPgnoFdp);
        // A row lacking any of the four values that every kind needs is skipped and counted.
        if (!objectId || !type || !id || !pageOrType) {
            ++skipped_.catalogEntries;
            continue;
        }
        const auto owner = static_cast<std::uint32_t>(*objectId);
        if (*type == kCatalogTable) {
            Table table;
            table.name = cellText(catalog, row, kName);
            table.objectId = owner;
            table.rootPage = static_cast<std::uint32_t>(*pageOrType);
            // A second table row with the same object id is ignored; the first keeps its columns.
            if (byObject.count(owner)) {
                ++skipped_.catalogEntries;
                continue;
            }
            byObject[owner] = tables_.size();
            tables_.push_back(std::move(table));
            continue;
        }
        const auto found = byObject.find(owner);
        if (found == byObject.end()) {
            // Rows of other kinds without a known table are passed over without being counted.
            if (*type == kCatalogColumn || *type == kCatalogLongValue)
                ++skipped_.catalogEntries;
            continue;
        }
        Table& table = tables_[found->second];
        if (*type == kCatalogColumn) {
            Column column;
            column.id = static_cast<std::uint32_t>(*id);
            column.type = static_cast<std::uint32_t>(*pageOrType);
            column.name = cellText(catalog, row, kName);
            column.codePage =
                static_cast<std::uint32_t>(cellInteger(catalog, row, kPagesOrLocale).value_or(0));
            column.flags =
                static_cast<std::uint32_t>(cellInteger(catalog, row, kFlags).value_or(0));
            column.size =
                static_cast<std::uint32_t>(cellInteger(catalog, row, kSpaceUsage).value_or(0));
            table.columns.push_back(std::move(column));
        } else if (*type == kCatalogLongValue) {
            // A later long-value row for the same table replaces the earlier root.
            table.longValueRoot = static_cast<std::uint32_t>(*pageOrType);
        }
    }
    for (auto& table : tables_) {
        // A stable sort keeps catalog order among equal ids, which is what lets unique keep the
        // first definition.
        std::stable_sort(table.columns.begin(), table.columns.end(),
                         [](const Column& a, const Column& b) { return a.id < b.id; });
        // A column id twice would make a row ambiguous: the first definition wins.
        const auto duplicates =
            std::unique(table.columns.begin(), table.columns.end(),
                        [](const Column& a, const Column& b) { return a.id == b.id; });
        skipped_.catalogEntries += static_cast<std::uint64_t>(table.columns.end() - duplicates);
        table.columns.erase(duplicates, table.columns.end());
    }
    // A catalog that yields no table counts as unreadable, so readCatalog then tries the copy.
    return !tables_.empty();
}

} // namespace formats::ese
