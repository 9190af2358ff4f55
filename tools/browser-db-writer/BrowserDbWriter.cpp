/*
 * Writes SQLite database files laid out like browser history and cookie stores, for use as test
 * fixtures. Schema picks the CREATE text for a kind and version, and FixtureDatabase::Create makes
 * a new file with that schema and records the version. The add overloads then insert visits or
 * cookies through the Insert helper, choosing columns by kind and version. files returns the bytes
 * of the database and, in WAL mode, of its -wal file; WriteDatabase combines all of these steps in
 * one transaction.
 */
#include "browser-db-writer/BrowserDbWriter.h"

#include <sqlite3.h>

#include <fstream>
#include <sstream>

namespace browser_db_writer {

namespace {

// The CREATE statements of each kind and schema version, as those browsers wrote them.
const char* Schema(Kind kind, int schema) {
    // Returns nullptr for any version not listed here; Create turns that into a "no such schema
    // version" error.
    switch (kind) {
    case Kind::ChromiumHistory:
        if (schema == 20)
            return "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY,value "
                   "LONGVARCHAR);"
                   "CREATE TABLE urls(id INTEGER PRIMARY KEY,url LONGVARCHAR,title LONGVARCHAR,"
                   "visit_count INTEGER DEFAULT 0 NOT NULL,typed_count INTEGER DEFAULT 0 NOT NULL,"
                   "last_visit_time INTEGER NOT NULL,hidden INTEGER DEFAULT 0 NOT NULL,"
                   "favicon_id INTEGER DEFAULT 0 NOT NULL);"
                   "CREATE TABLE visits(id INTEGER PRIMARY KEY,url INTEGER NOT NULL,"
                   "visit_time INTEGER NOT NULL,from_visit INTEGER,transition INTEGER DEFAULT 0 "
                   "NOT NULL,segment_id INTEGER,is_indexed BOOLEAN,visit_duration INTEGER "
                   "DEFAULT 0 NOT NULL);";
        // Versions 36 and 69 share this text.
        if (schema == 36 || schema == 69)
            return "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value "
                   "LONGVARCHAR);"
                   "CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT,url LONGVARCHAR,"
                   "title LONGVARCHAR,visit_count INTEGER DEFAULT 0 NOT NULL,typed_count INTEGER "
                   "DEFAULT 0 NOT NULL,last_visit_time INTEGER NOT NULL,hidden INTEGER DEFAULT 0 "
                   "NOT NULL);"
                   "CREATE TABLE visits(id INTEGER PRIMARY KEY AUTOINCREMENT,url INTEGER NOT NULL,"
                   "visit_time INTEGER NOT NULL,from_visit INTEGER,transition INTEGER DEFAULT 0 "
                   "NOT NULL,segment_id INTEGER,visit_duration INTEGER DEFAULT 0 NOT NULL);";
        return nullptr;
    case Kind::ChromiumCookies:
        if (schema == 5)
            return "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY,value "
                   "LONGVARCHAR);"
                   "CREATE TABLE cookies (creation_utc INTEGER NOT NULL UNIQUE PRIMARY KEY,"
                   "host_key TEXT NOT NULL,name TEXT NOT NULL,value TEXT NOT NULL,path TEXT NOT "
                   "NULL,expires_utc INTEGER NOT NULL,secure INTEGER NOT NULL,httponly INTEGER "
                   "NOT NULL,last_access_utc INTEGER NOT NULL, has_expires INTEGER DEFAULT 1, "
                   "persistent INTEGER DEFAULT 1);";
        if (schema == 10)
            return "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value "
                   "LONGVARCHAR);"
                   "CREATE TABLE cookies (creation_utc INTEGER NOT NULL,host_key TEXT NOT NULL,"
                   "name TEXT NOT NULL,value TEXT NOT NULL,path TEXT NOT NULL,expires_utc INTEGER "
                   "NOT NULL,is_secure INTEGER NOT NULL,is_httponly INTEGER NOT NULL,"
                   "last_access_utc INTEGER NOT NULL, has_expires INTEGER NOT NULL DEFAULT 1, "
                   "is_persistent INTEGER NOT NULL DEFAULT 1,priority INTEGER NOT NULL DEFAULT 1,"
                   "encrypted_value BLOB DEFAULT '',firstpartyonly INTEGER NOT NULL DEFAULT 0,"
                   "UNIQUE (host_key, name, path));";
        if (schema == 24)
            return "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value "
                   "LONGVARCHAR);"
                   "CREATE TABLE cookies(creation_utc INTEGER NOT NULL,host_key TEXT NOT NULL,"
                   "top_frame_site_key TEXT NOT NULL,name TEXT NOT NULL,value TEXT NOT NULL,"
                   "encrypted_value BLOB NOT NULL,path TEXT NOT NULL,expires_utc INTEGER NOT NULL,"
                   "is_secure INTEGER NOT NULL,is_httponly INTEGER NOT NULL,last_access_utc "
                   "INTEGER NOT NULL,has_expires INTEGER NOT NULL,is_persistent INTEGER NOT NULL,"
                   "priority INTEGER NOT NULL,samesite INTEGER NOT NULL,source_scheme INTEGER NOT "
                   "NULL,source_port INTEGER NOT NULL,last_update_utc INTEGER NOT NULL,"
                   "source_type INTEGER NOT NULL,has_cross_site_ancestor INTEGER NOT NULL);";
        return nullptr;
    case Kind::FirefoxPlaces:
        if (schema == 10)
            return "CREATE TABLE moz_places (   id INTEGER PRIMARY KEY, url LONGVARCHAR, title "
                   "LONGVARCHAR, rev_host LONGVARCHAR, visit_count INTEGER DEFAULT 0, hidden "
                   "INTEGER DEFAULT 0 NOT NULL, typed INTEGER DEFAULT 0 NOT NULL, favicon_id "
                   "INTEGER, frecency INTEGER DEFAULT -1 NOT NULL, last_visit_date INTEGER );";
        if (schema == 70)
            return "CREATE TABLE moz_places (   id INTEGER PRIMARY KEY, url LONGVARCHAR, title "
                   "LONGVARCHAR, rev_host LONGVARCHAR, visit_count INTEGER DEFAULT 0, hidden "
                   "INTEGER DEFAULT 0 NOT NULL, typed INTEGER DEFAULT 0 NOT NULL, frecency "
                   "INTEGER DEFAULT -1 NOT NULL, last_visit_date INTEGER , guid TEXT, "
                   "foreign_count INTEGER DEFAULT 0 NOT NULL, url_hash INTEGER DEFAULT 0 NOT NULL "
                   ", description TEXT, preview_image_url TEXT, site_name TEXT, origin_id "
                   "INTEGER, recalc_frecency INTEGER NOT NULL DEFAULT 0, alt_frecency INTEGER, "
                   "recalc_alt_frecency INTEGER NOT NULL DEFAULT 0);";
        return nullptr;
    case Kind::FirefoxCookies:
        if (schema == 1)
            return "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, host "
                   "TEXT, path TEXT,expiry INTEGER, isSecure INTEGER, isHttpOnly INTEGER);";
        if (schema == 5)
            return "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, baseDomain TEXT, appId "
                   "INTEGER DEFAULT 0, inBrowserElement INTEGER DEFAULT 0, name TEXT, value TEXT, "
                   "host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, creationTime "
                   "INTEGER, isSecure INTEGER, isHttpOnly INTEGER, CONSTRAINT moz_uniqueid UNIQUE "
                   "(name, host, path, appId, inBrowserElement));";
        if (schema == 12)
            return "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT "
                   "NULL DEFAULT '', name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, "
                   "lastAccessed INTEGER, creationTime INTEGER, isSecure INTEGER, isHttpOnly "
                   "INTEGER, inBrowserElement INTEGER DEFAULT 0, sameSite INTEGER DEFAULT 0, "
                   "rawSameSite INTEGER DEFAULT 0, schemeMap INTEGER DEFAULT 0, CONSTRAINT "
                   "moz_uniqueid UNIQUE (name, host, path, originAttributes));";
        return nullptr;
    }
    return nullptr;
}

bool IsChromium(Kind kind) {
    return kind == Kind::ChromiumHistory || kind == Kind::ChromiumCookies;
}

// A statement with its values bound in order; each value is text, a blob or an integer.
class Insert {
public:
    // If preparing the statement fails, failed_ makes every binder a no-op, and run then reports
    // the database's error message.
    Insert(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
            failed_ = true;
    }
    ~Insert() { sqlite3_finalize(statement_); }
    // index_ is pre-incremented because SQLite numbers parameters from 1; the values must be bound
    // in the same order as the ? marks in the SQL.
    Insert& text(std::string_view value) {
        if (!failed_)
            sqlite3_bind_text64(statement_, ++index_, value.data(), value.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8);
        return *this;
    }
    Insert& blob(std::string_view value) {
        if (!failed_)
            sqlite3_bind_blob64(statement_, ++index_, value.data(), value.size(), SQLITE_TRANSIENT);
        return *this;
    }
    Insert& integer(std::int64_t value) {
        if (!failed_)
            sqlite3_bind_int64(statement_, ++index_, value);
        return *this;
    }
    Insert& null() {
        if (!failed_)
            sqlite3_bind_null(statement_, ++index_);
        return *this;
    }
    // An insert succeeds only when a single step returns SQLITE_DONE. The error pointer must be
    // non-null, because it is written on every failure.
    bool run(std::string* error) {
        if (!failed_ && sqlite3_step(statement_) == SQLITE_DONE)
            return true;
        *error = sqlite3_errmsg(db_);
        return false;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
    int index_ = 0;
    bool failed_ = false;
};

// The file is read in binary mode, so the bytes come back unchanged, with no newline translation.
std::string ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace

// error must be non-null, because every failure path writes to it. On failure a null pointer is
// returned, and any opened handle is closed by the destructor.
std::unique_ptr<FixtureDatabase> FixtureDatabase::Create(const std::filesystem::path& file,
                                                         Kind kind, int schema, bool wal,
                                                         std::string* error) {
    const char* sql = Schema(kind, schema);
    if (sql == nullptr) {
        *error = "no such schema version: " + std::to_string(schema);
        return nullptr;
    }
    std::error_code ignored;
    // An existing file is refused, so a fixture always starts empty and never overwrites earlier
    // data.
    if (std::filesystem::exists(file, ignored)) {
        *error = file.string() + " exists";
        return nullptr;
    }
    auto self = std::unique_ptr<FixtureDatabase>(new FixtureDatabase());
    self->file_ = file;
    self->kind_ = kind;
    self->schema_ = schema;
    if (sqlite3_open_v2(file.c_str(), &self->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        *error = self->db_ ? sqlite3_errmsg(self->db_) : "cannot open " + file.string();
        return nullptr;
    }
    // Turning off auto-checkpointing keeps committed pages in the -wal file until checkpoint is
    // called, so files can capture a database whose data is still only in the WAL.
    std::string setup = wal ? "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;" : "";
    setup += sql;
    if (IsChromium(kind))
        setup += "INSERT INTO meta(key, value) VALUES('version', '" + std::to_string(schema) +
                 "'), ('last_compatible_version', '16');";
    else
        setup += "PRAGMA user_version=" + std::to_string(schema) + ";";
    // sqlite3_exec runs all the statements of the concatenated setup text in order and stops at
    // the first error.
    if (!self->exec(setup)) {
        *error = self->error_;
        return nullptr;
    }
    return self;
}

FixtureDatabase::~FixtureDatabase() {
    if (db_)
        sqlite3_close_v2(db_);
}

bool FixtureDatabase::exec(std::string_view sql) {
    char* message = nullptr;
    // The string_view is copied because sqlite3_exec needs a NUL-terminated string.
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    // The message from exec is preferred when there is one; it is freed afterwards, and freeing a
    // null pointer does nothing.
    error_ = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
}

bool FixtureDatabase::checkpoint() {
    // TRUNCATE copies the WAL content into the main file and leaves the -wal file at zero bytes.
    if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) ==
        SQLITE_OK)
        return true;
    error_ = sqlite3_errmsg(db_);
    return false;
}

bool FixtureDatabase::add(const Visit& visit) {
    if (kind_ == Kind::ChromiumHistory) {
        // typed_count and hidden are fixed at 0; only url, title, visit count and last visit come
        // from the Visit.
        Insert url(db_, "INSERT INTO urls(url, title, visit_count, typed_count, last_visit_time, "
                        "hidden) VALUES(?, ?, ?, 0, ?, 0)");
        if (!url.text(visit.url)
                 .text(visit.title)
                 .integer(visit.visitCount)
                 .integer(visit.lastVisit)
                 .run(&error_))
            return false;
        Insert row(db_, "INSERT INTO visits(url, visit_time, transition) VALUES(?, ?, 805306368)");
        // The visit row points to the urls row through sqlite3_last_insert_rowid, so the urls
        // insert must run first and succeed; the early return above ensures that.
        return row.integer(sqlite3_last_insert_rowid(db_)).integer(visit.lastVisit).run(&error_);
    }
    if (kind_ == Kind::FirefoxPlaces) {
        Insert place(db_, "INSERT INTO moz_places(url, title, visit_count, last_visit_date) "
                          "VALUES(?, ?, ?, ?)");
        place.text(visit.url).text(visit.title).integer(visit.visitCount);
        // A lastVisit of 0 is stored as NULL in last_visit_date, not as the number 0.
        if (visit.lastVisit == 0)
            place.null();
        else
            place.integer(visit.lastVisit);
        return place.run(&error_);
    }
    error_ = "not a history database";
    return false;
}

bool FixtureDatabase::add(const Cookie& cookie) {
    if (kind_ == Kind::ChromiumCookies) {
        // Schema 5 uses the older column names secure and httponly, with both fixed at 0. Its
        // creation_utc is the primary key, so two cookies with the same created time fail.
        if (schema_ == 5) {
            Insert row(db_, "INSERT INTO cookies(creation_utc, host_key, name, value, path, "
                            "expires_utc, secure, httponly, last_access_utc) "
                            "VALUES(?, ?, ?, ?, ?, ?, 0, 0, ?)");
            return row.integer(cookie.created)
                .text(cookie.host)
                .text(cookie.name)
                .text(cookie.value)
                .text(cookie.path)
                .integer(cookie.expires)
                .integer(cookie.lastAccess)
                .run(&error_);
        }
        // The other versions Schema accepts for this kind are 10 and 24. Both SQL texts take seven
        // values in the same order, so one binding chain serves both; the plain value column is
        // left empty.
        const char* sql =
            schema_ == 10
                ? "INSERT INTO cookies(creation_utc, host_key, name, value, path, expires_utc, "
                  "is_secure, is_httponly, last_access_utc, encrypted_value) "
                  "VALUES(?, ?, ?, '', ?, ?, 1, 0, ?, ?)"
                : "INSERT INTO cookies(creation_utc, host_key, top_frame_site_key, name, value, "
                  "path, expires_utc, is_secure, is_httponly, last_access_utc, has_expires, "
                  "is_persistent, priority, samesite, source_scheme, source_port, "
                  "last_update_utc, source_type, has_cross_site_ancestor, encrypted_value) "
                  "VALUES(?, ?, '', ?, '', ?, ?, 1, 0, ?, 1, 1, 1, -1, 2, 443, 0, 0, 0, ?)";
        // At schema 10 the UNIQUE (host_key, name, path) constraint makes a second cookie with the
        // same host, name and path fail.
        Insert row(db_, sql);
        return row.integer(cookie.created)
            .text(cookie.host)
            .text(cookie.name)
            .text(cookie.path)
            .integer(cookie.expires)
            .integer(cookie.lastAccess)
            .blob("v10" + cookie.value)
            .run(&error_);
    }
    if (kind_ == Kind::FirefoxCookies) {
        // Schema 1 has no lastAccessed or creationTime columns, so those Cookie fields are
        // dropped.
        if (schema_ == 1) {
            Insert row(db_, "INSERT INTO moz_cookies(name, value, host, path, expiry, isSecure, "
                            "isHttpOnly) VALUES(?, ?, ?, ?, ?, 0, 0)");
            return row.text(cookie.name)
                .text(cookie.value)
                .text(cookie.host)
                .text(cookie.path)
                .integer(cookie.expires)
                .run(&error_);
        }
        // Serves schemas 5 and 12, where the moz_uniqueid constraint rejects a duplicate name,
        // host and path.
        Insert row(db_, "INSERT INTO moz_cookies(name, value, host, path, expiry, lastAccessed, "
                        "creationTime, isSecure, isHttpOnly) VALUES(?, ?, ?, ?, ?, ?, ?, 0, 0)");
        return row.text(cookie.name)
            .text(cookie.value)
            .text(cookie.host)
            .text(cookie.path)
            .integer(cookie.expires)
            .integer(cookie.lastAccess)
            .integer(cookie.created)
            .run(&error_);
    }
    error_ = "not a cookie database";
    return false;
}

// The map is keyed by file name only; the -wal entry is present only when that file exists, which
// happens only in WAL mode.
std::map<std::string, std::string> FixtureDatabase::files() const {
    std::map<std::string, std::string> files;
    const std::string name = file_.filename().string();
    files[name] = ReadWhole(file_);
    std::filesystem::path wal = file_;
    wal += "-wal";
    std::error_code ignored;
    if (std::filesystem::exists(wal, ignored))
        files[name + "-wal"] = ReadWhole(wal);
    return files;
}

bool WriteDatabase(const std::filesystem::path& file, Kind kind, int schema,
                   const std::vector<Visit>& visits, const std::vector<Cookie>& cookies,
                   std::string* error) {
    // Writes without WAL, so all data ends up in the single database file.
    auto db = FixtureDatabase::Create(file, kind, schema, false, error);
    if (!db)
        return false;
    // All rows go in one transaction; because of the && chaining, no add or COMMIT runs after the
    // first failure.
    bool ok = db->exec("BEGIN");
    for (const Visit& visit : visits)
        ok = ok && db->add(visit);
    for (const Cookie& cookie : cookies)
        ok = ok && db->add(cookie);
    ok = ok && db->exec("COMMIT");
    if (!ok)
        *error = db->lastError();
    return ok;
}

} // namespace browser_db_writer
