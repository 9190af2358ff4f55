/*
 * Reads the ESE database files in a profile's WebCache folder into memory and serves each of their
 * containers as a Container of cache entries. ReadWebCache opens a database, and readContents
 * turns the rows of its Containers table and Container_N tables into WebCacheEntry records. Each
 * CookieEntryEx_N table becomes one cookie container, with its rows grouped by domain and path,
 * and all texts are copied into WebCacheTexts blocks under a KeptBudget. Results are cached per
 * path, keyed by file stamp and ANSI code page, so FindWebCacheContainers and
 * OpenWebCacheContainer parse a file once until it changes. WebCacheContainerReader then walks one
 * container, pointing CacheEntry views into the shared contents it holds.
 */
#include "platform/urlcache/WebCache.h"

#include "platform/AsciiCase.h"
#include "platform/ByteReader.h"
#include "platform/CodePage.h"
#include "platform/urlcache/ContainerBytes.h"
#include "platform/urlcache/SkippedContainers.h"
#include "platform/urlcache/UrlCacheProfile.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <type_traits>

namespace platform::urlcache {

namespace {

namespace fs = std::filesystem;
using ese::Cell;
using ese::Column;
// Rows are read as views into the database: every value kept is copied before the next row.
using ese::RowView;
using ese::Table;

// The WebCache folder below the profile's host folder, as '/'-separated components.
// FindWebCacheFiles matches each component ignoring case, so a folder cased differently on the
// host is still found.
constexpr const char* kWebCacheFolder = "AppData/Local/Microsoft/Windows/WebCache";
// The database names looked for in that folder, in this order. Each one present as a regular file
// is read, so a profile yields zero, one or two databases.
constexpr const char* kWebCacheNames[] = {"WebCacheV01.dat", "WebCacheV24.dat"};
// The entry type that readCookieRows gives every cookie entry it builds, since the cookie rows are
// not read for a type.
constexpr std::uint32_t kCookieEntryType = 0x00100000;
// A column with this code page holds UTF-16 text, read by textOf as byte pairs with the low byte
// first.
constexpr std::uint32_t kCodePageUtf16 = 1200;
// The SecureDirectories text is a run of folder names of exactly this many characters each, with
// no separator between them.
constexpr std::size_t kSecureDirectoryLength = 8;

// A column of one table, looked up by name once per table rather than once per row.
struct Field {
    const Column* column = nullptr; // null: the table has no such column
    std::size_t at = 0;             // its cell in a row
    std::size_t numberWidth = 0;    // bytes of its value when its type is a number, else 0
};

// The bytes of a value of a fixed number type, 0 for other types.
std::size_t numberWidth(std::uint32_t type) {
    // Only these fixed-size types count as numbers. numberOf() then accepts a value only when it
    // has exactly this many bytes, so a Currency or DateTime column reads as an 8-byte unsigned
    // number.
    switch (type) {
    case ese::kBit:
    case ese::kUnsignedByte:
        return 1;
    case ese::kShort:
    case ese::kUnsignedShort:
        return 2;
    case ese::kLong:
    case ese::kUnsignedLong:
        return 4;
    case ese::kCurrency:
    case ese::kLongLong:
    case ese::kDateTime:
        return 8;
    default:
        return 0;
    }
}

// Looks the column up by exact, case-sensitive name, and the first match wins. With no match, the
// returned Field has a null column, so valueOf(), and every reader built on it, yields nothing for
// each row.
Field fieldOf(const Table& table, std::string_view name) {
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i].name == name)
            return {&table.columns[i], i, numberWidth(table.columns[i].type)};
    }
    return {};
}

// The first value of the field's cell; nullopt when the column is missing or empty.
std::optional<std::string_view> valueOf(const RowView& row, const Field& field) {
    // A row may have fewer cells than the table has columns, so `at` is checked against this row's
    // cells. Only the first value of a multi-valued cell is used.
    if (field.column == nullptr || field.at >= row.cells.size() ||
        row.cells[field.at].values.empty())
        return std::nullopt;
    return std::string_view(row.cells[field.at].values.front());
}

// A number column's value, its bytes taken as unsigned (as ese::unsignedValue does); nullopt
// when the value does not have the size of its type.
std::optional<std::uint64_t> numberOf(const RowView& row, const Field& field) {
    const auto value = valueOf(row, field);
    // The size must equal the type's width. A non-number column has width 0, so even its empty
    // value passes this test and then reaches the default case below, which gives nullopt.
    if (!value || value->size() != field.numberWidth)
        return std::nullopt;
    // Signed types come out as their unsigned bit pattern: a Long holding -1 comes out as
    // 4294967295.
    const ByteReader reader(*value);
    switch (field.numberWidth) {
    case 1:
        return reader.u8(0);
    case 2:
        return reader.u16(0);
    case 4:
        return reader.u32(0);
    case 8:
        return reader.u64(0);
    default:
        return std::nullopt;
    }
}

std::uint32_t number32Of(const RowView& row, const Field& field) {
    // Keeps only the low 32 bits of a wider number and gives 0 for a missing or wrongly sized
    // value, so callers cannot tell 0 from absent.
    return static_cast<std::uint32_t>(numberOf(row, field).value_or(0));
}

