/*
 * Tests the Firefox history and cookie readers, each opening a SQLite file through an in-memory
 * store. Sample files are checked against the sqlite3 command-line tool when it is installed.
 * Files built by the database writer at several schema numbers are checked against fixed values,
 * and the cookie expiry conversion is checked on its edge cases. Times come back as ticks,
 * 100-nanosecond units counted from 1601, and 116'444'736'000'000'000 is the tick count at 1970.
 */
#include "formats/firefoxdb/FirefoxDatabases.h"

#include "browser-db-writer/BrowserDbWriter.h"
#include "formats/sqlite/SqliteCli.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using formats::sqlite::BrowserDatabase;
using formats::sqlite::ReadStats;

const fs::path kSamples = fs::path(ZEZUVUR_SAMPLES_DIR) / "browsers" / "plaso-firefox-sqlite";

// The file is stored under `name`, and the reader is opened with that name, so a sample such as
// firefox_2_cookies.sqlite is read as cookies.sqlite. A failure is recorded as non-fatal, with the
// path and error, and null is returned.
std::unique_ptr<BrowserDatabase> OpenFile(const fs::path& file, const std::string& name) {
    const formats::MemoryStoreFiles store = zz_test::StoreOfFile(file, name);
    std::string error;
    auto db = BrowserDatabase::Open(store, name, &error);
    EXPECT_TRUE(db) << file << ": " << error;
    return db;
}

