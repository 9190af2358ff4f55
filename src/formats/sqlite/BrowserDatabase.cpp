/*
 * Reads a browser's SQLite database by copying it rather than opening it in place. Open asks the
 * store for the database bytes, checks the header, and takes the "-wal" bytes only when they begin
 * with a log magic. It writes both into a new private folder, under the runtime folder or the
 * temporary folder, and opens that copy with a defensive configuration and small limits. A
 * progress handler compares two deadlines that armScan and armStep set, and each query helper arms
 * the step deadline before it prepares. The destructor closes the connection and then removes the
 * folder.
 */
#include "formats/sqlite/BrowserDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace formats::sqlite {

namespace {

// The length is given explicitly so that the trailing NUL is part of the 16 bytes compared; a
// plain literal would stop at the NUL.
constexpr std::string_view kHeader("SQLite format 3\0", 16);
// The magic of a write-ahead log (either checksum byte order), big-endian.
constexpr std::uint32_t kWalMagicLow = 0x377f0682;
constexpr std::uint32_t kWalMagicHigh = 0x377f0683;

std::string ErrnoText(int code) {
    return std::system_category().message(code);
}

// Writes all of `bytes` into a new file only we may read; false with *error on failure.
bool WritePrivateFile(const std::filesystem::path& file, std::string_view bytes,
                      std::string* error) {
    // With O_CREAT, O_EXCL fails when the name already exists, and O_NOFOLLOW refuses a symbolic
    // link, so nothing already present in the folder is written through. Mode 0600, less the
    // umask, leaves other users out.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot create " + file.string() + ": " + ErrnoText(errno);
        return false;
    }
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from `done`; an interrupted call
    // is simply retried.
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        // A zero return sets no errno, so EIO stands in for it in the message.
        if (wrote <= 0) {
            *error = "cannot write " + file.string() + ": " + ErrnoText(wrote < 0 ? errno : EIO);
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // close can report a write error that write did not, so its result decides success too.
    if (::close(fd) != 0) {
        *error = "cannot write " + file.string() + ": " + ErrnoText(errno);
        return false;
    }
    return true;
}

// Where private copies may go: the user's runtime folder (memory-backed and the user's alone on
// most systems) when it is usable, then the system's temporary folder.
std::vector<std::filesystem::path> CopyFolderCandidates() {
    std::vector<std::filesystem::path> folders;
    // Only an absolute path is taken, and only when stat shows a directory owned by this user and
    // access grants write and search. When the variable is unset or relative, the temporary folder
    // is the only candidate.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat info {};
        if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
            ::access(runtime, W_OK | X_OK) == 0)
            folders.emplace_back(runtime);
    }
    std::error_code ignored;
    const auto temp = std::filesystem::temp_directory_path(ignored);
    // When temp_directory_path fails or yields nothing, "/tmp" is used, so the list always ends
    // with one temporary folder and holds one or two entries.
    folders.push_back(ignored || temp.empty() ? std::filesystem::path("/tmp") : temp);
    return folders;
}

// folder_ is empty when no copy was made, and that case is skipped. Errors are ignored because the
// destructor has no way to report them.
void RemoveFolder(const std::filesystem::path& folder) {
    if (folder.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// Whether `bytes` fit in the folder's file system with room to spare: the runtime folder is
// usually a small memory file system the user's session needs too, and is not filled up.
bool HasRoomFor(const std::filesystem::path& folder, std::uint64_t bytes) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0)
        return true; // the write itself will tell
    constexpr std::uint64_t kReserve = 64ULL << 20;
    // f_bavail counts the blocks an unprivileged user may take, and f_frsize is their size.
    // Example: with 100 MiB free, 36 MiB remain above the 64 MiB reserve, so a 40 MiB database is
    // refused here and the next folder is tried.
    const std::uint64_t free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return free > kReserve && free - kReserve >= bytes;
}

// Writes the database (and its log) into a new private folder; the folder, or empty with *error.
std::filesystem::path WriteCopy(std::string_view database, std::string_view wal,
                                std::string* error) {
    std::string lastError = "no folder for a private copy";
    for (const auto& parent : CopyFolderCandidates()) {
        if (!HasRoomFor(parent, database.size() + wal.size())) {
            lastError = "no room for a copy in " + parent.string();
            continue;
        }
        // mkdtemp replaces the six X's in place with a unique suffix and creates the folder with
        // mode 0700. A failure moves on to the next candidate.
        std::string pattern = (parent / "zezuvur-db-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            lastError = "cannot create a folder in " + parent.string() + ": " + ErrnoText(errno);
            continue;
        }
        const std::filesystem::path folder(pattern);
        ::chmod(folder.c_str(), 0700);
        // The log goes beside the copy as "db-wal" because SQLite looks for it at the database
        // path plus "-wal". An empty log writes no file.
        if (WritePrivateFile(folder / "db", database, &lastError) &&
            (wal.empty() || WritePrivateFile(folder / "db-wal", wal, &lastError)))
            return folder;
        // The failed attempt's message stays in lastError, so it is the one reported if no later
        // folder works.
        RemoveFolder(folder); // full (a small runtime folder): try the next place
    }
    *error = lastError;
    // An empty path is how Open learns that no copy exists.
    return {};
}