// A FILETIME column's value: any 8 bytes; 0 when missing or of another size.
win::FILETIME fileTimeOf(const RowView& row, const Field& field) {
    std::uint64_t time = 0;
    if (const auto value = valueOf(row, field); value && value->size() == 8)
        time = ByteReader(*value).u64(0).value_or(0);
    // The 64-bit count is split into the FILETIME halves: 0x0000000100000002 gives a low part of 2
    // and a high part of 1.
    return {static_cast<win::DWORD>(time), static_cast<win::DWORD>(time >> 32)};
}

// A text value as the A-calls hand it out: UTF-16 text in the ANSI code page, up to its first
// NUL; 8-bit text as it is, up to its first NUL.
std::string textOf(const Column& column, std::string_view value) {
    // UTF-16 is rebuilt from byte pairs, low byte first, and an odd trailing byte is dropped
    // because size / 2 rounds down. Units from the first NUL on are cut before conversion, so the
    // stored value puts no embedded NUL into the result.
    if (column.codePage == kCodePageUtf16) {
        std::u16string wide(value.size() / 2, u'\0');
        for (std::size_t i = 0; i < wide.size(); ++i)
            wide[i] = static_cast<char16_t>(static_cast<unsigned char>(value[2 * i]) |
                                            static_cast<unsigned char>(value[2 * i + 1]) << 8);
        if (auto end = wide.find(u'\0'); end != std::u16string::npos)
            wide.resize(end);
        return Utf16ToAnsi(wide);
    }
    // find gives npos when there is no NUL, and substr then keeps the whole value.
    return std::string(value.substr(0, value.find('\0')));
}

// Gives nullopt only when the column is missing or the cell is empty; a present value always gives
// a string, which may be empty.
std::optional<std::string> textOf(const RowView& row, const Field& field) {
    const auto value = valueOf(row, field);
    if (!value)
        return std::nullopt;
    return textOf(*field.column, *value);
}

// Four UTF-16 units, read as one little-endian word, that are all ASCII and none of them NUL.
bool fourAsciiUnits(std::uint64_t units) {
    // Each constant holds one pattern per 16-bit unit. kLowBits has a 1 in each unit's lowest bit,
    // kNotAscii has each unit's bits from 0x80 up, and kLowBits << 15 is each unit's top bit.
    constexpr std::uint64_t kLowBits = 0x0001000100010001;
    // Worked case: 0x0041004200000043 has units 0x43, 0, 0x42 and 0x41, all below 0x80. Unit 1
    // minus 1 borrows to 0xFFFF, and its top bit is set where ~units also has it set, so the
    // result is false.
    constexpr std::uint64_t kNotAscii = 0xFF80FF80FF80FF80;
    // With every unit below 0x80, a unit is 0 exactly where subtracting 1 sets its top bit.
    return (units & kNotAscii) == 0 && ((units - kLowBits) & ~units & (kLowBits << 15)) == 0;
}

// The UTF-16 text as the ANSI code page has it, written straight into `texts` while it is
// ASCII (nearly always): nullopt, with nothing kept, at the first other character.
std::optional<WebCacheText> keepAsciiText(std::string_view value, WebCacheTexts& texts) {
    // Room for one byte per UTF-16 unit is reserved before it is known whether the text is ASCII.
    // When nullopt is returned nothing is kept, so the next room() call hands out the same bytes
    // again.
    const ByteReader reader(value);
    const std::size_t units = value.size() / 2;
    char* out = texts.room(units);
    std::size_t i = 0;
    // Works four units at a time while all of them are ASCII and none is NUL. A failed u64 read
    // gives all ones, which fails the test and sends the rest of the text to the loop below.
    for (; i + 4 <= units; i += 4) {
        const std::uint64_t four = reader.u64(2 * i).value_or(~std::uint64_t{0});
        if (!fourAsciiUnits(four))
            break; // the units one by one below say which
        for (std::size_t k = 0; k < 4; ++k)
            out[i + k] = static_cast<char>(four >> (16 * k));
    }
    // The rest of the text, and any group of four that failed above, go unit by unit. A unit at
    // 0x80 or above needs the ANSI code page, so nullopt hands the text to textOf(). A NUL ends
    // the text there, as textOf() would.
    for (; i < units; ++i) {
        const std::uint16_t unit = reader.u16(2 * i).value_or(0xFFFF);
        if (unit >= 0x80)
            return std::nullopt;
        if (unit == 0)
            return texts.keep(i);
        out[i] = static_cast<char>(unit);
    }
    // With no NUL found, every whole unit is kept: a 10-byte value keeps 5 characters.
    return texts.keep(units);
}

// The text of the field, as textOf() gives it, kept in `texts`.
WebCacheText keepText(const RowView& row, const Field& field, WebCacheTexts& texts) {
    const auto value = valueOf(row, field);
    if (!value)
        return {};
    // The ASCII path copies straight into the kept blocks with no temporary string. Any other
    // UTF-16 text, and all 8-bit text, goes through textOf() and is then copied in with add().
    if (field.column->codePage == kCodePageUtf16) {
        if (auto ascii = keepAsciiText(*value, texts))
            return *ascii;
    }
    return texts.add(textOf(*field.column, *value));
}

