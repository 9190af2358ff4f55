/*
 * Tests BrowserDatabase, which opens a SQLite file held in a MemoryStoreFiles store through a
 * private copy on disk, along with TableRows and the history reader built on it. Helpers build
 * real databases with SQLite and snapshot a folder, so a test can prove that reading left the
 * folder untouched. The cases cover rows that live only in a write-ahead log, where the copy goes
 * and with what permissions, and its removal with the object. They also cover column selection,
 * hostile files, a scan timeout and the row and text limits.
 */
#include "formats/sqlite/BrowserDatabase.h"

#include "browser-db-writer/BrowserDbWriter.h"
#include "formats/chromiumdb/ChromiumDatabases.h"
#include "formats/sqlite/TableRows.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "support/ToolRunner.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using browser_db_writer::FixtureDatabase;
using browser_db_writer::Kind;
using formats::MemoryStoreFiles;
using formats::sqlite::BrowserDatabase;

// The 16 header bytes every SQLite file starts with; the explicit length keeps the final NUL.
const std::string kHeader("SQLite format 3\0", 16);

// The bytes of a database made by `sql` (in rollback-journal mode, so nothing lies beside it).
std::string MakeDatabase(const std::string& sql) {
    const zz_test::TempFolder folder("zz-sqlite");
    const fs::path file = folder.path() / "db";
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    // The database is closed before its file is read, so every change has reached the file.
    sqlite3_close(db);
    return zz_test::ReadFile(file);
}

// Names, sizes, modification times and contents of the files of a folder: what reading must
// leave as it was.
std::string Listing(const fs::path& folder) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // lstat describes a symbolic link itself. Mode, size and nanosecond mtime catch any write
        // or touch, and the content hash catches a rewrite that kept them.
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        std::ostringstream line;
        line << entry.path().filename().string() << ' ' << info.st_mode << ' ' << info.st_size
             << ' ' << info.st_mtim.tv_sec << '.' << info.st_mtim.tv_nsec << ' '
             << std::hash<std::string>{}(zz_test::ReadFile(entry.path()));
        lines.push_back(line.str());
    }
    // Sorted because directory_iterator order is unspecified; two listings of an unchanged folder
    // then compare equal.
    std::sort(lines.begin(), lines.end());
    std::string listing;
    for (const auto& line : lines)
        listing += line + '\n';
    return listing;
}

