/*
 * Reads a WebCache ESE database into WebCacheContents. Rows of the Containers table become
 * containers in ContainerId order, each filled from its Container_N table or, when listing, only
 * noted for a later WebCacheRowCursor walk. Every CookieEntryEx_N table then becomes a Cookies
 * container, in order of N. A KeptBudget sized from the file bounds what reading keeps, its
 * remainder becomes the walks' budget, and TreesRead lets each data tree deliver its rows once.
 * Rows left out, trees met again and pages skipped are folded into the contents' skipped totals.
 */
#include "formats/webcache/WebCacheContents.h"

#include "formats/webcache/WebCacheCookies.h"
#include "formats/webcache/WebCacheFields.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <unordered_set>

namespace formats::webcache {

namespace {

constexpr std::size_t kSecureDirectoryLength = 8;

// Field by field a minus b, clamped at zero, so a counter that did not grow gives 0 rather than
// wrapping round to a huge value.
ese::Skipped difference(const ese::Skipped& a, const ese::Skipped& b) {
    auto less = [](std::uint64_t x, std::uint64_t y) { return x > y ? x - y : 0; };
    return {less(a.pages, b.pages),
            less(a.rows, b.rows),
            less(a.values, b.values),
            less(a.loops, b.loops),
            less(a.catalogEntries, b.catalogEntries),
            less(a.overBudget, b.overBudget)};
}

// The number N of a table named `stem` followed by N; nullopt for other names.
std::optional<std::uint64_t> tableNumber(std::string_view name, std::string_view stem) {
    // The rest of the name must be a whole unsigned number that fits in 64 bits:
    // "CookieEntryEx_12" gives 12, while "CookieEntryEx_12a", "CookieEntryEx_" or an overflowing
    // number give nullopt.
    if (!name.starts_with(stem) || name.size() == stem.size())
        return std::nullopt;
    std::uint64_t number = 0;
    const char* first = name.data() + stem.size();
    const char* last = name.data() + name.size();
    auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return number;
}

// The names are packed back to back, kSecureDirectoryLength characters each; a shorter tail is
// dropped, so 20 characters give two folders of 8 and the last 4 are lost.
std::vector<std::string> secureDirectoriesOf(const std::string& names) {
    std::vector<std::string> folders;
    for (std::size_t at = 0; at + kSecureDirectoryLength <= names.size();
         at += kSecureDirectoryLength)
        folders.push_back(names.substr(at, kSecureDirectoryLength));
    return folders;
}

// Strips every trailing backslash or slash, so "a\\b\\\\" becomes "a\\b"; a string of separators
// only becomes empty.
std::string withoutTrailingSeparators(std::string folder) {
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

// The columns of a Container_N table that make an entry.
struct EntryFields {
    // Each column is looked up once per table; a missing one leaves a Field with a null column,
    // which reads as nullopt, 0 or an empty text in every row.
    explicit EntryFields(const Table& table)
        : url(fieldOf(table, "Url")), fileName(fieldOf(table, "Filename")),
          headers(fieldOf(table, "ResponseHeaders")), extension(fieldOf(table, "FileExtension")),
          secureDirectory(fieldOf(table, "SecureDirectory")), type(fieldOf(table, "Type")),
          accessCount(fieldOf(table, "AccessCount")), syncCount(fieldOf(table, "SyncCount")),
          exemptionDelta(fieldOf(table, "ExemptionDelta")), fileSize(fieldOf(table, "FileSize")),
          modified(fieldOf(table, "ModifiedTime")), expiry(fieldOf(table, "ExpiryTime")),
          accessed(fieldOf(table, "AccessedTime")), synced(fieldOf(table, "SyncTime")) {}

    Field url, fileName, headers, extension, secureDirectory, type, accessCount, syncCount,
        exemptionDelta, fileSize, modified, expiry, accessed, synced;
};

void fillEntry(const EntryFields& fields, const RowView& row, const ese::Database& database,
               WebCacheTexts& texts, WebCacheEntry& entry) {
    entry.url = keepText(row, fields.url, database, texts);
    entry.fileName = keepText(row, fields.fileName, database, texts);
    // A file name that is present but empty is made the same as a missing one, dropping any
    // pointer keepText handed out with it.
    if (entry.fileName.size == 0)
        entry.fileName = {};
    entry.headerInfo = keepBytes(row, fields.headers, database, texts);
    entry.extension = keepText(row, fields.extension, database, texts);
    // Kept only when present and within 32 bits; otherwise secureDirectory is left as it was,
    // which is why walks reset the entry before filling it.
    if (auto index = numberOf(row, fields.secureDirectory); index && *index <= 0xFFFFFFFFu)
        entry.secureDirectory = static_cast<std::uint32_t>(*index);
    entry.entryType = number32Of(row, fields.type);
    entry.hitRate = number32Of(row, fields.accessCount);
    entry.useCount = number32Of(row, fields.syncCount);
    entry.exemptDelta = number32Of(row, fields.exemptionDelta);
    // FileSize keeps all 64 bits, while the counts above are cut to 32 bits by number32Of and are
    // 0 when missing.
    entry.size = numberOf(row, fields.fileSize).value_or(0);
    entry.lastModified = fileTimeOf(row, fields.modified);
    entry.expireTime = fileTimeOf(row, fields.expiry);
    entry.lastAccess = fileTimeOf(row, fields.accessed);
    entry.lastSync = fileTimeOf(row, fields.synced);
}

// The data trees already read. A catalog may name one tree from thousands of tables: each would
// deliver the same rows again and walk its pages again, so only the first table gets them.
class TreesRead {
public:
    // The set's insert succeeds only for a root page not seen before; every later table on that
    // root is counted and refused.
    bool first(const Table& table) {
        if (roots_.insert(table.rootPage).second)
            return true;
        ++again_;
        return false;
    }
    std::uint64_t again() const { return again_; }

private:
    std::unordered_set<std::uint32_t> roots_;
    std::uint64_t again_ = 0;
};

// The rows of `container`'s table into its entries, or, listing, the table noted for later.
void readContainerRows(const ese::Database& database, WebCacheContainer& container,
                       KeptBudget& budget, TreesRead& trees, bool listing) {
    // A container whose table is missing, or whose tree another table already delivered, stays
    // without entries but is still added.
    const Table* table = database.table(container.table);
    if (table == nullptr || !trees.first(*table))
        return;
    if (listing) {
        // Listing keeps only the Table, which lives in the database that the contents hold, so the
        // rows can be walked later.
        container.rowsInFile = table;
        return;
    }
    const EntryFields fields(*table);
    ese::TableCursor cursor(database, *table);
    RowView row;
    while (cursor.next(row)) {
        // Each row is charged the entry itself plus the stored sizes of the four values that may
        // be copied into texts; a row that does not fit is counted and skipped, though a smaller
        // later row may still fit.
        if (budget.take(sizeof(WebCacheEntry) + valueSize(row, fields.url) +
                        valueSize(row, fields.fileName) + valueSize(row, fields.headers) +
                        valueSize(row, fields.extension)))
            fillEntry(fields, row, database, container.texts, container.entries.emplace_back());
    }
}

void addContainer(WebCacheContents& contents, WebCacheContainer container) {
    // The index is taken before push_back, so it is the position the container is about to get.
    contents.containerByTable.emplace(container.table, contents.containers.size());
    contents.containers.push_back(std::move(container));
}

// The user the first "Visited: <user>@..." row of a History container names, its rows read from
// the file; the user of the folders where none does.
std::string userOfListedDatabase(const ese::Database& database, const WebCacheContents& contents) {
    // Only History containers whose rows were noted by listing are searched; this walk adds to the
    // database's skipped counts, which readContents records as skippedAgain.
    for (const WebCacheContainer& container : contents.containers) {
        if (container.name != "History" || container.rowsInFile == nullptr)
            continue;
        const Field url = fieldOf(*container.rowsInFile, "Url");
        ese::TableCursor cursor(database, *container.rowsInFile);
        RowView row;
        while (cursor.next(row))
            if (auto user = UserOfUrl(textOf(row, url).value_or("")))
                return *user;
    }
    return UserOfFolders(contents);
}

void readContents(const ese::Database& database, WebCacheContents& contents, bool listing) {
    contents.opened = true;
    contents.state = database.header().state;
    contents.dirty =
        database.header().state == static_cast<std::uint32_t>(ese::DatabaseState::DirtyShutdown);

    // Four times the file plus 16 MiB: 1000 pages of 32768 bytes give (1001 * 32768) * 4 +
    // 16777216 = 147980288 bytes.
    KeptBudget budget((database.pageCount() + 1) * database.header().pageSize);
    TreesRead trees;
    if (const Table* table = database.table("Containers")) {
        const Field idField = fieldOf(*table, "ContainerId");
        const Field nameField = fieldOf(*table, "Name");
        const Field partitionField = fieldOf(*table, "PartitionId");
        const Field directoryField = fieldOf(*table, "Directory");
        const Field secureField = fieldOf(*table, "SecureDirectories");
        std::vector<std::pair<std::uint64_t, WebCacheContainer>> rows;
        ese::TableCursor cursor(database, *table);
        RowView row;
        while (cursor.next(row)) {
            auto id = numberOf(row, idField);
            // Rows without a ContainerId number, or that do not fit the budget, make no container.
            if (!id || !budget.take(sizeof(WebCacheContainer) + valueSize(row, nameField) +
                                    valueSize(row, partitionField) +
                                    valueSize(row, directoryField) + valueSize(row, secureField)))
                continue;
            WebCacheContainer container;
            container.table = "Container_" + std::to_string(*id);
            container.name = textOf(row, nameField).value_or("");
            container.partition = textOf(row, partitionField).value_or("");
            container.directory =
                withoutTrailingSeparators(textOf(row, directoryField).value_or(""));
            container.secureDirectories =
                secureDirectoriesOf(textOf(row, secureField).value_or(""));
            rows.emplace_back(*id, std::move(container));
        }
        // Stable, so rows sharing an id keep their file order and the first of them wins the check
        // below.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [id, container] : rows) {
            // Two rows naming one table would deliver its entries twice.
            if (contents.containerByTable.contains(container.table))
                continue;
            // Past kMaxWebCacheContainers the container is only counted, and its table is never
            // read.
            if (contents.containers.size() >= kMaxWebCacheContainers) {
                ++contents.containersLeftOut;
                continue;
            }
            readContainerRows(database, container, budget, trees, listing);
            addContainer(contents, std::move(container));
        }
    }

    std::vector<std::pair<std::uint64_t, const Table*>> cookieTables;
    for (const Table& table : database.tables()) {
        if (auto number = tableNumber(table.name, "CookieEntryEx_"))
            cookieTables.emplace_back(*number, &table);
    }
    // Pairs sort by table number first, so CookieEntryEx_2 comes before CookieEntryEx_10.
    std::sort(cookieTables.begin(), cookieTables.end());
    // Taken before the user is looked for: in listing, that lookup walks History rows and counts
    // pages it skips, which the later walks of the same rows will count once more.
    const ese::Skipped beforeUser = database.skipped();
    const std::string user =
        listing ? userOfListedDatabase(database, contents) : UserOfDatabase(contents);
    // What that look at the history skipped is skipped again when the history is walked.
    contents.skippedAgain = difference(database.skipped(), beforeUser);
    for (const auto& [number, table] : cookieTables) {
        WebCacheContainer container;
        container.table = table->name;
        container.name = "Cookies";
        container.filesOfTheirOwn = false;
        // The cap is checked before the tree is claimed, so a cookie table left out never marks
        // its tree as read.
        if (contents.containers.size() >= kMaxWebCacheContainers) {
            ++contents.containersLeftOut;
            continue;
        }
        // A cookie table on a tree already read still gets an empty Cookies container.
        if (trees.first(*table))
            ReadCookieRows(database, *table, user, container, budget);
        addContainer(contents, std::move(container));
    }
    contents.rowsLeftOut = budget.rowsLeftOut();
    // Whatever reading did not take is what every later walk may hand out, shared through
    // takeFromWalkBudget.
    contents.walkBudget = budget.left();
    contents.treesMetAgain = trees.again();
    contents.skipped = contents.skippedSoFar();
}

std::shared_ptr<const WebCacheContents> readOrList(std::unique_ptr<ese::Database> database,
                                                   const std::string& error, bool listing) {
    auto contents = std::make_shared<WebCacheContents>();
    if (!database) {
        contents->error = error.empty() ? "no ESE database" : error;
        return contents;
    }
    try {
        // The database is shared before reading, so the Table pointers that listing keeps stay
        // valid as long as the contents.
        std::shared_ptr<const ese::Database> shared = std::move(database);
        contents->database = shared;
        readContents(*shared, *contents, listing);
    } catch (const std::bad_alloc&) {
        // On running out of memory, every container, the map and the database are dropped, so the
        // contents carry only the error.
        contents->containers.clear();
        contents->containers.shrink_to_fit();
        contents->containerByTable.clear();
        contents->database.reset();
        contents->error = "too big to hold in memory";
    }
    return contents;
}

} // namespace

ese::Skipped WebCacheContents::skippedSoFar() const {
    // Without a database, whether none was opened or it was dropped after bad_alloc, the stored
    // total is all there is.
    if (!database)
        return skipped;
    // The database's live count, less what the user lookup skipped, plus rows left out by reading
    // and by walks, with trees met again counted as loops; later calls include what walks have
    // skipped since.
    ese::Skipped now = difference(database->skipped(), skippedAgain);
    now.rows += rowsLeftOut;
    now.rows += walkRowsLeftOut.load(std::memory_order_relaxed);
    now.loops += treesMetAgain;
    return now;
}

namespace {

// Takes what one row hands out from the walks' budget; false, and the row counted, when it is
// spent.
bool takeFromWalkBudget(const WebCacheContents& contents, std::uint64_t bytes) {
    // compare_exchange_weak reloads `left` when another walk changed it, so the size is checked
    // again against the current value before retrying.
    std::uint64_t left = contents.walkBudget.load(std::memory_order_relaxed);
    do {
        if (bytes > left) {
            contents.walkRowsLeftOut.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
    } while (
        !contents.walkBudget.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
    return true;
}

} // namespace

// Holds the cursor and the row it fills; database is taken from contents.database, which the
// constructor checks is set.
struct WebCacheRowCursor::Walk {
    Walk(const WebCacheContents& contents, const Table& table)
        : contents(contents), database(*contents.database), fields(table), cursor(database, table) {
    }
    const WebCacheContents& contents;
    const ese::Database& database;
    const EntryFields fields;
    ese::TableCursor cursor;
    RowView row;
};

WebCacheRowCursor::WebCacheRowCursor(const WebCacheContents& contents,
                                     const WebCacheContainer& container) {
    // Without a database or a listed table, walk_ stays null and next() returns false at once.
    if (contents.database && container.rowsInFile != nullptr)
        walk_ = std::make_unique<Walk>(contents, *container.rowsInFile);
}

WebCacheRowCursor::~WebCacheRowCursor() = default;

bool WebCacheRowCursor::next(WebCacheEntry& entry, WebCacheTexts& texts) {
    if (!walk_)
        return false;
    const EntryFields& fields = walk_->fields;
    const RowView& row = walk_->row;
    // The row reference above aliases walk_->row, which each cursor.next refills.
    while (walk_->cursor.next(walk_->row)) {
        if (!takeFromWalkBudget(walk_->contents, sizeof(WebCacheEntry) +
                                                     valueSize(row, fields.url) +
                                                     valueSize(row, fields.fileName) +
                                                     valueSize(row, fields.headers) +
                                                     valueSize(row, fields.extension)))
            continue;
        // The texts are reused from their first block, so texts handed out by an earlier call are
        // overwritten by this one.
        texts.clear();
        // Reset first because fillEntry leaves secureDirectory untouched when the row has none.
        entry = WebCacheEntry{};
        fillEntry(fields, row, walk_->database, texts, entry);
        return true;
    }
    return false;
}

std::shared_ptr<const WebCacheContents>
ReadWebCacheContents(std::unique_ptr<ese::Database> database, const std::string& error) {
    return readOrList(std::move(database), error, false);
}

std::shared_ptr<const WebCacheContents>
ListWebCacheContents(std::unique_ptr<ese::Database> database, const std::string& error) {
    return readOrList(std::move(database), error, true);
}

std::shared_ptr<const WebCacheContents> ReadWebCacheBytes(std::string bytes) {
    std::string error;
    // A database that cannot be built from the bytes is null, and its error becomes the contents'
    // error.
    auto database = ese::Database::fromBytes(std::move(bytes), &error);
    return ReadWebCacheContents(std::move(database), error);
}

} // namespace formats::webcache
