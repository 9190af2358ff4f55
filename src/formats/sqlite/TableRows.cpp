/*
 * Open checks the table's columns and prepares two statements: one selecting the rowid and then
 * each wanted column (NULL for an absent one, a byte length for a ByteLength one) from a bound
 * rowid upward, and one finding the first rowid at or after a bound value. next() steps the first
 * statement. When SQLite reports a value too big, restartAfterTooBig() uses the second statement
 * to find that row's rowid and rebinds the first to start just past it. The column readers add one
 * to the index because output column 0 is the rowid.
 */
#include "formats/sqlite/TableRows.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace formats::sqlite {

namespace {

// ASCII letters match regardless of case, as SQLite matches column names; every other byte must be
// equal.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// A hostile file cannot make one scan restart forever: after this many skipped rows it ends.
constexpr std::uint64_t kMaxSkippedRows = 100'000;

} // namespace

std::unique_ptr<TableRows> TableRows::Open(BrowserDatabase& db, std::string_view table,
                                           std::vector<WantedColumn> wanted, std::string* error) {
    // An empty column list is taken to mean that the table does not exist.
    const std::vector<std::string> columns = db.columns(table);
    if (columns.empty()) {
        *error = "no table " + std::string(table);
        return nullptr;
    }
    // A column of that name would stand for the row's own number, which the scan relies on.
    for (const auto& column : columns) {
        if (SameName(column, "rowid") || SameName(column, "_rowid_") || SameName(column, "oid")) {
            *error = "table " + std::string(table) + " has a column named " + column;
            return nullptr;
        }
    }

    auto rows = std::unique_ptr<TableRows>(new TableRows(db));
    std::string sql = "SELECT rowid";
    for (const auto& want : wanted) {
        const bool present = std::any_of(columns.begin(), columns.end(), [&](const std::string& c) {
            return SameName(c, want.name);
        });
        if (!present && want.required) {
            *error = "table " + std::string(table) + " has no column " + std::string(want.name);
            return nullptr;
        }
        // present_ holds one flag per wanted column in the order asked for, so wanted index i is
        // output column i + 1.
        rows->present_.push_back(present);
        if (!present)
            sql += ", NULL";
        else if (want.read == WantedColumn::Read::ByteLength)
            sql += ", length(CAST(" + QuoteIdentifier(want.name) + " AS BLOB))";
        else
            sql += ", " + QuoteIdentifier(want.name);
    }
    const std::string quotedTable = QuoteIdentifier(table);
    // The ?1 bound lets the same statement resume from any rowid after a reset, and the rowid
    // order makes the last rowid + 1 a valid resume point.
    sql += " FROM " + quotedTable + " WHERE rowid >= ?1 ORDER BY rowid";
    const std::string nextSql =
        "SELECT rowid FROM " + quotedTable + " WHERE rowid >= ?1 ORDER BY rowid LIMIT 1";

    db.armScan();
    db.armStep();
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &rows->rows_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db.handle(), nextSql.c_str(), -1, &rows->nextRowid_, nullptr) !=
            SQLITE_OK) {
        *error = "table " + std::string(table) + " cannot be read: " + sqlite3_errmsg(db.handle());
        return nullptr;
    }
    // The smallest int64 makes the first pass start at the first row, including rows with negative
    // rowids.
    sqlite3_bind_int64(rows->rows_, 1, std::numeric_limits<std::int64_t>::min());
    return rows;
}

TableRows::~TableRows() {
    // Open may fail with one or both statements still null, and sqlite3_finalize on null does
    // nothing.
    sqlite3_finalize(rows_);
    sqlite3_finalize(nextRowid_);
}

