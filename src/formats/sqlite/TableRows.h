#pragma once
// Reading the rows of one table whose columns changed over the years: the reader names the
// columns it would like, the table's own are looked up, and only those present are selected (a
// missing one reads as NULL). Rows come in rowid order. A row holding a value SQLite will not
// hold (longer than the connection's limit) is skipped and counted, and the scan goes on after
// it; any other failure ends the scan with a message.

#include "formats/sqlite/BrowserDatabase.h"
#include "formats/sqlite/BrowserRecords.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace formats::sqlite {

struct WantedColumn {
    enum class Read {
        Value,     // the stored value
        ByteLength // only its length in bytes: the content never leaves SQLite
    };
    std::string_view name;
    Read read = Read::Value;
    bool required = false; // a table without it is not the expected table
};

class TableRows {
public:
    // Null, with a message in *error, when the table is missing, lacks a required column, has
    // no rowid, or cannot be read.
    static std::unique_ptr<TableRows> Open(BrowserDatabase& db, std::string_view table,
                                           std::vector<WantedColumn> wanted, std::string* error);
    ~TableRows();
    TableRows(const TableRows&) = delete;
    TableRows& operator=(const TableRows&) = delete;

    enum class Step { Row, End, Failed };
    Step next();

    // The wanted column `index` (in the order asked for) of the current row. A missing column,
    // NULL, or a value of another type reads as 0 or "". Text stays valid until next().
    bool present(std::size_t index) const { return present_.at(index); }
    bool isNull(std::size_t index) const;
    std::int64_t integer(std::size_t index) const;
    std::string_view text(std::size_t index) const;
    std::int64_t rowid() const { return lastRowid_; }

    std::uint64_t skippedRows() const { return skipped_; }
    const std::string& error() const { return error_; }

private:
    TableRows(BrowserDatabase& db) : db_(db) {}
    bool restartAfterTooBig();

    BrowserDatabase& db_;
    sqlite3_stmt* rows_ = nullptr;
    sqlite3_stmt* nextRowid_ = nullptr;
    std::vector<bool> present_;
    std::int64_t lastRowid_ = 0;
    bool started_ = false;
    bool done_ = false;
    std::uint64_t skipped_ = 0;
    std::string error_;
};

// Reads the table's rows through `onRow(const TableRows&)`, which tells whether the row was kept
// (false: skipped and counted) and may set stats.truncated to end the read. The row limit, the
// rows SQLite skipped and any failure are counted in `stats`.
template <class OnRow>
void ScanRows(BrowserDatabase& db, std::string_view table, std::vector<WantedColumn> wanted,
              const ReadLimits& limits, ReadStats& stats, OnRow onRow) {
    std::string error;
    auto rows = TableRows::Open(db, table, std::move(wanted), &error);
    if (!rows) {
        stats.error = std::move(error);
        return;
    }
    while (!stats.truncated) {
        const TableRows::Step step = rows->next();
        if (step != TableRows::Step::Row) {
            if (step == TableRows::Step::Failed)
                stats.error = std::string(table) + ": " + rows->error();
            break;
        }
        if (stats.rows == limits.maxRows) {
            stats.truncated = true;
            break;
        }
        ++stats.rows;
        if (!onRow(*rows))
            ++stats.skipped;
    }
    stats.skipped += rows->skippedRows();
}

} // namespace formats::sqlite