TEST(FirefoxDatabases, SamplesMatchTheSqliteTool) {
    if (!fs::is_directory(kSamples))
        GTEST_SKIP() << "no samples at " << kSamples;
    {
        auto db = OpenFile(kSamples / "places.sqlite", "places.sqlite");
        ASSERT_TRUE(db);
        ReadStats stats;
        // stats.rows counts the 92 rows the reader went through, while the result holds only the
        // single entry the SQL filter also yields first.
        const auto rows = formats::firefoxdb::ReadFirefoxHistory(*db, {}, stats);
        EXPECT_EQ(stats.error, "");
        EXPECT_EQ(stats.rows, 92u);
        ASSERT_EQ(rows.size(), 1u);
        const auto expected = zz_test::SqliteCliLines(
            kSamples / "places.sqlite",
            "SELECT url || char(9) || visit_count || char(9) || last_visit_date FROM moz_places "
            "WHERE visit_count > 0 OR last_visit_date IS NOT NULL ORDER BY id");
        // Subtracting the 1970 offset and dividing by 10 turns ticks back into the microseconds
        // that last_visit_date stores, so the two lines can be compared as text.
        if (expected)
            EXPECT_EQ(rows[0].url + '\t' + std::to_string(rows[0].visitCount) + '\t' +
                          std::to_string((rows[0].lastVisit - 116'444'736'000'000'000u) / 10),
                      expected->at(0));
        else
            std::cout << "sqlite3 is not installed: counts are not checked against it\n";
    }
    // For each sample, the cookie rows read and the host-and-path groups the reader should form
    // from them.
    const struct {
        const char* file;
        std::uint64_t cookies;
        std::size_t groups;
    } samples[] = {{"firefox_2_cookies.sqlite", 90, 46}, {"firefox_10_cookies.sqlite", 13, 5}};
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.file);
        auto db = OpenFile(kSamples / sample.file, "cookies.sqlite");
        ASSERT_TRUE(db);
        ReadStats stats;
        const auto groups = formats::firefoxdb::ReadFirefoxCookies(*db, {}, stats);
        EXPECT_EQ(stats.error, "");
        EXPECT_EQ(stats.rows, sample.cookies);
        ASSERT_EQ(groups.size(), sample.groups);
        // The query groups by host and path in order of the first rowid. Bytes are the lengths of
        // name plus value taken as blobs, which the reader's `bytes` must equal.
        const auto expected = zz_test::SqliteCliLines(
            kSamples / sample.file,
            "SELECT host || char(9) || path || char(9) || count(*) || char(9) || "
            "sum(length(CAST(name AS BLOB)) + length(CAST(value AS BLOB))) || char(9) || "
            "max(lastAccessed) || char(9) || max(expiry) FROM moz_cookies GROUP BY host, path "
            "ORDER BY min(rowid)");
        if (!expected) {
            std::cout << "sqlite3 is not installed: counts are not checked against it\n";
            continue;
        }
        std::vector<std::string> got;
        // A domain group gets its leading dot back, as moz_cookies stores the host. The last
        // access is turned back into microseconds by dividing by 10, and the expiry into seconds
        // by dividing by 10'000'000.
        for (const auto& group : groups)
            got.push_back(
                (group.domain ? "." : "") + group.host + '\t' + group.path + '\t' +
                std::to_string(group.cookies) + '\t' + std::to_string(group.bytes) + '\t' +
                std::to_string((group.lastAccess - 116'444'736'000'000'000u) / 10) + '\t' +
                std::to_string((group.expires - 116'444'736'000'000'000u) / 10'000'000));
        EXPECT_EQ(got, *expected);
    }
}

TEST(FirefoxDatabases, ReadsEverySchemaTheWriterKnows) {
    using browser_db_writer::Kind;
    const zz_test::TempFolder folder("zz-firefoxdb");
    for (const int schema : {10, 70}) {
        SCOPED_TRACE("places schema " + std::to_string(schema));
        const fs::path file = folder.path() / ("places" + std::to_string(schema));
        std::string error;
        ASSERT_TRUE(browser_db_writer::WriteDatabase(
            file, Kind::FirefoxPlaces, schema,
            {{"https://visited.example/", "V", 1'700'000'000'000'000, 2},
             {"https://bookmarked.example/", "B", 0, 0},
             {"https://imported.example/", "I", 1'600'000'000'000'000, 0}},
            {}, &error))
            << error;
        auto db = OpenFile(file, "places.sqlite");
        ASSERT_TRUE(db);
        ReadStats stats;
        const auto rows = formats::firefoxdb::ReadFirefoxHistory(*db, {}, stats);
        // Of the three places written, the one with neither a time nor a visit is dropped. The
        // imported one, which has a time but zero visits, is kept, and both come back in the order
        // written.
        ASSERT_EQ(rows.size(), 2u) << "a place never visited leaves no trace";
        EXPECT_EQ(rows[0].url, "https://visited.example/");
        EXPECT_EQ(rows[0].lastVisit, 116'444'736'000'000'000u + 17'000'000'000'000'000u);
        EXPECT_EQ(rows[0].visitCount, 2u);
        EXPECT_EQ(rows[1].url, "https://imported.example/");
        EXPECT_EQ(stats.skipped, 0u);
    }
    for (const int schema : {1, 5, 12}) {
        SCOPED_TRACE("cookies schema " + std::to_string(schema));
        const fs::path file = folder.path() / ("cookies" + std::to_string(schema));
        std::string error;
        // The first two cookies share host .github.com and path /, and the third has its own host
        // and path /x, which makes two groups. The first group's bytes are "_gh" plus "12345" (8)
        // and "n" plus "" (1), giving 9.
        ASSERT_TRUE(browser_db_writer::WriteDatabase(
            file, Kind::FirefoxCookies, schema, {},
            {{".github.com", "_gh", "12345", "/", 1'700'000'000'000'000, 1'800'000'000,
              1'700'000'000'000'009},
             {".github.com", "n", "", "/", 1'700'000'000'000'001, 1'750'000'000,
              1'700'000'000'000'001},
             {"gist.github.com", "s", "v", "/x", 1'700'000'000'000'002, 0, 1'700'000'000'000'002}},
            &error))
            << error;
        auto db = OpenFile(file, "cookies.sqlite");
        ASSERT_TRUE(db);
        ReadStats stats;
        const auto groups = formats::firefoxdb::ReadFirefoxCookies(*db, {}, stats);
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_EQ(groups[0].host, "github.com");
        EXPECT_TRUE(groups[0].domain);
        EXPECT_EQ(groups[0].cookies, 2u);
        EXPECT_EQ(groups[0].bytes, 3u + 5 + 1);
        // The larger expiry of the group, 1'800'000'000 seconds, multiplied by 10'000'000 and
        // added to the 1970 offset.
        EXPECT_EQ(groups[0].expires, 116'444'736'000'000'000u + 18'000'000'000'000'000u);
        EXPECT_EQ(groups[1].path, "/x");
        // Firefox 3.0 kept neither time.
        EXPECT_EQ(groups[0].lastAccess,
                  schema == 1 ? 0u : 116'444'736'000'000'000u + 17'000'000'000'000'090u);
        // Each time is the group's largest: 1'700'000'000'000'009 and 1'700'000'000'000'001
        // microseconds, multiplied by 10 onto the 1970 offset, give ...090 and ...010.
        EXPECT_EQ(groups[0].created,
                  schema == 1 ? 0u : 116'444'736'000'000'000u + 17'000'000'000'000'010u);
    }
}

// 1'800'000'000 seconds and 1'800'000'000'000 milliseconds give the same ticks, so the unit is
// told by size. Zero, negative values and INT64_MAX all give 0.
TEST(FirefoxDatabases, CookieExpiryInSecondsOrMilliseconds) {
    using formats::firefoxdb::TicksFromCookieExpiry;
    const std::uint64_t epoch = 116'444'736'000'000'000u;
    EXPECT_EQ(TicksFromCookieExpiry(0), 0u);
    EXPECT_EQ(TicksFromCookieExpiry(-5), 0u);
    EXPECT_EQ(TicksFromCookieExpiry(1'800'000'000), epoch + 18'000'000'000'000'000u);
    EXPECT_EQ(TicksFromCookieExpiry(1'800'000'000'000), epoch + 18'000'000'000'000'000u);
    EXPECT_EQ(TicksFromCookieExpiry(INT64_MAX), 0u);
}

} // namespace