// The bytes of the field as they are, kept in `texts`.
WebCacheText keepBytes(const RowView& row, const Field& field, WebCacheTexts& texts) {
    const auto value = valueOf(row, field);
    if (!value)
        return {};
    // Response headers are kept byte for byte, with no code-page conversion and no cut at a NUL,
    // so a header block keeps its stored length.
    return texts.add(*value);
}

// The number N of a table named `stem` followed by N; nullopt for other names.
std::optional<std::uint64_t> tableNumber(std::string_view name, std::string_view stem) {
    // The name must start with the stem and have something after it. 'CookieEntryEx_12' gives 12,
    // while 'CookieEntryEx_' and 'CookieEntryEx_1a' give nullopt, the last because from_chars
    // stops before the end.
    if (!name.starts_with(stem) || name.size() == stem.size())
        return std::nullopt;
    std::uint64_t number = 0;
    const char* first = name.data() + stem.size();
    const char* last = name.data() + name.size();
    auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return number;
}

void kindAndPrefixOf(WebCacheContainer& container) {
    const std::string& name = container.name;
    // Maps the container's Name to its kind and the URL prefix its entries are searched by,
    // comparing names exactly. Names for which PeriodicHistoryPrefix yields a prefix are periodic
    // history with that prefix. Any other name, such as 'Foo', becomes kind Other with prefix
    // 'Foo:'.
    if (name == "Content") {
        container.kind = ContainerKind::Content;
        container.prefix = "";
    } else if (name == "Cookies") {
        container.kind = ContainerKind::Cookies;
        container.prefix = "Cookie:";
    } else if (name == "History") {
        container.kind = ContainerKind::History;
        container.prefix = "Visited:";
    } else if (auto periodic = PeriodicHistoryPrefix(name)) {
        container.kind = ContainerKind::PeriodicHistory;
        container.prefix = *periodic;
    } else {
        container.kind = ContainerKind::Other;
        container.prefix = name + ":";
    }
}

std::vector<std::string> secureDirectoriesOf(const std::string& names) {
    std::vector<std::string> folders;
    // Cuts the text into 8-character names from the start and drops a shorter tail, so 19
    // characters give two names and 7 give none.
    for (std::size_t at = 0; at + kSecureDirectoryLength <= names.size();
         at += kSecureDirectoryLength)
        folders.push_back(names.substr(at, kSecureDirectoryLength));
    return folders;
}