// sqlite3_exec runs the statements in order and stops at the first failure. Its own message is
// preferred, falling back to the connection's.
bool Exec(sqlite3* db, const char* sql, std::string* error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    *error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
}

// The result code is ignored, so an option the library refuses does not stop Open.
void Configure(sqlite3* db, int option, int value) {
    int ignored = 0;
    sqlite3_db_config(db, option, value, &ignored);
}

} // namespace

// Each double quote is doubled and the whole name is wrapped in quotes. Example: x" becomes "x""".
std::string QuoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::unique_ptr<BrowserDatabase> BrowserDatabase::Open(const StoreFiles& store,
                                                       std::string_view name, std::string* error,
                                                       const OpenLimits& limits) {
    std::string ignoredError;
    // A null pointer is swapped for a local string, so the code below can always write *error.
    if (error == nullptr)
        error = &ignoredError;
    const std::string what = std::string(name);
    // The read is capped at maxDatabaseBytes. When it yields nothing, size() only tells "too
    // large" apart from "missing or unreadable".
    const SharedContents contents = store.read(name, limits.maxDatabaseBytes);
    if (!contents) {
        const auto size = store.size(name);
        *error =
            size && *size > limits.maxDatabaseBytes
                ? what + " is larger than " + std::to_string(limits.maxDatabaseBytes) + " bytes"
                : what + " is missing or unreadable";
        return nullptr;
    }
    const platform::ByteReader bytes = contents->reader();
    // 512 bytes is the smallest SQLite page, so a shorter file cannot hold even the first page.
    if (!bytes.matches(0, kHeader) || bytes.size() < 512) {
        *error = what + " is not an SQLite database";
        return nullptr;
    }

    // The constructor is private, so make_unique cannot reach it.
    auto self = std::unique_ptr<BrowserDatabase>(new BrowserDatabase());
    self->limits_ = limits;

    // The log is copied only when it is one: a stray file of that name would be ignored by
    // SQLite anyway, and a log too large to copy leaves the newest rows out, which is said.
    std::string_view walBytes;
    const std::string walName = what + "-wal";
    const SharedContents wal = store.read(walName, limits.maxWalBytes);
    if (wal) {
        const platform::ByteReader walReader = wal->reader();
        const auto magic = walReader.u32(0);
        // u32 reads little-endian, so the swap gives the big-endian magic: bytes 37 7f 06 82 read
        // as 0x82067f37 and swap to 0x377f0682. When the log is under 4 bytes, the value is 0,
        // which matches neither magic.
        const std::uint32_t bigEndian = magic ? __builtin_bswap32(*magic) : 0;
        if (bigEndian == kWalMagicLow || bigEndian == kWalMagicHigh)
            walBytes = *walReader.bytes(0, walReader.size());
        else if (walReader.size() != 0)
            self->warnings_.push_back(walName + " is not a write-ahead log; left out");
    } else if (auto size = store.size(walName); size && *size > limits.maxWalBytes) {
        self->warnings_.push_back(walName + " is larger than " +
                                  std::to_string(limits.maxWalBytes) +
                                  " bytes; the newest rows may be missing");
    }

    self->folder_ = WriteCopy(*bytes.bytes(0, bytes.size()), walBytes, error);
    if (self->folder_.empty()) {
        *error = what + ": " + *error;
        return nullptr;
    }

    // Read-write on the private copy, so that SQLite may apply the log; never created, never a
    // link followed, no shared cache with another connection.
    const std::string path = (self->folder_ / "db").string();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE |
                      SQLITE_OPEN_NOFOLLOW;
    // Every failed return from here on drops `self`, whose destructor closes any handle
    // sqlite3_open_v2 left and removes the copy's folder.
    if (sqlite3_open_v2(path.c_str(), &self->db_, flags, nullptr) != SQLITE_OK) {
        *error = what + ": " + (self->db_ ? sqlite3_errmsg(self->db_) : "cannot open the copy");
        return nullptr;
    }
    sqlite3* db = self->db_;
    sqlite3_extended_result_codes(db, 1);

    // Each switch is guarded by #ifdef because older SQLite headers lack the option.
    Configure(db, SQLITE_DBCONFIG_DEFENSIVE, 1);
    Configure(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0);
#ifdef SQLITE_DBCONFIG_TRUSTED_SCHEMA
    Configure(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0);
#endif
#ifdef SQLITE_DBCONFIG_ENABLE_TRIGGER
    Configure(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0);
#endif
#ifdef SQLITE_DBCONFIG_ENABLE_VIEW
    Configure(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0);
#endif
#ifdef SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE
    // The copy is thrown away: folding the log back in on close would be wasted work.
    Configure(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1);
#endif

    // SQLITE_LIMIT_ATTACHED at 0 refuses ATTACH. The value length is the configured maxValueBytes,
    // and the other limits bound query text, columns, expression depth and work per statement.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limits.maxValueBytes);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 64 * 1024);
    sqlite3_limit(db, SQLITE_LIMIT_COLUMN, 500);
    sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, 100);
    sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 10);
    sqlite3_limit(db, SQLITE_LIMIT_VDBE_OP, 25000);
    sqlite3_limit(db, SQLITE_LIMIT_FUNCTION_ARG, 8);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 100);
    sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, 10);
    sqlite3_limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
    sqlite3_limit(db, SQLITE_LIMIT_WORKER_THREADS, 0);

    // SQLite calls OnProgress about every 1000 virtual-machine steps; a nonzero return interrupts
    // the statement. The pointer stays valid because the object owns the connection that holds it.
    sqlite3_progress_handler(db, 1000, &BrowserDatabase::OnProgress, self.get());
    self->armScan();
    self->armStep();

    // A negative cache_size counts KiB: the default 8192 gives "-8192", an 8 MiB page cache.
    const std::string pragmas = "PRAGMA cache_size=-" + std::to_string(limits.cacheKiB) +
                                "; PRAGMA mmap_size=0; PRAGMA temp_store=MEMORY;"
                                " PRAGMA cell_size_check=ON; PRAGMA trusted_schema=OFF;";
    std::string failure;
    // Reading the schema (and applying the log) here makes a damaged file fail now, with a
    // message, rather than in the middle of a reader.
    if (!Exec(db, pragmas.c_str(), &failure) ||
        !Exec(db, "SELECT count(*) FROM sqlite_master", &failure) ||
        !Exec(db, "PRAGMA query_only=1", &failure)) {
        *error = what + " cannot be read: " + failure;
        return nullptr;
    }
    return self;
}

