/*
 * Builds one snapshot entry's record and turns it into a tooltip or export rows. DetailsOf gathers
 * the analyzer's entry info, the entry's source and the cached body's state into a TEntryDetails.
 * DetailFields flattens that record into one ordered field list, which DetailsTooltip, PlainValue
 * and TDetailsExport all walk, so tooltip lines and export columns stay in step. Time stamps are
 * split into calendar fields by plain day arithmetic; mktime is consulted only for the local
 * offset of the ISO form. TDetailsExport carries one flag between calls, whether a row has been
 * written, and its JSON separators and closing depend on it.
 */
#include "analysis/EntryDetails.h"

#include "analysis/SiteName.h"
#include "platform/CachedBodies.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/TextEscape.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

namespace {

// A time stamp's calendar fields.
struct TFields {
    long long Year;
    int Month, Day, Hour, Minute, Second;
};

// Days since 1 January 1970 to a proleptic Gregorian date, counted in eras of 400 years.
void CivilFromDays(long long days, long long& year, int& month, int& day) {
    // Counting from 1 March puts the leap day at the end of each shifted year. For example, day 0
    // (1 January 1970) becomes 719468: era 4, day of era 135080, year of era 369, day of year 306,
    // shifted month 10, which gives 1970-01-01.
    days += 719468; // from 1 March of year 0
    // Floors the division for negative days, so dates before year 0 fall into era -1 and dayOfEra
    // stays within 0..146096.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    // Takes out the leap days counted so far (one per 4 years, none per 100, one per 400) before
    // dividing by 365.
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long shiftedMonth = (5 * dayOfYear + 2) / 153; // 0 is March
    day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    // Shifted months 0..9 are March to December. Months 10 and 11 are January and February, which
    // belong to the next calendar year, so the year below is raised for them.
    month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

std::optional<TFields> FieldsOf(TDateTime time) {
    // A zero time stamp comes out as 1 January 1601 shifted by the local offset; no cache
    // keeps a real date that early, so anything before 2 January 1601 is no date. Past what a
    // time stamp can hold (year 30827) is none either.
    constexpr TDateTime kSecondOf1601 = -109204;
    // A NaN fails every comparison, so isfinite is what turns it away.
    if (time < kSecondOf1601 || !std::isfinite(time) || time > 11e6)
        return std::nullopt;
    constexpr long long kDaysFrom1899To1970 = 25569;
    // Rounds to whole seconds first, so 0.99999999 of a day gives 86400 seconds: the next
    // midnight, instead of 23:59:59 of the day before.
    const long long seconds = std::llround(time * 86400.0);
    long long days = seconds / 86400;
    long long secondOfDay = seconds % 86400;
    // Division truncates toward zero, so a negative stamp leaves a negative remainder. Borrowing a
    // day keeps secondOfDay within 0..86399; for example, -21600 seconds becomes day -1 at 64800
    // seconds (18:00).
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    TFields fields{};
    // Shifting by 25569 makes day 25569 (1 January 1970) reach CivilFromDays as 0.
    CivilFromDays(days - kDaysFrom1899To1970, fields.Year, fields.Month, fields.Day);
    fields.Hour = static_cast<int>(secondOfDay / 3600);
    fields.Minute = static_cast<int>(secondOfDay / 60 % 60);
    fields.Second = static_cast<int>(secondOfDay % 60);
    return fields;
}

// The offset from UTC, in minutes, that local time had at the local time `fields`; nullopt
// where the system cannot tell.
std::optional<long> LocalOffsetMinutes(const TFields& fields) {
    // Keeps tm_year within what mktime and the four-digit ISO form take; outside this range the
    // ISO text gets no offset.
    if (fields.Year < 1 || fields.Year > 9999)
        return std::nullopt;
    std::tm local{};
    local.tm_year = static_cast<int>(fields.Year - 1900);
    local.tm_mon = fields.Month - 1;
    local.tm_mday = fields.Day;
    local.tm_hour = fields.Hour;
    local.tm_min = fields.Minute;
    local.tm_sec = fields.Second;
    // -1 lets mktime decide whether daylight saving applied at that moment instead of assuming
    // either way.
    local.tm_isdst = -1;
    const std::time_t moment = std::mktime(&local);
    if (moment == static_cast<std::time_t>(-1))
        return std::nullopt;
    // mktime normalised the fields (a time a clock change skipped moves on by the change): the
    // offset is that of the moment, read against its own local fields.
    const std::time_t localAsUtc = timegm(&local);
    return static_cast<long>((localAsUtc - moment) / 60);
}

std::string FormatFields(const TFields& f, char between) {
    char text[64];
    // %04lld takes the long long year; a five-digit year up to 30827 still fits the 64-byte
    // buffer.
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d%c%02d:%02d:%02d", f.Year, f.Month, f.Day,
                  between, f.Hour, f.Minute, f.Second);
    return text;
}

std::string NumberText(std::uint64_t number) {
    return std::to_string(number);
}

// Appends the code point as UTF-8.
void AppendUtf8(std::string& out, char32_t c) {
    // The branches follow UTF-8's ranges: one byte below 0x80, two below 0x800, three below
    // 0x10000, four above. For example, U+00E9 gives 0xC3 0xA9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Stored text, in the code page, as UTF-8: what the window shows, every byte accounted for.
std::string Utf8Of(std::string_view ansi) {
    const std::u16string wide = platform::AnsiToUtf16(ansi);
    std::string out;
    // The UTF-16 length is only a lower bound of the UTF-8 size, so this saves just the first
    // regrowths.
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        // A high surrogate followed by a low one is a single code point above U+FFFF, and both
        // units are consumed.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

void AppendJsonString(std::string& out, std::string_view utf8) {
    out += '"';
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

void AppendCsvField(std::string& out, std::string_view utf8) {
    // Every field is quoted and inner quotes are doubled, so commas, quotes and line breaks inside
    // a text stay within one cell.
    out += '"';
    for (const char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

const char* FlagText(bool flag) {
    return flag ? "true" : "false";
}

// The value as the tsv and csv columns give it, before quoting.
std::string PlainValue(const TDetailField& field) {
    // Times use the ISO form with offset, so tsv and csv carry the same time text as json, and an
    // absent time is an empty cell.
    switch (field.Kind) {
    case TFieldKind::Text:
        return field.Text;
    case TFieldKind::Number:
        return NumberText(field.Number);
    case TFieldKind::Flag:
        return FlagText(field.Number != 0);
    case TFieldKind::Time:
        return IsoLocalTime(field.Time);
    }
    return {};
}

// A tooltip shows the start of a long text; Ctrl+C and the export give all of it.
constexpr std::size_t kTooltipTextBytes = 300;

std::string TooltipValue(const TDetailField& field) {
    switch (field.Kind) {
    case TFieldKind::Text: {
        // Cuts at 300 bytes and names the full length. For example, a 1000-byte address shows its
        // first 300 bytes followed by "... (1000 bytes)".
        const bool cut = field.Text.size() > kTooltipTextBytes;
        std::string text = platform::EscapeControlCharacters(
            std::string_view(field.Text).substr(0, kTooltipTextBytes));
        if (cut)
            text += "... (" + NumberText(field.Text.size()) + " bytes)";
        return text;
    }
    case TFieldKind::Number:
        return NumberText(field.Number);
    case TFieldKind::Flag:
        return field.Number != 0 ? "yes" : "no";
    case TFieldKind::Time: {
        const std::string text = ReadableLocalTime(field.Time);
        // An absent time still gets its tooltip line, reading "none" instead of an empty value.
        return text.empty() ? "none" : text;
    }
    }
    return {};
}

} // namespace

std::string ReadableLocalTime(TDateTime Time) {
    const std::optional<TFields> fields = FieldsOf(Time);
    return fields ? FormatFields(*fields, ' ') : std::string();
}

std::string IsoLocalTime(TDateTime Time) {
    const std::optional<TFields> fields = FieldsOf(Time);
    if (!fields)
        return {};
    std::string text = FormatFields(*fields, 'T');
    // Where the system cannot tell the offset, the time is written without one.
    if (const std::optional<long> offset = LocalOffsetMinutes(*fields)) {
        // The sign is written on its own and the magnitude is split into hours and minutes, so
        // -330 gives "-05:30".
        const long minutes = *offset < 0 ? -*offset : *offset;
        char zone[48];
        std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", *offset < 0 ? '-' : '+', minutes / 60,
                      minutes % 60);
        text += zone;
    }
    return text;
}

std::string SiteOfAddress(std::string_view Address) {
    // An address with a scheme goes straight to the site rule; only addresses without one are
    // checked for the cookie form.
    if (Address.find("://") == std::string_view::npos) {
        // "Cookie:user@host/path": the host is after the first '@' before the path.
        const std::size_t slash = Address.find('/');
        const std::size_t at = Address.substr(0, slash).find('@');
        if (at != std::string_view::npos)
            return ExtractSiteName(Address.substr(at + 1));
    }
    return ExtractSiteName(Address);
}

std::string ContainerOf(TCategory Category, std::string_view Address) {
    switch (Category) {
    case TCategory::Cookies:
        return "cookies";
    // The size check guarantees a character after the second colon. For example,
    // ":1111111122222222: x" gives "history 11111111-22222222", while any non-digit among the 16
    // leaves plain "history".
    case TCategory::History: {
        // A period's container prefixes its entries with ":yyyymmddyyyymmdd: ".
        if (Address.size() > 18 && Address[0] == ':' && Address[17] == ':') {
            const std::string_view period = Address.substr(1, 16);
            if (period.find_first_not_of("0123456789") == std::string_view::npos)
                return "history " + std::string(period.substr(0, 8)) + "-" +
                       std::string(period.substr(8));
        }
        return "history";
    }
    default:
        return "content";
    }
}

TEntryDetails DetailsOf(const TCacheAnalyzer& Analyzer, TCategory Category, std::size_t Index,
                        std::string_view Site) {
    const TCacheAnalyzer::TEntryCopy& Copy = Analyzer.List(Category)[Index];
    const TEntryInfo info = Analyzer.EntryInfoOf(Category, Index);
    TEntryDetails details;
    details.Category = Category;
    // A site given by the caller wins, so an entry keeps the site it is listed under even if its
    // own address would map elsewhere.
    details.Site = Site.empty() ? SiteOfAddress(info.SourceUrlName) : std::string(Site);
    details.Address = info.SourceUrlName;
    details.LocalFile = info.LocalFileName;
    // Presence is checked on disk at each call, not taken from the entry.
    details.FilePresent = !info.LocalFileName.empty() &&
                          platform::FileSizeOfWindowsPath(info.LocalFileName).has_value();
    details.Size = info.Size;
    details.LastModified = info.LastModifiedTime;
    details.Expires = info.ExpireTime;
    details.LastAccess = info.LastAccessTime;
    details.LastSync = info.LastSyncTime;
    details.HitCount = info.HitRate;
    details.UseCount = info.UseCount;
    details.ContentType = std::string(Analyzer.ContentTypeOf(Copy));
    const TEntrySource& source = Analyzer.SourceOf(Copy);
    // Its kind ("content", "cookies", ...), then where it lies: a file, a browser's store.
    details.Container = ContainerOf(Category, info.SourceUrlName);
    if (!source.Container.empty())
        details.Container += ", " + source.Container;
    details.Browser = source.Browser;
    details.BrowserProfile = source.BrowserProfile;
    // DataMissing stays false where no cached body is found for the file.
    if (!info.LocalFileName.empty()) {
        if (auto body = platform::FindCachedBody(info.LocalFileName))
            details.DataMissing = body->missing;
    }
    return details;
}

std::vector<TDetailField> DetailFields(const TEntryDetails& d) {
    auto text = [](const char* key, const char* label, std::string value, bool inTooltip = true) {
        return TDetailField{key, label, TFieldKind::Text, std::move(value), 0, 0, inTooltip};
    };
    auto number = [](const char* key, const char* label, std::uint64_t value) {
        return TDetailField{key, label, TFieldKind::Number, {}, value, 0, true};
    };
    auto time = [](const char* key, const char* label, TDateTime value) {
        return TDetailField{key, label, TFieldKind::Time, {}, 0, value, true};
    };
    // This order is the export's column order, and Begin reads the keys from a default record, so
    // the keys and the number of fields must not depend on the record's values.
    return {
        text("category", "Category", InfoOf(d.Category).ReportTag, false),
        text("site", "Site", d.Site, false),
        text("address", "Address", d.Address),
        text("local_file", "Local file", d.LocalFile),
        TDetailField{"file_present", "File present", TFieldKind::Flag, {}, d.FilePresent, 0, true},
        number("size", "Size (bytes)", d.Size),
        time("last_modified", "Last modified", d.LastModified),
        time("expires", "Expires", d.Expires),
        time("last_accessed", "Last accessed", d.LastAccess),
        time("last_checked", "Last checked", d.LastSync),
        number("hits", "Hits", d.HitCount),
        number("uses", "Uses", d.UseCount),
        text("content_type", "Content type", d.ContentType),
        text("container", "Container", d.Container),
        text("browser", "Browser", d.Browser, !d.Browser.empty()),
        text("browser_profile", "Browser profile", d.BrowserProfile, !d.BrowserProfile.empty()),
        // Said in the tooltip only where it is so: a browser keeps the body, and it is gone.
        TDetailField{"data_missing",
                     "Cached data missing",
                     TFieldKind::Flag,
                     {},
                     d.DataMissing,
                     0,
                     d.DataMissing},
    };
}

std::string DetailsTooltip(const TEntryDetails& Details) {
    std::string tooltip;
    for (const TDetailField& field : DetailFields(Details)) {
        // Empty texts are left out, while numbers, flags and times always show, zero included.
        if (!field.InTooltip || (field.Kind == TFieldKind::Text && field.Text.empty()))
            continue;
        if (!tooltip.empty())
            tooltip += '\n';
        tooltip.append(field.Label).append(": ").append(TooltipValue(field));
    }
    return tooltip;
}

void TDetailsExport::Begin(std::string& Out) {
    // Resetting here lets one exporter write a second document after End.
    FFirstRow = true;
    if (FFormat == TExportFormat::Json) {
        Out += '[';
        return;
    }
    const char* const separator = FFormat == TExportFormat::Csv ? "," : "\t";
    bool first = true;
    // Only the keys are read, so an empty record is enough for the header.
    for (const TDetailField& field : DetailFields(TEntryDetails{})) {
        if (!first)
            Out += separator;
        first = false;
        Out += field.Key;
    }
    Out += FFormat == TExportFormat::Csv ? "\r\n" : "\n";
}

void TDetailsExport::Row(const TEntryDetails& Details, std::string& Out) {
    const std::vector<TDetailField> fields = DetailFields(Details);
    if (FFormat == TExportFormat::Json) {
        // The comma goes before each row after the first, so the last object needs no trailing
        // one.
        Out += FFirstRow ? "\n{" : ",\n{";
        bool first = true;
        for (const TDetailField& field : fields) {
            if (!first)
                Out += ", ";
            first = false;
            AppendJsonString(Out, field.Key);
            Out += ": ";
            switch (field.Kind) {
            case TFieldKind::Text:
                AppendJsonString(Out, Utf8Of(field.Text));
                break;
            case TFieldKind::Number:
                Out += NumberText(field.Number);
                break;
            case TFieldKind::Flag:
                Out += FlagText(field.Number != 0);
                break;
            case TFieldKind::Time: {
                const std::string iso = IsoLocalTime(field.Time);
                if (iso.empty())
                    Out += "null";
                else
                    AppendJsonString(Out, iso);
                break;
            }
            }
        }
        Out += '}';
        FFirstRow = false;
        return;
    }
    const bool csv = FFormat == TExportFormat::Csv;
    bool first = true;
    for (const TDetailField& field : fields) {
        if (!first)
            Out += csv ? ',' : '\t';
        first = false;
        const std::string value = PlainValue(field);
        // Tsv quotes nothing; escaping control characters keeps tabs and line breaks in a text
        // from splitting its row. In csv only texts are decoded and quoted; numbers, flags and ISO
        // times are plain ASCII.
        if (!csv)
            Out += platform::EscapeControlCharacters(value);
        else if (field.Kind == TFieldKind::Text)
            AppendCsvField(Out, Utf8Of(value));
        else
            Out += value;
    }
    Out += csv ? "\r\n" : "\n";
    FFirstRow = false;
}

void TDetailsExport::End(std::string& Out) {
    // With no rows the array closes at once as "[]"; otherwise the last object gets its own line
    // end before "]".
    if (FFormat == TExportFormat::Json)
        Out += FFirstRow ? "]\n" : "\n]\n";
}

bool ParseExportFormat(std::string_view Name, TExportFormat& Format) {
    // On an unknown name, Format is left as it was.
    if (Name == "tsv")
        Format = TExportFormat::Tsv;
    else if (Name == "csv")
        Format = TExportFormat::Csv;
    else if (Name == "json")
        Format = TExportFormat::Json;
    else
        return false;
    return true;
}