std::string withoutTrailingSeparators(std::string folder) {
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

// What the entries and texts kept from one database may take in all: four times its file and
// 16 MiB (real ones take about two thirds of the file). Values that expand when decompressed,
// long values that many rows share, or rows of a few bytes each could otherwise make them outgrow
// the file many times over; the rows past it are left out and counted.
class KeptBudget {
public:
    // The file size is capped at 2^40 bytes before the multiplication, so the product cannot
    // overflow 64 bits. A 1 MiB file allows 4 MiB + 16 MiB = 20 MiB of kept data.
    explicit KeptBudget(std::uint64_t fileBytes)
        : left_(std::min(fileBytes, std::uint64_t{1} << 40) * 4 + (std::uint64_t{16} << 20)) {}

    // Takes `bytes` for one row; false, with the row counted, when they do not fit.
    bool take(std::uint64_t bytes) {
        // A row that does not fit is skipped and left_ is not touched, so later, smaller rows may
        // still fit.
        if (bytes > left_) {
            ++rowsLeftOut_;
            return false;
        }
        left_ -= bytes;
        return true;
    }
    std::uint64_t rowsLeftOut() const { return rowsLeftOut_; }

private:
    std::uint64_t left_;
    std::uint64_t rowsLeftOut_ = 0;
};

// The bytes of the field's value as stored, decompressed: at least what keeping it takes.
std::uint64_t valueSize(const RowView& row, const Field& field) {
    const auto value = valueOf(row, field);
    return value ? value->size() : 0;
}

// The columns of a Container_N table that make an entry.
struct EntryFields {
    // The columns are looked up once per table. A table lacking any of them still yields entries,
    // with that member empty or 0.
    explicit EntryFields(const Table& table)
        : url(fieldOf(table, "Url")), fileName(fieldOf(table, "Filename")),
          headers(fieldOf(table, "ResponseHeaders")), extension(fieldOf(table, "FileExtension")),
          secureDirectory(fieldOf(table, "SecureDirectory")), type(fieldOf(table, "Type")),
          accessCount(fieldOf(table, "AccessCount")), syncCount(fieldOf(table, "SyncCount")),
          exemptionDelta(fieldOf(table, "ExemptionDelta")), fileSize(fieldOf(table, "FileSize")),
          modified(fieldOf(table, "ModifiedTime")), expiry(fieldOf(table, "ExpiryTime")),
          accessed(fieldOf(table, "AccessedTime")), synced(fieldOf(table, "SyncTime")) {}

    Field url, fileName, headers, extension, secureDirectory, type, accessCount, syncCount,
        exemptionDelta, fileSize, modified, expiry, accessed, synced;
};

void fillEntry(const EntryFields& fields, const RowView& row, WebCacheTexts& texts,
               WebCacheEntry& entry) {
    entry.url = keepText(row, fields.url, texts);
    entry.fileName = keepText(row, fields.fileName, texts);
    // An empty file name becomes the same empty WebCacheText that a missing column gives, so the
    // entry has no local file.
    if (entry.fileName.size == 0)
        entry.fileName = {};
    entry.headerInfo = keepBytes(row, fields.headers, texts);
    entry.extension = keepText(row, fields.extension, texts);
    // A SecureDirectory index that does not fit in 32 bits is ignored. The reader later falls back
    // to the container folder for any index outside its list.
    if (auto index = numberOf(row, fields.secureDirectory); index && *index <= 0xFFFFFFFFu)
        entry.secureDirectory = static_cast<std::uint32_t>(*index);
    entry.entryType = number32Of(row, fields.type);
    entry.hitRate = number32Of(row, fields.accessCount);
    entry.useCount = number32Of(row, fields.syncCount);
    entry.exemptDelta = number32Of(row, fields.exemptionDelta);
    // FileSize keeps all 64 bits; FillEntry later splits it into dwSizeLow and dwSizeHigh.
    entry.size = numberOf(row, fields.fileSize).value_or(0);
    entry.lastModified = fileTimeOf(row, fields.modified);
    entry.expireTime = fileTimeOf(row, fields.expiry);
    entry.lastAccess = fileTimeOf(row, fields.accessed);
    entry.lastSync = fileTimeOf(row, fields.synced);
}

void readContainerRows(const ese::Database& database, WebCacheContainer& container,
                       KeptBudget& budget) {
    // A Containers row may name a table that the database lacks. That container is still added,
    // with no entries.
    const Table* table = database.table(container.table);
    if (table == nullptr)
        return;
    const EntryFields fields(*table);
    ese::TableCursor cursor(database, *table);
    RowView row;
    while (cursor.next(row)) {
        // The budget is charged the entry record plus the stored sizes of the four text columns
        // before anything is copied. A row over budget therefore costs nothing and is counted in
        // rowsLeftOut instead.
        if (budget.take(sizeof(WebCacheEntry) + valueSize(row, fields.url) +
                        valueSize(row, fields.fileName) + valueSize(row, fields.headers) +
                        valueSize(row, fields.extension)))
            fillEntry(fields, row, container.texts, container.entries.emplace_back());
    }
}

// "com.github" -> "github.com".
std::string domainOf(std::string_view reversed) {
    // Reverses the order of the dot-separated labels. For 'com.github', the dot at 3 gives
    // 'github'; no dot is left before it, so 'com' is appended after a '.', giving 'github.com'. A
    // single label comes back unchanged, and an empty input gives an empty domain, which
    // readCookieRows skips.
    std::string domain;
    std::size_t end = reversed.size();
    for (;;) {
        // Searching from end - 1 steps past the dot that ended the previous label. At end == 0,
        // start is forced to 0 so the loop ends.
        const std::size_t dot = reversed.rfind('.', end == 0 ? 0 : end - 1);
        const std::size_t start = (dot == std::string_view::npos || end == 0) ? 0 : dot + 1;
        if (!domain.empty())
            domain += '.';
        domain.append(reversed.substr(start, end - start));
        if (start == 0)
            break;
        end = dot;
    }
    return domain;
}

// Compares the two FILETIMEs as 64-bit counts and keeps the first on a tie. Folding every row into
// a zero time this way gives the latest time of a group.
win::FILETIME later(const win::FILETIME& a, const win::FILETIME& b) {
    auto value = [](const win::FILETIME& t) {
        return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    };
    return value(a) >= value(b) ? a : b;
}

void readCookieRows(const ese::Database& database, const Table& table, const std::string& user,
                    WebCacheContainer& container, KeptBudget& budget) {
    const Field domainField = fieldOf(table, "RDomain");
    const Field pathField = fieldOf(table, "Path");
    const Field modifiedField = fieldOf(table, "LastModified");
    const Field expiresField = fieldOf(table, "Expires");
    const Field nameField = fieldOf(table, "Name");
    const Field valueField = fieldOf(table, "Value");
    // By domain, NUL, path: neither text holds a NUL, as textOf() cuts them there.
    std::map<std::string, std::size_t> groups;
    std::string key;
    ese::TableCursor cursor(database, table);
    RowView row;
    while (cursor.next(row)) {
        // A row with no RDomain text, or one that reverses to an empty domain, makes no entry.
        const std::string domain = domainOf(textOf(row, domainField).value_or(""));
        if (domain.empty())
            continue;
        key = domain;
        key += '\0';
        key += textOf(row, pathField).value_or("");
        auto slot = groups.find(key);
        // For a new group, the 8 in the charge below covers the 'Cookie:' and '@' of the URL. A
        // group refused by the budget is skipped for this row only, so a later row with the same
        // key may still start it.
        if (slot == groups.end()) {
            // The entry, and its key and URL until the end of the table.
            if (!budget.take(sizeof(WebCacheEntry) + 2 * (key.size() + user.size() + 8)))
                continue;
            slot = groups.emplace(key, container.entries.size()).first;
            WebCacheEntry& entry = container.entries.emplace_back();
            // The path is read back from the key, past the domain and its NUL separator.
            const std::string_view path = std::string_view(key).substr(domain.size() + 1);
            entry.url = container.texts.add("Cookie:" + user + "@" + domain + std::string(path));
            // A cookie entry's local file name is the same WebCacheText as its URL, shared rather
            // than copied.
            entry.fileName = entry.url;
            entry.entryType = kCookieEntryType;
        }
        WebCacheEntry& entry = container.entries[slot->second];
        // Later rows only move the times forward. lastAccess mirrors the newest modification,
        // since no access time is read from these rows.
        entry.lastModified = later(entry.lastModified, fileTimeOf(row, modifiedField));
        entry.lastAccess = entry.lastModified;
        entry.expireTime = later(entry.expireTime, fileTimeOf(row, expiresField));
        entry.size += valueOf(row, nameField).value_or("").size() +
                      valueOf(row, valueField).value_or("").size();
        ++entry.hitRate;
    }
}

// The user as the database's history entries name him ("Visited: John@..."), else the user
// folder of its first Directory under Users or Documents and Settings.
std::string userOf(const WebCacheContents& contents) {
    // History entries are tried first. 'Visited: ' is 9 characters, so 'Visited: someone@...'
    // gives 'someone', and at > 9 skips a URL with an empty name. A container directory is tried
    // only when no history entry names a user.
    for (const WebCacheContainer& container : contents.containers) {
        if (container.kind != ContainerKind::History)
            continue;
        for (std::size_t i = 0; i < container.entries.size(); ++i) {
            const auto url = container.text(container.entries[i].url);
            if (!url || !url->starts_with("Visited: "))
                continue;
            const std::size_t at = url->find('@');
            if (at != std::string::npos && at > 9)
                return std::string(url->substr(9, at - 9));
        }
    }
    for (const WebCacheContainer& container : contents.containers) {
        // X:\Users\<user>\... or X:\Documents and Settings\<user>\...
        std::vector<std::string_view> parts;
        std::string_view rest = container.directory;
        // Only the first three components are split off. 'C:\Users\someone\AppData\...' gives C:,
        // Users and someone, and the third becomes the user when the second is Users or Documents
        // and Settings in any ASCII case.
        while (parts.size() < 3 && !rest.empty()) {
            const std::size_t cut = rest.find_first_of("\\/");
            parts.push_back(rest.substr(0, cut));
            rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        }
        if (parts.size() == 3 && !parts[2].empty() &&
            (EqualsIgnoringAsciiCase(parts[1], "Users") ||
             EqualsIgnoringAsciiCase(parts[1], "Documents and Settings")))
            return std::string(parts[2]);
    }
    // When neither a history entry nor a directory names a user, the cookie URLs use this fixed
    // name.
    return "user";
}

void addContainer(WebCacheContents& contents, WebCacheContainer container) {
    // emplace keeps the first index recorded for a table name; the index recorded is the position
    // the container takes on the next line.
    contents.containerByTable.emplace(container.table, contents.containers.size());
    contents.containers.push_back(std::move(container));
}

void readContents(const ese::Database& database, WebCacheContents& contents) {
    // Set before any table is read, so contents whose read later runs out of memory still show
    // that the database was opened.
    contents.opened = true;
    contents.state = database.header().state;
    // A database left in the dirty-shutdown state is still read; dirty only records that state.
    contents.dirty =
        database.header().state == static_cast<std::uint32_t>(ese::DatabaseState::DirtyShutdown);

    // The file size is taken as every page plus one. 100 pages of 32768 bytes give 101 × 32768 =
    // 3309568 bytes, and KeptBudget allows 4 × 3309568 + 16 MiB = 30015488 bytes.
    KeptBudget budget((database.pageCount() + 1) * database.header().pageSize);
    if (const Table* table = database.table("Containers")) {
        const Field idField = fieldOf(*table, "ContainerId");
        const Field nameField = fieldOf(*table, "Name");
        const Field partitionField = fieldOf(*table, "PartitionId");
        const Field directoryField = fieldOf(*table, "Directory");
        const Field secureField = fieldOf(*table, "SecureDirectories");
        std::vector<std::pair<std::uint64_t, WebCacheContainer>> rows;
        ese::TableCursor cursor(database, *table);
        RowView row;
        while (cursor.next(row)) {
            auto id = numberOf(row, idField);
            // Rows with no numeric ContainerId are dropped without being counted; rows refused by
            // the budget are counted in rowsLeftOut.
            if (!id || !budget.take(sizeof(WebCacheContainer) + valueSize(row, nameField) +
                                    valueSize(row, partitionField) +
                                    valueSize(row, directoryField) + valueSize(row, secureField)))
                continue;
            WebCacheContainer container;
            // The entries of container id N live in table Container_N, so id 5 reads Container_5.
            container.table = "Container_" + std::to_string(*id);
            container.name = textOf(row, nameField).value_or("");
            container.partition = textOf(row, partitionField).value_or("");
            container.directory =
                withoutTrailingSeparators(textOf(row, directoryField).value_or(""));
            container.secureDirectories =
                secureDirectoriesOf(textOf(row, secureField).value_or(""));
            kindAndPrefixOf(container);
            rows.emplace_back(*id, std::move(container));
        }
        // Containers are added in ascending id. The sort is stable, so rows with equal ids keep
        // their table order, and the first of them passes the duplicate check below.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [id, container] : rows) {
            // Two rows naming one table would deliver its entries twice.
            if (contents.containerByTable.contains(container.table))
                continue;
            // A container past kMaxWebCacheContainers is not read at all, only counted.
            // ReadWebCache reports that count as a skipped container note.
            if (contents.containers.size() >= kMaxWebCacheContainers) {
                ++contents.containersLeftOut;
                continue;
            }
            // Rows are read after sorting, so the budget is spent in id order rather than in the
            // Containers table's order.
            readContainerRows(database, container, budget);
            addContainer(contents, std::move(container));
        }
    }

    // Each CookieEntryEx_N table becomes a Cookies container of its own, in ascending N, whose
    // entries have no files of their own.
    std::vector<std::pair<std::uint64_t, const Table*>> cookieTables;
    for (const Table& table : database.tables()) {
        if (auto number = tableNumber(table.name, "CookieEntryEx_"))
            cookieTables.emplace_back(*number, &table);
    }
    std::sort(cookieTables.begin(), cookieTables.end());
    // Computed only after the Container_N tables are read, since the user is taken from their
    // History entries.
    const std::string user = userOf(contents);
    for (const auto& [number, table] : cookieTables) {
        WebCacheContainer container;
        container.table = table->name;
        container.name = "Cookies";
        container.kind = ContainerKind::Cookies;
        container.prefix = "Cookie:";
        container.filesOfTheirOwn = false;
        if (contents.containers.size() >= kMaxWebCacheContainers) {
            ++contents.containersLeftOut;
            continue;
        }
        readCookieRows(database, *table, user, container, budget);
        addContainer(contents, std::move(container));
    }
    // The database's own skipped counts are taken first, and the rows the budget left out are
    // added to them.
    contents.skipped = database.skipped();
    contents.skipped.rows += budget.rowsLeftOut();
}

