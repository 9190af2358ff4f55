/*
 * Tests the readers for browser history and cookie databases in two ways. Sample files are read
 * and the rows are compared line by line with the sqlite3 command-line tool's own query of the
 * same file, or only counted when that tool is absent. Databases made by the writer at several
 * schema versions must read back to the same rows. Reader times are ten times the microsecond
 * values stored in the database, which is why every comparison scales by 10.
 */
#include "formats/chromiumdb/ChromiumDatabases.h"

#include "browser-db-writer/BrowserDbWriter.h"
#include "formats/sqlite/SqliteCli.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>

namespace {

namespace fs = std::filesystem;
using formats::sqlite::BrowserDatabase;
using formats::sqlite::CookieGroup;
using formats::sqlite::HistoryRow;
using formats::sqlite::ReadStats;

const fs::path kSamples = fs::path(ZEZUVUR_SAMPLES_DIR) / "browsers";

// Wraps one file into an in-memory store under the name the reader expects; the failure is
// non-fatal here so the caller's ASSERT_TRUE stops the test.
std::unique_ptr<BrowserDatabase> OpenFile(const fs::path& file, const std::string& name) {
    const formats::MemoryStoreFiles store = zz_test::StoreOfFile(file, name);
    std::string error;
    auto db = BrowserDatabase::Open(store, name, &error);
    EXPECT_TRUE(db) << file << ": " << error;
    return db;
}

TEST(ChromiumDatabases, SampleHistoriesMatchTheSqliteTool) {
    const struct {
        const char* file;
        std::size_t urls;
    } samples[] = {
        {"plaso-chrome-sqlite/History", 55},
        {"plaso-chrome-sqlite/History-57.0.2987.133", 1},
        {"plaso-chrome-sqlite/History-58.0.3029.96", 1},
        {"plaso-chrome-sqlite/History-59.0.3071.86", 1},
        {"hindsight-chrome60-history/History", 31},
        {"libis-win-chrome134/History", 2},
    };
    if (!fs::is_directory(kSamples))
        GTEST_SKIP() << "no samples at " << kSamples;
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.file);
        auto db = OpenFile(kSamples / sample.file, "History");
        ASSERT_TRUE(db);
        ReadStats stats;
        const std::vector<HistoryRow> rows =
            formats::chromiumdb::ReadChromiumHistory(*db, {}, stats);
        EXPECT_EQ(stats.error, "");
        EXPECT_EQ(stats.skipped, 0u);
        ASSERT_EQ(rows.size(), sample.urls);
        for (const auto& row : rows)
            EXPECT_TRUE(row.lastVisit == 0 || row.lastVisit > 120'000'000'000'000'000u) << row.url;

        const auto expected = zz_test::SqliteCliLines(
            kSamples / sample.file,
            "SELECT url || char(9) || visit_count || char(9) || last_visit_time FROM urls "
            "ORDER BY id");
        // Without sqlite3 the counts above are still checked, only the line-by-line comparison is
        // skipped.
        if (!expected) {
            std::cout << "sqlite3 is not installed: counts are not checked against it\n";
            continue;
        }
        std::vector<std::string> got;
        for (const auto& row : rows)
            got.push_back(row.url + '\t' + std::to_string(row.visitCount) + '\t' +
                          std::to_string(row.lastVisit / 10));
        EXPECT_EQ(got, *expected);
    }
}

TEST(ChromiumDatabases, SampleCookiesMatchTheSqliteTool) {
    const struct {
        const char* file;
        std::uint32_t cookies;
        std::size_t groups;
    } samples[] = {
        {"plaso-chrome-sqlite/Cookies-68.0.3440.106", 5, 4},
        {"plaso-chrome-sqlite/cookies.db", 560, 173},
        {"libis-win-chrome134/Network/Cookies", 0, 0},
    };
    if (!fs::is_directory(kSamples))
        GTEST_SKIP() << "no samples at " << kSamples;
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.file);
        auto db = OpenFile(kSamples / sample.file, "Cookies");
        ASSERT_TRUE(db);
        ReadStats stats;
        const std::vector<CookieGroup> groups =
            formats::chromiumdb::ReadChromiumCookies(*db, {}, stats);
        EXPECT_EQ(stats.error, "");
        EXPECT_EQ(stats.rows, sample.cookies);
        ASSERT_EQ(groups.size(), sample.groups);
        // The group counts must add up to the total row count, so no cookie is dropped or counted
        // twice by the grouping.
        EXPECT_EQ(
            std::accumulate(groups.begin(), groups.end(), 0u,
                            [](std::uint32_t n, const CookieGroup& g) { return n + g.cookies; }),
            sample.cookies);

        const auto columns = db->columns("cookies");
        // Only some schemas have encrypted_value; its length is added to the tool's byte sum only
        // where that column exists.
        const bool hasEncrypted =
            std::find(columns.begin(), columns.end(), "encrypted_value") != columns.end();
        const auto expected = zz_test::SqliteCliLines(
            kSamples / sample.file,
            "SELECT host_key || char(9) || path || char(9) || count(*) || char(9) || "
            "sum(length(CAST(name AS BLOB)) + length(CAST(value AS BLOB))" +
                std::string(hasEncrypted ? " + length(encrypted_value)" : "") +
                ") || char(9) || max(last_access_utc) || char(9) || max(expires_utc) FROM cookies "
                "GROUP BY host_key, path ORDER BY min(rowid)");
        if (!expected) {
            std::cout << "sqlite3 is not installed: counts are not checked against it\n";
            continue;
        }
        std::vector<std::string> got;
        for (const auto& group : groups)
            got.push_back((group.domain ? "." : "") + group.host + '\t' + group.path + '\t' +
                          std::to_string(group.cookies) + '\t' + std::to_string(group.bytes) +
                          '\t' + std::to_string(group.lastAccess / 10) + '\t' +
                          std::to_string(group.expires / 10));
        EXPECT_EQ(got, *expected);
    }
}