TableRows::Step TableRows::next() {
    while (!done_) {
        db_.armStep();
        const int result = sqlite3_step(rows_);
        if (result == SQLITE_ROW) {
            lastRowid_ = sqlite3_column_int64(rows_, 0);
            started_ = true;
            return Step::Row;
        }
        if (result == SQLITE_DONE) {
            done_ = true;
            return Step::End;
        }
        // The mask keeps the primary result code, so extended codes count too; after a restart the
        // loop steps the rebound statement.
        if ((result & 0xff) == SQLITE_TOOBIG && restartAfterTooBig())
            continue;
        // A message already set by restartAfterTooBig() is kept rather than replaced by SQLite's.
        if (error_.empty())
            error_ = sqlite3_errmsg(db_.handle());
        done_ = true;
    }
    // Reached once done_ is set, so every later call gives the same answer: End when no message
    // was recorded, Failed otherwise.
    return error_.empty() ? Step::End : Step::Failed;
}

// The row after the last one read holds a value too large to hold: find its number (which needs
// none of its values) and start again after it.
bool TableRows::restartAfterTooBig() {
    // The statement must be reset before it is rebound below, and the reset also clears its failed
    // step.
    sqlite3_reset(rows_);
    if (skipped_ >= kMaxSkippedRows) {
        error_ = "too many rows with values over the size limit";
        return false;
    }
    // For example, if row 41 was the last one read, the search starts at 42; if it finds 57, then
    // 57 is skipped and the scan resumes at 58.
    const std::int64_t from = started_ ? lastRowid_ + 1 : std::numeric_limits<std::int64_t>::min();
    if (started_ && lastRowid_ == std::numeric_limits<std::int64_t>::max())
        return false;
    sqlite3_reset(nextRowid_);
    sqlite3_bind_int64(nextRowid_, 1, from);
    db_.armStep();
    // The oversized row has to exist at or after `from`; if none is found, the scan ends with
    // SQLite's message.
    if (sqlite3_step(nextRowid_) != SQLITE_ROW) {
        error_ = sqlite3_errmsg(db_.handle());
        return false;
    }
    const std::int64_t tooBig = sqlite3_column_int64(nextRowid_, 0);
    sqlite3_reset(nextRowid_);
    ++skipped_;
    // The skipped row becomes the new resume point, so a second oversized row right after it
    // restarts from tooBig + 1.
    lastRowid_ = tooBig;
    started_ = true;
    // No row can follow the largest rowid, and tooBig + 1 would overflow, so the scan ends without
    // error.
    if (tooBig == std::numeric_limits<std::int64_t>::max()) {
        done_ = true;
        return false;
    }
    sqlite3_bind_int64(rows_, 1, tooBig + 1);
    return true;
}

bool TableRows::isNull(std::size_t index) const {
    return sqlite3_column_type(rows_, static_cast<int>(index) + 1) == SQLITE_NULL;
}

std::int64_t TableRows::integer(std::size_t index) const {
    const int column = static_cast<int>(index) + 1;
    const int type = sqlite3_column_type(rows_, column);
    if (type == SQLITE_INTEGER)
        return sqlite3_column_int64(rows_, column);
    // A REAL value is truncated toward zero: 3.9 reads as 3 and -2.5 as -2. The bounds lie just
    // inside the int64 range.
    if (type == SQLITE_FLOAT) {
        const double value = sqlite3_column_double(rows_, column);
        // Out-of-range (and NaN) doubles would be undefined to convert.
        if (value > -9.2e18 && value < 9.2e18)
            return static_cast<std::int64_t>(value);
    }
    // NULL, text, blob and absent columns read as 0.
    return 0;
}

std::string_view TableRows::text(std::size_t index) const {
    const int column = static_cast<int>(index) + 1;
    const int type = sqlite3_column_type(rows_, column);
    if (type != SQLITE_TEXT && type != SQLITE_BLOB)
        return {};
    const void* data = type == SQLITE_TEXT
                           ? static_cast<const void*>(sqlite3_column_text(rows_, column))
                           : sqlite3_column_blob(rows_, column);
    const int length = sqlite3_column_bytes(rows_, column);
    // An empty text and a NULL both read as an empty view.
    if (data == nullptr || length <= 0)
        return {};
    return std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(length));
}

} // namespace formats::sqlite