// The connection is closed first, so its files are no longer open when the folder is removed.
BrowserDatabase::~BrowserDatabase() {
    if (db_)
        sqlite3_close_v2(db_);
    RemoveFolder(folder_);
}

// Either deadline alone ends the running statement. Example: a step armed 2 s ago fails here even
// when the scan has a minute left.
int BrowserDatabase::OnProgress(void* self) {
    auto* database = static_cast<BrowserDatabase*>(self);
    const auto now = std::chrono::steady_clock::now();
    return now > database->stepDeadline_ || now > database->scanDeadline_ ? 1 : 0;
}

void BrowserDatabase::armScan() {
    scanDeadline_ = std::chrono::steady_clock::now() + limits_.scanTime;
}

void BrowserDatabase::armStep() {
    stepDeadline_ = std::chrono::steady_clock::now() + limits_.stepTime;
}

// The name is bound as a parameter, not pasted into the SQL. A failed prepare or step, including
// an interrupt, reads as "no such table".
bool BrowserDatabase::hasTable(std::string_view table) {
    sqlite3_stmt* statement = nullptr;
    armStep();
    if (sqlite3_prepare_v2(db_,
                           "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1 COLLATE "
                           "NOCASE",
                           -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return false;
    }
    sqlite3_bind_text(statement, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    const bool found = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return found;
}

std::vector<std::string> BrowserDatabase::columns(std::string_view table) {
    std::vector<std::string> names;
    // The check comes first so that a view or an unknown name yields no columns.
    if (!hasTable(table))
        return names;
    sqlite3_stmt* statement = nullptr;
    armStep();
    if (sqlite3_prepare_v2(db_, "SELECT name FROM pragma_table_info(?1)", -1, &statement,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return names;
    }
    sqlite3_bind_text(statement, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    // The loop stops at the first result that is not a row, so an interrupt can leave a partial
    // list. A NULL name becomes an empty string.
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        const int length = sqlite3_column_bytes(statement, 0);
        names.emplace_back(text ? reinterpret_cast<const char*>(text) : "",
                           text ? static_cast<std::size_t>(length) : 0);
    }
    sqlite3_finalize(statement);
    return names;
}

std::optional<std::int64_t> BrowserDatabase::userVersion() {
    sqlite3_stmt* statement = nullptr;
    armStep();
    std::optional<std::int64_t> version;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        version = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return version;
}

} // namespace formats::sqlite
