#pragma once
// What the program tells about one entry of the snapshot, in one record: the window's tooltip,
// the report tool's tsv, csv and json rows and the window's site export are all made from it and
// from its one list of fields (DetailFields), so that a field added there shows everywhere.

#include "analysis/CacheAnalyzer.h"
#include "analysis/Categories.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TEntryDetails {
    TCategory Category = TCategory::Other;
    std::string Site;
    std::string Address;
    std::string LocalFile; // as the entry names it; for a cookie held in a database, its URL
    bool FilePresent = false;
    std::uint32_t Size = 0; // low 32 bits, as the entry records it
    TDateTime LastModified = 0;
    TDateTime Expires = 0;
    TDateTime LastAccess = 0;
    TDateTime LastSync = 0;
    std::uint32_t HitCount = 0;
    std::uint32_t UseCount = 0;
    std::string ContentType; // empty where the stored header names none
    std::string Container;
    std::string Browser;        // the browser whose store it came from; empty: the system's cache
    std::string BrowserProfile; // that browser's profile
    bool DataMissing = false;   // a browser keeps its body, and the body's data is gone
};

// The details of entry `Index` of `Category`'s list. Site: the site it is listed under; empty
// gives the site of its address (SiteOfAddress).
TEntryDetails DetailsOf(const TCacheAnalyzer& Analyzer, TCategory Category, std::size_t Index,
                        std::string_view Site = {});

// The site an address belongs to by the site rule; a cookie's ("Cookie:user@host/path") is its
// host's.
std::string SiteOfAddress(std::string_view Address);

// The container an entry of that category and address came from, as the cache names its kinds:
// content, cookies, history, or a period of history.
std::string ContainerOf(TCategory Category, std::string_view Address);

enum class TFieldKind { Text, Number, Flag, Time };

struct TDetailField {
    const char* Key;   // the export's column name
    const char* Label; // the tooltip's
    TFieldKind Kind;
    std::string Text;         // Text
    std::uint64_t Number = 0; // Number, Flag
    TDateTime Time = 0;       // Time; 0 is no time
    bool InTooltip = true;    // the category and site are plain from where the item is shown
};

// Every field, in the order of the export's columns.
std::vector<TDetailField> DetailFields(const TEntryDetails& Details);

// A local date-time value as "2024-03-05 14:22:10"; empty for no time.
std::string ReadableLocalTime(TDateTime Time);
// The same as ISO 8601 with the local offset of that moment, "2024-03-05T14:22:10+01:00";
// empty for no time.
std::string IsoLocalTime(TDateTime Time);

// The tooltip of an item: one "Label: value" line per field, texts in the code page as stored
// (the caller escapes and decodes them for display).
std::string DetailsTooltip(const TEntryDetails& Details);

enum class TExportFormat { Tsv, Csv, Json };

// Writes rows one at a time into `Out`: Begin (a header line, or the opening of the array), a
// Row per entry, then End. Tsv: texts as stored with control characters escaped as the tools
// escape them. Csv (RFC 4180, CR LF line ends) and json (one array of objects): texts decoded
// from the code page to UTF-8, every character kept, quoted as each format quotes.
class TDetailsExport {
public:
    explicit TDetailsExport(TExportFormat Format) : FFormat(Format) {}
    void Begin(std::string& Out);
    void Row(const TEntryDetails& Details, std::string& Out);
    void End(std::string& Out);

private:
    TExportFormat FFormat;
    bool FFirstRow = true;
};

// A name for a format, as --format takes it; false for an unknown one.
bool ParseExportFormat(std::string_view Name, TExportFormat& Format);