// Every schema the writer knows reads to the same rows, whatever its column set.
TEST(ChromiumDatabases, ReadsEverySchemaTheWriterKnows) {
    using browser_db_writer::Kind;
    const zz_test::TempFolder folder("zz-chromiumdb");
    for (const int schema : {20, 36, 69}) {
        SCOPED_TRACE("History schema " + std::to_string(schema));
        const fs::path file = folder.path() / ("History" + std::to_string(schema));
        std::string error;
        ASSERT_TRUE(browser_db_writer::WriteDatabase(
            file, Kind::ChromiumHistory, schema,
            {{"https://a.example/", "A \xc3\xa9", 13'300'000'000'000'000, 4},
             {"https://b.example/x?y", "", 0, 0}},
            {}, &error))
            << error;
        auto db = OpenFile(file, "History");
        ASSERT_TRUE(db);
        ReadStats stats;
        const auto rows = formats::chromiumdb::ReadChromiumHistory(*db, {}, stats);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].url, "https://a.example/");
        EXPECT_EQ(rows[0].title, "A \xc3\xa9");
        // The written 13,300,000,000,000,000 µs comes back scaled by 10; the 0 written for the
        // second row must stay 0.
        EXPECT_EQ(rows[0].lastVisit, 133'000'000'000'000'000u);
        EXPECT_EQ(rows[0].visitCount, 4u);
        EXPECT_EQ(rows[1].lastVisit, 0u);
    }
    for (const int schema : {5, 10, 24}) {
        SCOPED_TRACE("Cookies schema " + std::to_string(schema));
        const fs::path file = folder.path() / ("Cookies" + std::to_string(schema));
        std::string error;
        ASSERT_TRUE(browser_db_writer::WriteDatabase(
            file, Kind::ChromiumCookies, schema, {},
            {{".github.com", "_gh", "12345", "/", 13'300'000'000'000'001, 13'400'000'000'000'000,
              13'300'000'000'000'005},
             {"github.com", "sess", "x", "/", 13'300'000'000'000'002, 0, 13'300'000'000'000'002},
             {".github.com", "n", "abc", "/", 13'300'000'000'000'003, 13'500'000'000'000'000,
              13'300'000'000'000'003}},
            &error))
            << error;
        auto db = OpenFile(file, "Cookies");
        ASSERT_TRUE(db);
        ReadStats stats;
        const auto groups = formats::chromiumdb::ReadChromiumCookies(*db, {}, stats);
        // The two dotted-host cookies form one domain group and the undotted one forms a host
        // group.
        ASSERT_EQ(groups.size(), 2u) << "a domain cookie and a host cookie stay apart";
        EXPECT_EQ(groups[0].host, "github.com");
        EXPECT_TRUE(groups[0].domain);
        EXPECT_FALSE(groups[1].domain);
        EXPECT_EQ(groups[0].cookies, 2u);
        // Where the schema keeps values encrypted, the writer stores "v10" before each.
        const std::uint64_t prefix = schema == 5 ? 0 : 3;
        // Names and values of the two domain cookies: 3 + 5 + 1 + 3 = 12 bytes, plus 3 bytes of
        // prefix for each of the two where values are encrypted, 18 in all.
        EXPECT_EQ(groups[0].bytes, 3 + 5 + 1 + 3 + 2 * prefix);
        // Each field is the group's largest value scaled by 10: last access 5 beats 3 to give
        // ...050, creation 3 beats 1 to give ...030, and expiry 13,500,000,000,000,000 becomes
        // 135,000,000,000,000,000.
        EXPECT_EQ(groups[0].lastAccess, 133'000'000'000'000'050u);
        EXPECT_EQ(groups[0].created, 133'000'000'000'000'030u);
        EXPECT_EQ(groups[0].expires, 135'000'000'000'000'000u);
        // The host cookie's expiry of 0 stays 0 rather than being scaled.
        EXPECT_EQ(groups[1].expires, 0u);
    }
}

} // namespace
