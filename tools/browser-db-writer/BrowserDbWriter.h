#pragma once
// Writes the history and cookie databases of Chromium-family browsers and of Firefox in the
// schemas of several versions, for tests and fixtures. A database may be kept open in
// write-ahead-log mode with its newest rows only in the -wal file, as a running browser leaves
// it; files() then gives the bytes of both as a copy made at that moment would.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace browser_db_writer {

enum class Kind {
    ChromiumHistory, // schemas 20 (2011, urls.favicon_id), 36 (2017), 69 (2025)
    ChromiumCookies, // schemas 5 (secure, httponly, no encrypted_value), 10 (2018), 24 (2025)
    FirefoxPlaces,   // schemas 10 (2011) and 70 (2023)
    FirefoxCookies,  // schemas 1 (Firefox 3.0: no lastAccessed, no creationTime), 5, 12
};

// Times and counts as the browser stores them: microseconds since 1601 (Chromium) or since
// 1970 (Firefox); a Firefox cookie's expiry in seconds. A Firefox place with lastVisit 0 has no
// last visit (NULL).
struct Visit {
    std::string url;
    std::string title;
    std::int64_t lastVisit = 0;
    std::int64_t visitCount = 1;
};

struct Cookie {
    std::string host;
    std::string name;
    std::string value; // kept in encrypted_value (with a "v10" prefix) where the schema has it
    std::string path = "/";
    std::int64_t created = 0;
    std::int64_t expires = 0;
    std::int64_t lastAccess = 0;
};

class FixtureDatabase {
public:
    // A new database at `file` (which must not exist) of that kind and schema version; with
    // `wal`, in write-ahead-log mode with automatic checkpoints off. Null with *error.
    static std::unique_ptr<FixtureDatabase> Create(const std::filesystem::path& file, Kind kind,
                                                   int schema, bool wal, std::string* error);
    ~FixtureDatabase();
    FixtureDatabase(const FixtureDatabase&) = delete;
    FixtureDatabase& operator=(const FixtureDatabase&) = delete;

    bool add(const Visit& visit);
    bool add(const Cookie& cookie);
    bool exec(std::string_view sql);
    // Moves everything written so far into the database file; later rows stay in the -wal.
    bool checkpoint();
    // The database's files as they are now, by name ("History", "History-wal"), read while the
    // connection stays open; the -shm file is left out, as a reader never needs it.
    std::map<std::string, std::string> files() const;
    const std::string& lastError() const { return error_; }
    sqlite3* handle() { return db_; }

private:
    FixtureDatabase() = default;

    sqlite3* db_ = nullptr;
    std::filesystem::path file_;
    Kind kind_ = Kind::ChromiumHistory;
    int schema_ = 0;
    std::string error_;
};

// Writes a whole database in one go (no -wal left); false with *error.
bool WriteDatabase(const std::filesystem::path& file, Kind kind, int schema,
                   const std::vector<Visit>& visits, const std::vector<Cookie>& cookies,
                   std::string* error);

} // namespace browser_db_writer