// A running browser: History in WAL mode, held open, its last rows only in History-wal. The
// reader is given the files through a store loaded from that folder, and must see every row
// while the folder stays exactly as it was.
TEST(BrowserDatabase, ReadsRowsOnlyInTheWalAndLeavesTheSourceAlone) {
    const zz_test::TempFolder profile("zz-live");
    std::string error;
    auto live = FixtureDatabase::Create(profile.path() / "History", Kind::ChromiumHistory, 69, true,
                                        &error);
    ASSERT_TRUE(live) << error;
    ASSERT_TRUE(live->add({"https://old.example/", "old", 13'300'000'000'000'000, 1}));
    // The checkpoint moves the first row into History itself. Rows added after it exist only in
    // History-wal.
    ASSERT_TRUE(live->checkpoint()) << live->lastError();
    ASSERT_TRUE(live->add({"https://new.example/a", "new a", 13'380'000'000'000'000, 2}));
    ASSERT_TRUE(live->add({"https://new.example/b", "new b", 13'380'000'000'000'001, 3}));

    const std::string before = Listing(profile.path());
    // Without a log file this test would not reach the log path at all.
    ASSERT_NE(before.find("History-wal"), std::string::npos);
    // The reader is given only this store, filled with the fixture's current file bytes, never the
    // folder itself.
    MemoryStoreFiles store(profile.path().string());
    for (const auto& [name, bytes] : live->files())
        store.add(name, bytes);

    auto read = [&](const MemoryStoreFiles& from) {
        auto db = BrowserDatabase::Open(from, "History", &error);
        EXPECT_TRUE(db) << error;
        formats::sqlite::ReadStats stats;
        auto rows = db ? formats::chromiumdb::ReadChromiumHistory(*db, {}, stats)
                       : std::vector<formats::sqlite::HistoryRow>{};
        EXPECT_EQ(stats.error, "");
        return rows;
    };
    const auto rows = read(store);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].url, "https://new.example/b");
    EXPECT_EQ(rows[2].visitCount, 3u);
    // The stored time is multiplied by ten: 13,380,000,000,000,001 × 10 = 133,800,000,000,000,010.
    EXPECT_EQ(rows[2].lastVisit, 133'800'000'000'000'010u);

    // A copy of the store without the log; only the checkpointed row remains.
    MemoryStoreFiles withoutLog = store;
    withoutLog.remove("History-wal");
    EXPECT_EQ(read(withoutLog).size(), 1u) << "the newer rows are in the log alone";

    // Names, modes, sizes, mtimes and contents must all match the snapshot taken before reading.
    EXPECT_EQ(Listing(profile.path()), before);
}

TEST(BrowserDatabase, TheCopyIsPrivateAndGoesWithTheObject) {
    const zz_test::TempFolder runtime("zz-runtime");
    ::chmod(runtime.path().c_str(), 0700);
    MemoryStoreFiles store;
    store.add("Cookies", MakeDatabase("CREATE TABLE cookies(host_key, path)"));
    std::string error;
    // First pass: XDG_RUNTIME_DIR is the prepared folder, so the copy is made inside it. Second
    // pass: it names a path that does not exist, so the copy falls back to the system temp
    // directory.
    for (const bool usable : {true, false}) {
        SCOPED_TRACE(usable ? "runtime folder" : "no usable runtime folder");
        const zz_test::ScopedEnv env("XDG_RUNTIME_DIR",
                                     usable ? runtime.path().string() : "/nonexistent/run");
        fs::path folder;
        {
            auto db = BrowserDatabase::Open(store, "Cookies", &error);
            ASSERT_TRUE(db) << error;
            folder = db->copyFolder();
            EXPECT_EQ(folder.parent_path(), usable ? runtime.path() : fs::temp_directory_path());
            struct stat info {};
            ASSERT_EQ(::stat(folder.c_str(), &info), 0);
            // The folder is accessible only to its owner, and the copied file "db" is readable and
            // writable only by its owner.
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            ASSERT_EQ(::stat((folder / "db").c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            // Table lookup ignores case. columns() lists declared names in order and is empty for
            // a table that does not exist.
            EXPECT_TRUE(db->hasTable("COOKIES"));
            EXPECT_EQ(db->columns("cookies"), (std::vector<std::string>{"host_key", "path"}));
            EXPECT_TRUE(db->columns("urls").empty());
        }
        EXPECT_FALSE(fs::exists(folder));
    }
}

// Columns asked for but missing read as NULL; a required one missing makes the table unread.
TEST(BrowserDatabase, SelectsOnlyTheColumnsPresent) {
    MemoryStoreFiles store;
    store.add("db",
              MakeDatabase("CREATE TABLE t(a, b); INSERT INTO t VALUES('x', 7), (NULL, 'y')"));
    std::string error;
    auto db = BrowserDatabase::Open(store, "db", &error);
    ASSERT_TRUE(db) << error;
    using formats::sqlite::TableRows;
    using Read = formats::sqlite::WantedColumn::Read;
    // Three wanted columns, read by position: b as a value, "gone" which the table lacks, and a
    // read as its byte length. A missing column is not an error unless it is marked required.
    auto rows = TableRows::Open(*db, "t", {{"b"}, {"gone"}, {"a", Read::ByteLength}}, &error);
    ASSERT_TRUE(rows) << error;
    EXPECT_FALSE(rows->present(1));
    ASSERT_EQ(rows->next(), TableRows::Step::Row);
    EXPECT_EQ(rows->integer(0), 7);
    EXPECT_TRUE(rows->isNull(1));
    // "x" has a byte length of 1.
    EXPECT_EQ(rows->integer(2), 1);
    ASSERT_EQ(rows->next(), TableRows::Step::Row);
    // In the second row, b holds the text "y": it reads as 0 as an integer but as "y" as text. a
    // is NULL, so its byte length reads as NULL too.
    EXPECT_EQ(rows->integer(0), 0) << "text where a number was wanted";
    EXPECT_EQ(rows->text(0), "y");
    EXPECT_TRUE(rows->isNull(2));
    EXPECT_EQ(rows->next(), TableRows::Step::End);

    // The third field marks c as required, so its absence fails the open with a message naming it.
    EXPECT_FALSE(TableRows::Open(*db, "t", {{"a"}, {"c", Read::Value, true}}, &error));
    EXPECT_NE(error.find("no column c"), std::string::npos) << error;
}

// Builds a urls table whose columns have the names the history reader asks for. Each given URL
// becomes a row with visit count 1 and a fixed visit time.
std::string HistoryWithUrls(const std::vector<std::string>& urls) {
    std::string sql = "CREATE TABLE urls(id INTEGER PRIMARY KEY,url LONGVARCHAR,title LONGVARCHAR,"
                      "visit_count INTEGER,typed_count INTEGER,last_visit_time INTEGER,hidden "
                      "INTEGER);";
    for (const auto& url : urls)
        sql += "INSERT INTO urls(url, title, visit_count, last_visit_time) VALUES('" + url +
               "', 't', 1, 13300000000000000);";
    return MakeDatabase(sql);
}

TEST(BrowserDatabase, HostileFilesAreErrorsOrSkipsNeverCrashes) {
    // Fails: either at opening or at reading, depending on where SQLite meets the damage.
    enum class Outcome { OpenFails, ReadFails, Fails, Reads };
    // An empty wal means no History-wal file is added. rows and skipped are checked only for
    // Reads.
    struct Case {
        const char* what;
        std::string bytes;
        Outcome outcome;
        std::size_t rows = 0;
        std::uint64_t skipped = 0;
        std::string wal = {};
    };
    const std::string valid = HistoryWithUrls({"https://a/", "https://b/"});
    std::string randomTail = kHeader;
    // Seed 7 makes the 8192 bytes after the header the same on every run.
    std::mt19937 random(7);
    while (randomTail.size() < 8192)
        randomTail += static_cast<char>(random());
    std::string manyRows = "CREATE TABLE urls(id INTEGER PRIMARY KEY, url, title);";
    manyRows += "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000) "
                "INSERT INTO urls(url, title) SELECT 'https://x/' || i || hex(randomblob(50)), "
                "'title' FROM n;";
    // 3000 rows, each with 100 hex characters from randomblob(50), fill many pages. Keeping only
    // the first 12,288 bytes leaves most of those pages absent.
    const std::string truncated = MakeDatabase(manyRows).substr(0, 3 * 4096);
    // 100 KiB is over the 64 KiB URL cap checked below, and 5 MiB is far over it. The enormous
    // case keeps the two short URLs and counts the other three as skipped.
    const std::string longUrl = "https://long/" + std::string(100 * 1024, 'a');
    const std::string hugeUrl = "https://huge/" + std::string(5 * 1024 * 1024, 'b');

    // A view, a column named rowid or a WITHOUT ROWID table under the name urls must fail the
    // read. A trigger does not, and its row still comes back. Text in number columns and huge
    // reals still read as rows. A -wal that holds no valid log is passed over, and the main file's
    // two rows are read.
    const std::vector<Case> cases = {
        {"not SQLite", "GIF89a" + std::string(1000, '\0'), Outcome::OpenFails},
        {"empty", "", Outcome::OpenFails},
        {"a header and nothing else", kHeader + std::string(84, '\0'), Outcome::OpenFails},
        {"random bytes after a valid header", randomTail, Outcome::OpenFails},
        {"truncated", truncated, Outcome::Fails},
        {"no url column",
         MakeDatabase("CREATE TABLE urls(id INTEGER PRIMARY KEY, title); INSERT INTO urls "
                      "VALUES(1, 'x')"),
         Outcome::ReadFails},
        {"only a url column", MakeDatabase("CREATE TABLE urls(url); INSERT INTO urls VALUES('u')"),
         Outcome::Reads, 1},
        {"a view named urls",
         MakeDatabase("CREATE TABLE other(url); INSERT INTO other VALUES('u');"
                      "CREATE VIEW urls AS SELECT url FROM other"),
         Outcome::ReadFails},
        {"a trigger on urls",
         MakeDatabase("CREATE TABLE urls(url); INSERT INTO urls VALUES('u');"
                      "CREATE TRIGGER t AFTER UPDATE ON urls BEGIN DELETE FROM urls; END"),
         Outcome::Reads, 1},
        {"load_extension in a generated column written into the schema",
         MakeDatabase("CREATE TABLE urls(url, title); INSERT INTO urls(url) VALUES('u');"
                      "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql='CREATE TABLE "
                      "urls(url, title AS (load_extension(''/nowhere'')))' WHERE name='urls'"),
         Outcome::Fails},
        // Generated columns are hidden from the column list, so they are never evaluated.
        {"a generated column too large to hold",
         MakeDatabase("CREATE TABLE urls(url, title AS (zeroblob(100000000)));"
                      "INSERT INTO urls(url) VALUES('u'), ('v')"),
         Outcome::Reads, 2, 0},
        {"a column named rowid",
         MakeDatabase("CREATE TABLE urls(rowid, url); INSERT INTO urls VALUES(1, 'u')"),
         Outcome::ReadFails},
        {"a table without rowid",
         MakeDatabase("CREATE TABLE urls(url TEXT PRIMARY KEY, title) WITHOUT ROWID;"
                      "INSERT INTO urls VALUES('u', 't')"),
         Outcome::ReadFails},
        {"enormous addresses",
         HistoryWithUrls({"https://a/", longUrl, hugeUrl, "https://b/", hugeUrl}), Outcome::Reads,
         2, 3},
        {"numbers stored as text and huge reals",
         MakeDatabase("CREATE TABLE urls(url, visit_count, last_visit_time);"
                      "INSERT INTO urls VALUES('u', 'many', 1e300), ('v', -5, -1)"),
         Outcome::Reads, 2},
        {"a -wal that is no log", valid, Outcome::Reads, 2, 0, std::string(4096, 'w')},
        {"a -wal with a log's magic and nothing valid after it", valid, Outcome::Reads, 2, 0,
         std::string("\x37\x7f\x06\x82", 4) + std::string(5000, '\x55')},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        MemoryStoreFiles store;
        store.add("History", test.bytes);
        // Only cases that carry log bytes get a History-wal beside History.
        if (!test.wal.empty())
            store.add("History-wal", test.wal);
        std::string error;
        auto db = BrowserDatabase::Open(store, "History", &error);
        // A failed open must carry an error. For Fails, a successful open moves the check to the
        // read.
        if (test.outcome == Outcome::OpenFails || (test.outcome == Outcome::Fails && !db)) {
            EXPECT_FALSE(db);
            EXPECT_NE(error, "");
            continue;
        }
        ASSERT_TRUE(db) << error;
        formats::sqlite::ReadStats stats;
        const auto rows = formats::chromiumdb::ReadChromiumHistory(*db, {}, stats);
        if (test.outcome == Outcome::ReadFails || test.outcome == Outcome::Fails) {
            EXPECT_NE(stats.error, "");
            continue;
        }
        EXPECT_EQ(stats.error, "");
        EXPECT_EQ(rows.size(), test.rows);
        EXPECT_EQ(stats.skipped, test.skipped);
        // Every row that is read must fit the caps of 64 KiB per URL and 4096 bytes per title.
        for (const auto& row : rows) {
            EXPECT_LE(row.url.size(), 64u * 1024);
            EXPECT_LE(row.title.size(), 4096u);
        }
    }
}

// A query that runs over its time is interrupted, with a message, not waited for.
TEST(BrowserDatabase, AScanOverItsTimeIsInterrupted) {
    MemoryStoreFiles store;
    store.add("History",
              MakeDatabase("CREATE TABLE urls(id INTEGER PRIMARY KEY, url);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE "
                           "i<200000) INSERT INTO urls(url) SELECT 'https://x/' || i FROM n;"));
    formats::sqlite::OpenLimits limits;
    // A 1 ms budget for 200,000 rows. The interrupt may come during open or during the read, and
    // either way the message must mention it.
    limits.scanTime = std::chrono::milliseconds(1);
    std::string error;
    auto db = BrowserDatabase::Open(store, "History", &error, limits);
    if (!db) {
        EXPECT_NE(error.find("interrupt"), std::string::npos) << error;
        return;
    }
    formats::sqlite::ReadStats stats;
    const auto rows = formats::chromiumdb::ReadChromiumHistory(*db, {}, stats);
    EXPECT_NE(stats.error.find("interrupt"), std::string::npos) << stats.error;
    // The interrupted read returns only the rows gathered before it stopped.
    EXPECT_LT(rows.size(), 200000u);
}

// The row and text limits end a read early and say so.
TEST(BrowserDatabase, LimitsEndTheReadAndSaySo) {
    MemoryStoreFiles store;
    store.add("History", HistoryWithUrls({"https://a/", "https://b/", "https://c/"}));
    std::string error;
    auto db = BrowserDatabase::Open(store, "History", &error);
    ASSERT_TRUE(db) << error;
    formats::sqlite::ReadLimits limits;
    // Two rows allowed out of three stored, so the read stops early and marks itself truncated.
    limits.maxRows = 2;
    formats::sqlite::ReadStats stats;
    EXPECT_EQ(formats::chromiumdb::ReadChromiumHistory(*db, limits, stats).size(), 2u);
    EXPECT_TRUE(stats.truncated);
    limits = {};
    // Each URL alone is 10 bytes of text, so a second row would pass 15 bytes, and the read stops
    // after one.
    limits.maxTextBytes = 15;
    // The stats are reset so that truncated reflects this read alone.
    stats = {};
    EXPECT_EQ(formats::chromiumdb::ReadChromiumHistory(*db, limits, stats).size(), 1u);
    EXPECT_TRUE(stats.truncated);
}

} // namespace
