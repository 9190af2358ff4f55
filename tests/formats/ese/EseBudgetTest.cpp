// What reading a database costs is held to its budget, counted in pages, rows and bytes rather
// than timed: the crafted databases that would cost minutes and gigabytes stop at their budget
// and say so, and sound ones never reach it.

#include "EseTestSupport.h"
#include "support/CraftedWebCache.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using formats::ese::Budget;
using formats::ese::Database;

// Every row of every table, read as the tools read them.
std::uint64_t ReadEverything(const Database& database) {
    std::uint64_t rows = 0;
    for (const auto& table : database.tables()) {
        formats::ese::TableCursor cursor(database, table);
        formats::ese::RowView row;
        while (cursor.next(row))
            ++rows;
    }
    return rows;
}

void ExpectWithin(const Budget& spent, const Budget& limits) {
    EXPECT_LE(spent.pagesWalked, limits.pagesWalked);
    EXPECT_LE(spent.rowsDecoded, limits.rowsDecoded);
    EXPECT_LE(spent.bytesKept, limits.bytesKept);
    EXPECT_LE(spent.bytesExpanded, limits.bytesExpanded);
}

TEST(EseBudget, LimitsAreSmallMultiplesOfTheFile) {
    const std::uint64_t file = 10 << 20;
    const Budget limits = Budget::forFile(file, 32768);
    EXPECT_LE(limits.pagesWalked, 4 * file / 32768 + 256);
    EXPECT_LE(limits.rowsDecoded, file / 4 + 4096);
    EXPECT_LE(limits.bytesKept, file + (1 << 20));
    EXPECT_LE(limits.bytesExpanded, 4 * file + (16 << 20));
}

struct CraftedCase {
    const char* name;
    std::function<std::string()> make;
    // What stops it: the budget, or (long-value keys too long to be any) the reader's own check.
    bool overBudget;
};

TEST(EseBudget, CraftedDatabasesStopAtTheirBudgetAndSaySo) {
    const CraftedCase cases[] = {
        {"long-value keys of 8 KiB", [] { return zz_crafted::LongValueKeys(); }, false},
        {"4096 tables naming one tree", [] { return zz_crafted::SharedTree(); }, true},
        {"rows sharing one expanding record", [] { return zz_crafted::ExpandingRows(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = c.make();
        const std::uint64_t fileBytes = bytes.size();
        const auto database = Database::fromBytes(std::move(bytes));
        ASSERT_NE(database, nullptr);
        ReadEverything(*database);
        ExpectWithin(database->spent(), database->limits());
        EXPECT_EQ(database->limits().bytesExpanded,
                  Budget::forFile(fileBytes, 32768).bytesExpanded);
        if (c.overBudget) {
            EXPECT_GT(database->skipped().overBudget, 0u);
        }
        EXPECT_GT(database->skipped().total(), 0u);
    }
}

// A long-value key longer than any id and offset is no long value: it costs no index room, so
// the sound values beside it in the same tree still read.
TEST(EseBudget, OverlongLongValueKeysAreSkippedWithoutCost) {
    const auto database = Database::fromBytes(zz_crafted::LongValueKeys());
    ASSERT_NE(database, nullptr);
    ReadEverything(*database);
    EXPECT_EQ(database->spent().bytesKept, 0u);
    EXPECT_GT(database->skipped().values, 0u);
}

// Sound files are read whole, once over, without touching their budget.
TEST(EseBudget, SoundDatabasesStayFarBelowIt) {
    std::vector<std::pair<std::string, std::string>> files;
    files.emplace_back("writer", zz_crafted::SharedTree(1));
    if (const auto& sample = zz_test::WebCacheSample())
        files.emplace_back("sample", *sample);
    for (auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const auto database = Database::fromBytes(bytes);
        ASSERT_NE(database, nullptr);
        const std::uint64_t rows = ReadEverything(*database);
        EXPECT_GT(rows, 0u);
        EXPECT_EQ(database->skipped().overBudget, 0u);
        const Budget spent = database->spent();
        const Budget limits = database->limits();
        EXPECT_LT(spent.pagesWalked * 2, limits.pagesWalked);
        EXPECT_LT(spent.rowsDecoded * 2, limits.rowsDecoded);
        EXPECT_LT(spent.bytesKept * 2, limits.bytesKept);
        EXPECT_LT(spent.bytesExpanded * 2, limits.bytesExpanded);
    }
}

} // namespace