// Always returns contents, never null. A database that failed to open gives empty contents whose
// error is the open's message, or 'no ESE database' when the open gave none.
std::shared_ptr<const WebCacheContents> contentsOf(std::unique_ptr<ese::Database> database,
                                                   const std::string& error) {
    auto contents = std::make_shared<WebCacheContents>();
    if (!database) {
        contents->error = error.empty() ? "no ESE database" : error;
        return contents;
    }
    try {
        readContents(*database, *contents);
    } catch (const std::bad_alloc&) {
        // On running out of memory, everything read so far is dropped and shrink_to_fit returns
        // the storage. The lookup is cleared with it, so no table maps to a removed container.
        contents->containers.clear();
        contents->containers.shrink_to_fit();
        contents->containerByTable.clear();
        contents->error = "too big to hold in memory";
    }
    return contents;
}

// One cached read, reused only while both the file's stamp and the ANSI code page match, since the
// kept texts were converted with that code page.
struct CachedDatabase {
    FileStamp stamp;
    win::UINT codePage = 0;
    std::shared_ptr<const WebCacheContents> contents;
};

// The databases read so far, by path; a profile has one or two.
struct DatabaseCache {
    std::mutex lock;
    std::map<std::string, CachedDatabase> byPath;
    // When this many paths are held, storing another clears them all first rather than evicting
    // one.
    static constexpr std::size_t kMaxFiles = 8;
};

