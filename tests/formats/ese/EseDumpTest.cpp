// zezuvur-ese-dump as a user runs it.

#include "EseTestSupport.h"
#include "Version.h"
#include "ese-writer/EseWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

// Exit statuses as the tool reports them: 0 for help and version, 2 for a call it cannot parse (no
// file, an unknown option), 1 for a file it cannot read, whose path must be named on standard
// error.
TEST(EseDump, HelpVersionAndBadArguments) {
    const auto help = zz_test::RunTool("zezuvur-ese-dump", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: zezuvur-ese-dump [--table NAME] FILE"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
    const auto version = zz_test::RunTool("zezuvur-ese-dump", {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("zezuvur-ese-dump ") + zezuvur::kVersion + "\n");
    EXPECT_EQ(zz_test::RunTool("zezuvur-ese-dump", {}).status, 2);
    EXPECT_EQ(zz_test::RunTool("zezuvur-ese-dump", {"--bogus", "x"}).status, 2);
    const auto missing = zz_test::RunTool("zezuvur-ese-dump", {"/nonexistent/WebCacheV01.dat"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("/nonexistent/WebCacheV01.dat"), std::string::npos);
}

// A file of 100000 'x' bytes is refused with status 1 and a message about the missing header.
TEST(EseDump, NotADatabase) {
    const zz_test::TempFolder scratch("zz-ese-dump");
    const auto file = scratch.path() / "empty.dat";
    zz_test::WriteFile(file, std::string(100000, 'x'));
    const auto result = zz_test::RunTool("zezuvur-ese-dump", {file.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("no ESE database header"), std::string::npos);
}

TEST(EseDump, OneTableOrAll) {
    if (!zz_test::WebCacheSample())
        GTEST_SKIP() << "no WebCache sample at " << zz_test::WebCacheSamplePath();
    const zz_test::TempFolder scratch("zz-ese-dump");
    const auto file = scratch.path() / "WebCacheV01.dat";
    zz_test::WriteFile(file, *zz_test::WebCacheSample());
    const auto one = zz_test::RunTool("zezuvur-ese-dump", {"--table", "Containers", file.string()});
    EXPECT_EQ(one.status, 0);
    const auto lines = zz_test::Lines(one.out);
    // One line of column names, then one line per row of the sample's Containers table,
    // tab-separated.
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[0].rfind("ContainerId\tSetId\tFlags\tSize\tLimit\t", 0), 0u);
    // The summary of format, page size and skip counts goes to standard error, so standard output
    // holds only the table.
    EXPECT_NE(one.err.find("format 0x620 revision 0x6e, 32768-byte pages"), std::string::npos);
    EXPECT_NE(one.err.find("skipped 0 pages, 0 rows, 0 values"), std::string::npos);

    const auto all = zz_test::RunTool("zezuvur-ese-dump", {file.string()});
    EXPECT_EQ(all.status, 0);
    std::size_t tables = 0;
    // Without --table every table is dumped, each opened by a line beginning with "table "; the
    // sample has 46.
    for (const auto& line : zz_test::Lines(all.out))
        tables += line.rfind("table ", 0) == 0;
    EXPECT_EQ(tables, 46u);

    const auto absent =
        zz_test::RunTool("zezuvur-ese-dump", {"--table", "NoSuchTable", file.string()});
    EXPECT_EQ(absent.status, 1);
    EXPECT_NE(absent.err.find("no table NoSuchTable"), std::string::npos);
}

// Stored text can hold line ends and terminal escapes: they come out escaped, one row a line, and
// names are treated the same way.
TEST(EseDump, ControlCharactersInTextAreEscaped) {
    namespace w = ese_writer;
    w::Table table;
    table.name = "Odd\x1b[2JTable";
    // The column name holds a carriage return and the table name a terminal escape, so names are
    // checked for escaping as well as values.
    table.columns = {{"Id", w::ColumnType::Long}, {"Text\rName", w::ColumnType::LongText}};
    table.keyColumns = {"Id"};
    w::Row row;
    // Four little-endian bytes 01 00 00 00, so the Long Id prints as 1.
    row["Id"] = w::Cell{{std::string("\x01\0\0\0", 4)}};
    row["Text\rName"] = w::Utf16("a\r\nb\x1b]0;title\x07"
                                 "c\td\\e");
    table.rows.push_back(row);
    const zz_test::TempFolder scratch("zz-ese-dump-escape");
    const auto file = scratch.path() / "odd.dat";
    w::Write(file, {table}, {});
    const auto result =
        zz_test::RunTool("zezuvur-ese-dump", {"--table", table.name, file.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    // Carriage return, line feed, ESC and BEL become \x0D, \x0A, \x1B and \x07, a tab becomes \t
    // and a backslash is doubled, so the row stays on one line.
    EXPECT_EQ(result.out, "Id\tText\\x0DName\n"
                          "1\ta\\x0D\\x0Ab\\x1B]0;title\\x07c\\td\\\\e\n");
}

// Hex and UTF-16 text go through blocks of 16 bytes (8 units): what straddles a block, and the
// rest after the last whole block, comes out as it does on its own.
TEST(EseDump, ValuesAcrossBlockBoundaries) {
    formats::ese::Column binary{1, formats::ese::kBinary, "B", 0, 0, 0};
    std::string bytes;
    std::string expected;
    for (int byte = 0; byte < 256; ++byte) {
        bytes += static_cast<char>(byte);
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        // Each byte prints as two lowercase hex digits, so a value of n bytes gives the first 2n
        // characters of this string.
        expected += pair;
    }
    // Sizes around the 16-byte block: none, less than one block, exactly one, one past it, two
    // blocks and one byte, and all 256 byte values.
    for (const std::size_t size : {0u, 1u, 15u, 16u, 17u, 33u, 256u}) {
        std::string out;
        esedump::appendValue(binary, std::string_view(bytes).substr(0, size), out);
        EXPECT_EQ(out, expected.substr(0, 2 * size)) << size;
    }

    // Lays each UTF-16 unit out low byte first, as the column stores it.
    const auto utf16 = [](std::u16string_view units) {
        std::string bytes;
        for (const char16_t unit : units) {
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
        return bytes;
    };
    formats::ese::Column text{2, formats::ese::kLongText, "T", 1200, 0, 0};
    const struct {
        std::u16string_view units;
        std::string_view printed;
    } cases[] = {
        {u"https://a.example/x", "https://a.example/x"},
        {u"https:/\\a.example/x", "https:/\\\\a.example/x"},
        {u"https:/\u00e9a.example", "https:/\xc3\xa9"
                                    "a.example"},
        {u"1234567\U0001F600890", "1234567\xf0\x9f\x98\x80"
                                  "890"},
        {u"1234567\xD83D", "1234567\xef\xbf\xbd"},
        {std::u16string_view(u"12345678901\0abcdefgh", 20), "12345678901"},
        {u"12345678\n2345678", "12345678\\x0A2345678"},
    };
    // In "1234567\U0001F600890" the surrogate pair sits at units 7 and 8, straddling the first
    // 8-unit block, yet prints as one 4-byte UTF-8 character. A high surrogate left alone as unit
    // 7 prints as EF BF BD. The NUL at unit 11 ends the text. A line feed at unit 8, the first
    // unit of the second block, is still escaped.
    for (const auto& c : cases) {
        std::string out;
        esedump::appendValue(text, utf16(c.units), out);
        EXPECT_EQ(out, c.printed);
    }
}

// Integers print in decimal whatever their number of digits and sign.
TEST(EseDump, IntegersOfEveryLength) {
    formats::ese::Column column{1, formats::ese::kLongLong, "I", 0, 0, 0};
    // Values at each change in digit count (9/10, 99/100, 8 and 9 digits, 16 and 17 digits),
    // negatives, and both extremes. The minimum has no positive int64 of the same magnitude.
    const std::int64_t values[] = {0,
                                   7,
                                   10,
                                   99,
                                   100,
                                   12345678,
                                   99999999,
                                   100000000,
                                   1000000000000000,
                                   9999999999999999,
                                   10000000000000000,
                                   133217192613669009,
                                   -1,
                                   -100000000,
                                   std::numeric_limits<std::int64_t>::max(),
                                   std::numeric_limits<std::int64_t>::min()};
    for (const std::int64_t value : values) {
        std::string bytes(8, '\0');
        // The value's own bytes become the 8-byte cell the column decodes.
        std::memcpy(bytes.data(), &value, 8);
        std::string out;
        esedump::appendValue(column, bytes, out);
        EXPECT_EQ(out, std::to_string(value));
    }
}

// A double prints in full, however large: esedbexport does not cut it short either.
TEST(EseDump, LargeDoublesInFull) {
    formats::ese::Column column{1, formats::ese::kDouble, "D", 0, 0, 0};
    const double value = 1e300;
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);
    std::string out;
    esedump::appendValue(column, bytes, out);
    char expected[400];
    // The expected text comes from the same "%f" format. For 1e300 that is 301 integer digits and
    // ".000000", hence more than 300 characters.
    std::snprintf(expected, sizeof expected, "%f", value);
    EXPECT_EQ(out, expected);
    EXPECT_GT(out.size(), 300u);
}

} // namespace
