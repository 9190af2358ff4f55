#pragma once
// Reading the WebCache tables' columns by name, and the bound on what one database may keep.
// Shared by the readers of its entry tables and of its cookie tables.

#include "formats/ese/EseDatabase.h"
#include "formats/webcache/WebCacheContents.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace formats::webcache {

using ese::Column;
// Rows are read as views into the database: every value kept is copied before the next row.
using ese::RowView;
using ese::Table;

constexpr std::uint32_t kCodePageUtf16 = 1200;

// A column of one table, looked up by name once per table rather than once per row.
struct Field {
    const Column* column = nullptr; // null: the table has no such column
    std::size_t at = 0;             // its cell in a row
    std::size_t numberWidth = 0;    // bytes of its value when its type is a number, else 0
};

Field fieldOf(const Table& table, std::string_view name);
// The first value of the field's cell; nullopt when the column is missing or empty.
std::optional<std::string_view> valueOf(const RowView& row, const Field& field);
// A number column's value, its bytes taken as unsigned (as ese::unsignedValue does); nullopt
// when the value does not have the size of its type.
std::optional<std::uint64_t> numberOf(const RowView& row, const Field& field);
std::uint32_t number32Of(const RowView& row, const Field& field);
// A FILETIME column's value: any 8 bytes; 0 when missing or of another size.
win::FILETIME fileTimeOf(const RowView& row, const Field& field);
// A text value as the A-calls hand it out: UTF-16 text in the ANSI code page, up to its first
// NUL; 8-bit text as it is, up to its first NUL.
std::optional<std::string> textOf(const RowView& row, const Field& field);
// The text of the field, as textOf() gives it: where `database` holds it as it is, a view of its
// bytes, else kept in `texts`.
WebCacheText keepText(const RowView& row, const Field& field, const ese::Database& database,
                      WebCacheTexts& texts);
// The bytes of the field as they are, the same way.
WebCacheText keepBytes(const RowView& row, const Field& field, const ese::Database& database,
                       WebCacheTexts& texts);
// The bytes of the field's value as stored, decompressed: at least what keeping it takes.
std::uint64_t valueSize(const RowView& row, const Field& field);

// What the entries and texts kept from one database may take in all: four times its file and
// 16 MiB (real ones take about two thirds of the file). Values that expand when decompressed,
// long values that many rows share, or rows of a few bytes each could otherwise make them outgrow
// the file many times over; the rows past it are left out and counted.
class KeptBudget {
public:
    explicit KeptBudget(std::uint64_t fileBytes)
        : left_(std::min(fileBytes, std::uint64_t{1} << 40) * 4 + (std::uint64_t{16} << 20)) {}

    // Takes `bytes` for one row; false, with the row counted, when they do not fit.
    bool take(std::uint64_t bytes) {
        if (bytes > left_) {
            ++rowsLeftOut_;
            return false;
        }
        left_ -= bytes;
        return true;
    }
    std::uint64_t rowsLeftOut() const { return rowsLeftOut_; }
    std::uint64_t left() const { return left_; }

private:
    std::uint64_t left_;
    std::uint64_t rowsLeftOut_ = 0;
};

} // namespace formats::webcache