DatabaseCache& databaseCache() {
    static DatabaseCache cache;
    return cache;
}

} // namespace

WebCacheEntry& WebCacheEntries::emplace_back() {
    // place() maps the entry count to a chunk and a slot within it. When the chunk index is one
    // past the last chunk, a new chunk is added.
    const auto [chunk, offset] = place(size_);
    if (chunk == chunks_.size()) {
        // Chunk i holds kFirstChunk << i entries while i < kGrowingChunks, so early chunks double
        // in size; later chunks hold kChunk entries.
        const std::size_t entries = chunk < kGrowingChunks ? kFirstChunk << chunk : kChunk;
        // A full-sized chunk is given the whole large page, which it may not quite fill.
        chunks_.emplace_back(
            std::max(entries * sizeof(WebCacheEntry), chunk < kGrowingChunks ? 0 : kLargePage));
    }
    static_assert(std::is_trivially_destructible_v<WebCacheEntry>); // chunks never destroy them
    unsigned char* slot = chunks_[chunk].writableData() + offset * sizeof(WebCacheEntry);
    ++size_;
    // The entry is built in place in the raw chunk bytes and value-initialized before the
    // reference is returned.
    return *new (slot) WebCacheEntry();
}

char* WebCacheTexts::room(std::size_t size) {
    // When the current block has too little left, its remaining bytes are abandoned and a new
    // block is started.
    if (size > left_) {
        // Blocks grow with what is kept, so that the many small containers of a database stay
        // small; one text larger than a block gets a block of its own.
        const std::size_t block = std::max({size, std::min(kBlock, std::max(kept_, kFirstBlock))});
        blocks_.emplace_back(block);
        next_ = reinterpret_cast<char*>(blocks_.back().writableData());
        left_ = block;
    }
    // Remembered so that keep() never claims more than was reserved here.
    roomSize_ = size;
    return next_;
}

