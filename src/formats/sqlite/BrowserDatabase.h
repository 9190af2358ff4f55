#pragma once
// A browser's SQLite database (history, cookies), read without touching the profile. SQLite
// opening a file in place may create -shm, -wal or -journal files beside it, take locks a running
// browser would notice, or change its times; so the bytes of the database and of its -wal are
// asked for from the store, written into a private folder, and the copy is opened. SQLite then
// applies the write-ahead log to the copy, which shows the rows a running browser has not yet
// written back. The copy is gone when the object goes.
//
// Every byte may be hostile: the connection is defensive (no schema-defined functions of
// consequence, no triggers, no views, no extensions, small limits) and each step of a query has
// a time budget.

#include "formats/StoreFiles.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace formats::sqlite {

struct OpenLimits {
    // Larger files are not copied: the database is skipped, a larger -wal is left out (the
    // database is read without the newest rows, which warnings() says).
    std::uint64_t maxDatabaseBytes = 1ULL << 30;
    std::uint64_t maxWalBytes = 1ULL << 30;
    // The page cache of the one connection. The process-wide heap limits of SQLite would bound
    // every other connection of the program too, so the memory of a connection is bounded by
    // this, by no memory mapping, by the longest value below and by each reader's row limits.
    std::int64_t cacheKiB = 8 * 1024;
    // The longest string or blob SQLite will hold; a row holding a longer value is skipped.
    int maxValueBytes = 4 * 1024 * 1024;
    // A step of a query that runs longer is interrupted (a damaged or hostile file that would
    // keep SQLite busy); a whole scan is bounded as well.
    std::chrono::milliseconds stepTime{2000};
    std::chrono::milliseconds scanTime{60000};
};

class BrowserDatabase {
public:
    // The database `name` of the store (with `name-wal`, if present). Null, with a message in
    // *error, when it is missing, too large, not SQLite, damaged, or cannot be copied.
    static std::unique_ptr<BrowserDatabase> Open(const StoreFiles& store, std::string_view name,
                                                 std::string* error, const OpenLimits& limits = {});
    ~BrowserDatabase();
    BrowserDatabase(const BrowserDatabase&) = delete;
    BrowserDatabase& operator=(const BrowserDatabase&) = delete;

    sqlite3* handle() { return db_; }
    const OpenLimits& limits() const { return limits_; }
    // What was read around the database and is worth telling ("the -wal is larger than ...").
    const std::vector<std::string>& warnings() const { return warnings_; }
    // The private folder of the copy, for tests that check it goes away.
    const std::filesystem::path& copyFolder() const { return folder_; }

    // Whether a table (not a view) of that name exists; names compare as SQLite compares them.
    bool hasTable(std::string_view table);
    // The table's column names in their order; empty when there is no such table.
    std::vector<std::string> columns(std::string_view table);
    // PRAGMA user_version (Firefox keeps its schema version there).
    std::optional<std::int64_t> userVersion();

    // The time budget: a query's step begins with armStep(); a scan begins with armScan().
    // A step or scan over its budget is interrupted with SQLITE_INTERRUPT.
    void armScan();
    void armStep();

private:
    BrowserDatabase() = default;
    static int OnProgress(void* self);

    sqlite3* db_ = nullptr;
    std::filesystem::path folder_;
    OpenLimits limits_;
    std::vector<std::string> warnings_;
    std::chrono::steady_clock::time_point stepDeadline_ =
        std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point scanDeadline_ =
        std::chrono::steady_clock::time_point::max();
};

// Quotes an identifier for SQL text ("a""b").
std::string QuoteIdentifier(std::string_view name);

} // namespace formats::sqlite