WebCacheText WebCacheTexts::keep(std::size_t used) {
    static constexpr char kEmpty[] = "";
    // used is clamped to the reserved size and to 32 bits, since WebCacheText stores a 32-bit
    // size.
    used = std::min({used, roomSize_, std::size_t{0xFFFFFFFF}});
    // next_ is null only when no block was ever started, which happens after room(0). The text
    // then points at a static empty string instead of null.
    const WebCacheText text{next_ != nullptr ? next_ : kEmpty, static_cast<std::uint32_t>(used)};
    next_ += used;
    left_ -= used;
    kept_ += used;
    // Reset so that a keep() without a fresh room() keeps 0 bytes.
    roomSize_ = 0;
    return text;
}

WebCacheText WebCacheTexts::add(std::string_view bytes) {
    // Longer input is cut to 0xFFFFFFFF bytes before reserving, matching the clamp in keep().
    bytes = bytes.substr(0, std::min<std::size_t>(bytes.size(), 0xFFFFFFFF));
    char* at = room(bytes.size());
    std::copy(bytes.begin(), bytes.end(), at);
    return keep(bytes.size());
}

// Drops the cache's hold on every database read so far. Contents that open readers still share
// stay alive until those readers release them.
void ForgetWebCacheContents() {
    DatabaseCache& cache = databaseCache();
    std::lock_guard guard(cache.lock);
    cache.byPath.clear();
}

std::vector<fs::path> FindWebCacheFiles(const ProfileRoot& profile) {
    std::vector<fs::path> files;
    fs::path folder = profile.hostFolder;
    std::string_view relative = kWebCacheFolder;
    // Each component of the folder path is matched by ChildNameIgnoringCase against the real
    // directory; if any component is missing, no files are returned.
    while (!relative.empty()) {
        const std::size_t slash = relative.find('/');
        auto child = ChildNameIgnoringCase(folder, std::string(relative.substr(0, slash)));
        if (!child)
            return files;
        folder /= *child;
        relative =
            slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    }
    for (const char* name : kWebCacheNames) {
        auto child = ChildNameIgnoringCase(folder, name);
        std::error_code error;
        // Only regular files are listed. A name that exists as a folder, or whose type cannot be
        // read, is passed over.
        if (child && fs::is_regular_file(folder / *child, error))
            files.push_back(folder / *child);
    }
    return files;
}

std::shared_ptr<const WebCacheContents> ReadWebCache(const fs::path& file) {
    // A file whose stamp cannot be taken gives null, and nothing is cached for it.
    const std::optional<FileStamp> stamp = StampOfFile(file);
    if (!stamp)
        return nullptr;
    // Part of the cache key: converting UTF-16 texts depends on the code page, so a change of ANSI
    // code page makes the file be read again.
    const win::UINT codePage = win::GetACP();
    DatabaseCache& cache = databaseCache();
    {
        // The lock covers only the lookup here and the store below; the database is parsed without
        // it. Two threads that miss at once may both read the file, and the later store replaces
        // the earlier one.
        std::lock_guard guard(cache.lock);
        auto found = cache.byPath.find(file.string());
        if (found != cache.byPath.end() && found->second.stamp == *stamp &&
            found->second.codePage == codePage)
            return found->second.contents;
    }
    std::string error;
    std::unique_ptr<ese::Database> database;
    try {
        std::error_code kindError;
        // Anything but a regular file is refused before opening and gets an error message instead
        // of contents.
        if (fs::is_regular_file(file, kindError))
            database = ese::Database::open(file.string(), &error);
        else
            error = "not a regular file";
    } catch (const std::bad_alloc&) {
        error = "too big to hold in memory";
    }
    // A file over ese::kMaxDatabaseBytes is noted as skipped, with whatever error the open gave as
    // the reason.
    if (stamp->size > ese::kMaxDatabaseBytes)
        NoteSkippedContainer(file, error);
    auto contents = contentsOf(std::move(database), error);
    // NoteSkippedContainer keeps only the first note per path, so containers past the limit are
    // reported once per file until the notes are taken.
    if (contents->containersLeftOut > 0)
        NoteSkippedContainer(file, "lists " + std::to_string(contents->containersLeftOut) +
                                       " containers past the first " +
                                       std::to_string(kMaxWebCacheContainers) +
                                       ", which were left out");
    std::lock_guard guard(cache.lock);
    if (cache.byPath.size() >= DatabaseCache::kMaxFiles)
        cache.byPath.clear();
    // Failed reads are cached under the stamp as well, so an unreadable file is not parsed again
    // until it changes.
    cache.byPath[file.string()] = {*stamp, codePage, contents};
    return contents;
}

// Reads a database image held in memory. The result is not cached, so each call parses the bytes
// afresh.
std::shared_ptr<const WebCacheContents> ReadWebCacheBytes(std::string bytes) {
    std::string error;
    auto database = ese::Database::fromBytes(std::move(bytes), &error);
    return contentsOf(std::move(database), error);
}

std::vector<ContainerLocation> WebCacheLocations(const WebCacheContents& contents,
                                                 const ProfileRoot& profile, const fs::path& file) {
    std::vector<ContainerLocation> locations;
    for (const WebCacheContainer& container : contents.containers) {
        ContainerLocation location;
        location.kind = container.kind;
        location.prefix = container.prefix;
        location.file = file;
        // A backslash is appended before RebaseOnProfile and the trailing separators are stripped
        // again after it. An empty directory, as in cookie containers, stays empty.
        location.windowsFolder =
            container.directory.empty()
                ? std::string()
                : withoutTrailingSeparators(RebaseOnProfile(profile, container.directory + "\\"));
        location.format = ContainerFormat::WebCache;
        // The table name is the key that OpenWebCacheContainer later looks up in containerByTable.
        location.name = container.table;
        locations.push_back(std::move(location));
    }
    return locations;
}

std::vector<ContainerLocation> FindWebCacheContainers(const ProfileRoot& profile) {
    std::vector<ContainerLocation> locations;
    // Files whose stamp cannot be taken are skipped. A database that failed to parse has no
    // containers, so it adds no locations.
    for (const fs::path& file : FindWebCacheFiles(profile)) {
        auto contents = ReadWebCache(file);
        if (!contents)
            continue;
        auto found = WebCacheLocations(*contents, profile, file);
        std::move(found.begin(), found.end(), std::back_inserter(locations));
    }
    return locations;
}

WebCacheContainerReader::WebCacheContainerReader(std::shared_ptr<const WebCacheContents> contents,
                                                 const WebCacheContainer& container,
                                                 ContainerLocation location)
    : contents_(std::move(contents)), container_(container), location_(std::move(location)) {
    // Only containers with files of their own get a folder. For cookie containers, folder_ and
    // secureFolders_ stay empty, so their entries get an empty file folder.
    if (container_.filesOfTheirOwn) {
        folder_ = location_.windowsFolder + '\\';
        secureFolders_.reserve(container_.secureDirectories.size());
        // Secure folder i is the container folder joined with the i-th name, ending in a
        // backslash, so FillEntry only has to append the file name.
        for (const std::string& name : container_.secureDirectories)
            secureFolders_.push_back(folder_ + name + '\\');
    }
}

bool WebCacheContainerReader::nextEntry(CacheEntry& entry) {
    // Entries come in stored order. The views set below point into the contents that contents_
    // keeps alive for as long as this reader exists.
    if (next_ >= container_.entries.size())
        return false;
    const WebCacheEntry& row = container_.entries[next_++];
    // Reset first, so members left unset for a row without a file name or headers do not keep the
    // previous entry's values.
    entry = CacheEntry{};
    entry.url = WebCacheContainer::text(row.url);
    if (row.fileName.present()) {
        entry.fileName = WebCacheContainer::text(row.fileName);
        // An index past the list of secure folders falls back to the container folder.
        if (row.secureDirectory < secureFolders_.size())
            entry.fileFolder = secureFolders_[row.secureDirectory];
        else
            entry.fileFolder = folder_;
    }
    if (row.headerInfo.present()) {
        entry.headerInfo = WebCacheContainer::text(row.headerInfo);
        // The header size is the stored byte count, since header bytes are kept unconverted.
        entry.headerInfoSize = row.headerInfo.size;
    }
    entry.extension = WebCacheContainer::text(row.extension);
    entry.entryType = row.entryType;
    entry.useCount = row.useCount;
    entry.hitRate = row.hitRate;
    entry.exemptDelta = row.exemptDelta;
    entry.size = row.size;
    entry.lastModified = row.lastModified;
    entry.expireTime = row.expireTime;
    entry.lastAccess = row.lastAccess;
    entry.lastSync = row.lastSync;
    return true;
}

std::unique_ptr<Container> OpenWebCacheContainer(const ContainerLocation& location) {
    // The database is looked up again through the cache. If it changed since the location was
    // found, its table may be gone, and null is returned for this container.
    auto contents = ReadWebCache(location.file);
    if (!contents)
        return nullptr;
    const auto found = contents->containerByTable.find(location.name);
    if (found == contents->containerByTable.end())
        return nullptr;
    return std::make_unique<WebCacheContainerReader>(contents, contents->containers[found->second],
                                                     location);
}

} // namespace platform::urlcache
