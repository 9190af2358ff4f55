// zezuvur-report: the program's start-up work without a window. Lists the sites, the totals
// line, and for each site what its six tabs and its count line would show, one tab-separated
// line per item, bytes as stored but for control characters, which are escaped (see
// platform/TextEscape.h), so that no stored text can break a line or reach the terminal.

#include "analysis/CacheAnalyzer.h"
#include "analysis/CountLines.h"
#include "analysis/EntryDetails.h"
#include "analysis/ManySites.h"
#include "platform/PathMapper.h"
#include "platform/ProgramInfo.h"
#include "platform/TextEscape.h"
#include "platform/urlcache/SkippedContainers.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

// Empty members mean defaults: no profile takes the folder from the environment, and no sites
// means every listed site. A set format switches to row export and cannot be combined with
// sitesOnly.
struct Options {
    std::optional<std::string> profile;
    bool sitesOnly = false;
    std::vector<std::string> sites;
    std::optional<TExportFormat> format;
};

constexpr const char* kHelp =
    "usage: zezuvur-report [--profile DIR] [--sites-only] [--site NAME]...\n"
    "       zezuvur-report [--profile DIR] --format tsv|csv|json [--site NAME]...\n"
    "       zezuvur-report --help | --version\n"
    "\n"
    "Does the window's start-up work without a window and prints what it would show: the\n"
    "site list, the totals line, and for each site the items of its six tabs and its count\n"
    "line. One line per item: a tag (site, total, select, pages, images, other, media,\n"
    "cookies, history, current), a tab, the text. The cache is only read.\n"
    "\n"
    "In the texts a control character (bytes 0x00-0x1F, 0x7F) is written \\xHH, and a\n"
    "backslash that would start such an escape (before a backslash, a control character or\n"
    "x and two hex digits) is written \\\\; every other byte is printed as stored. Containers\n"
    "skipped for their size or number are named on stderr.\n"
    "\n"
    "With --format it writes instead every entry of the snapshot (with --site: those the\n"
    "window lists under the named sites), one row each, in the order of the tabs, with the\n"
    "columns category, site, address, local_file, file_present, size, last_modified,\n"
    "expires, last_accessed, last_checked (ISO 8601 with offset, empty or null for none),\n"
    "hits, uses, content_type and container. tsv: a header line, then texts as stored,\n"
    "escaped as above. csv (RFC 4180) and json (one array of objects): texts decoded to\n"
    "UTF-8, never cut, control characters kept inside the format's quoting.\n"
    "\n"
    "Options:\n"
    "  --profile DIR  read the URL cache of this Windows user-profile folder\n"
    "                 (default: ZEZUVUR_PROFILE, else the Wine prefix's user folder)\n"
    "  --sites-only   print only the site list and the totals line\n"
    "  --site NAME    report this site (repeatable); default: every listed site\n"
    "  --format FMT   write the entries as tsv, csv or json rows\n"
    "  --help         print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Environment:\n"
    "  ZEZUVUR_PROFILE  the profile folder to read when --profile is not given\n"
    "  WINEPREFIX       the Wine prefix whose drive_c/users/$USER is read otherwise\n"
    "                   (default: ~/.wine)\n"
    "\n"
    "Exit status:\n"
    "  0  the report was printed\n"
    "  1  the cache could not be read or the report not written\n"
    "  2  a bad argument, or no such profile folder\n";

void PrintUsage(std::FILE* to) {
    std::fputs(kHelp, to);
}

// Nullopt after a usage error has been reported.
std::optional<Options> ParseArguments(int argc, char** argv, bool& helpShown) {
    Options options;
    // Arguments are read left to right. A repeated --profile or --format keeps its last value, and
    // each --site adds one name, so duplicates are reported twice.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Each value-taking option needs a following argument, which is taken even if it looks
        // like an option: with --profile --sites-only, the profile is "--sites-only". Only
        // --profile also rejects an empty value.
        const bool takesValue = arg == "--profile" || arg == "--site" || arg == "--format";
        const bool missingValue =
            takesValue && (i + 1 >= argc || (arg == "--profile" && argv[i + 1][0] == '\0'));
        if (missingValue) {
            std::fprintf(stderr, "zezuvur-report: %s needs a value\n", argv[i]);
            return std::nullopt;
        }
        if (arg == "--profile") {
            options.profile = argv[++i];
        } else if (arg == "--site") {
            options.sites.emplace_back(argv[++i]);
        } else if (arg == "--format") {
            TExportFormat format{};
            if (!ParseExportFormat(argv[++i], format)) {
                std::fprintf(stderr, "zezuvur-report: unknown format: %s\n",
                             platform::EscapeControlCharacters(argv[i]).c_str());
                return std::nullopt;
            }
            options.format = format;
        } else if (arg == "--sites-only") {
            options.sitesOnly = true;
        } else if (arg == "--help" || arg == "-h") {
            helpShown = true;
            return std::nullopt;
        } else {
            std::fprintf(stderr, "zezuvur-report: unknown argument: %s\n", argv[i]);
            return std::nullopt;
        }
    }
    // The conflict is checked after the loop, so the two options clash in either order.
    if (options.format && options.sitesOnly) {
        std::fprintf(stderr, "zezuvur-report: --format lists entries, not sites only\n");
        return std::nullopt;
    }
    return options;
}

// Reads the profile that SetCurrentProfile chose, so it must run after it. The error_code overload
// makes an unreadable path count as absent instead of throwing. The folder is filled in either way
// so that the caller can name it.
bool ProfileExists(std::string& folder) {
    const platform::ProfileRoot profile = platform::CurrentProfile();
    folder = profile.hostFolder.string();
    std::error_code error;
    return std::filesystem::is_directory(profile.hostFolder, error);
}

// Everything goes into one buffer that is flushed in large writes: a big cache gives millions
// of lines.
class TReport {
public:
    // Writes whatever is still buffered when the report goes out of scope, including during
    // unwinding from an exception in Run. The result is dropped, so Run calls Flush itself to
    // learn whether the write succeeded.
    ~TReport() { Flush(); }

    // The tag goes out unescaped. The text is copied through the escaper only when NeedsEscaping
    // says so, which avoids an extra string for the usual plain line.
    void Line(std::string_view tag, std::string_view text) {
        FBuffer.append(tag).append(1, '\t');
        if (platform::NeedsEscaping(text))
            FBuffer.append(platform::EscapeControlCharacters(text));
        else
            FBuffer.append(text);
        FBuffer.append(1, '\n');
        // The check follows the append, so a buffer can pass the limit by one line before it is
        // written.
        if (FBuffer.size() >= kFlushAt)
            Flush();
    }

    // Text written as it is.
    void Raw(std::string_view text) {
        FBuffer.append(text);
        if (FBuffer.size() >= kFlushAt)
            Flush();
    }

    // Multi-line text, such as a tab's contents, becomes one tagged line per line of text.
    void Lines(std::string_view tag, std::string_view text) {
        for (const std::string& line : SplitLines(text))
            Line(tag, line);
    }

    // The buffer is cleared even after a short write, so failed bytes are not retried. An empty
    // buffer writes zero bytes, compares equal and still flushes stdout.
    bool Flush() {
        const bool written =
            std::fwrite(FBuffer.data(), 1, FBuffer.size(), stdout) == FBuffer.size();
        FBuffer.clear();
        return written && std::fflush(stdout) == 0;
    }

private:
    // Writes happen in chunks of about 1 << 20 = 1,048,576 bytes.
    static constexpr std::size_t kFlushAt = 1 << 20;
    std::string FBuffer;
};

// As the sites frame shows each selected site: the tabs in the order it fills them, then
// the count line of the selected site. All sites are answered in one pass over the snapshot.
void ReportSites(TCacheAnalyzer& analyzer, const std::vector<std::string>& items, TReport& report) {
    // The index points into items, which may hold --site names that are not in the site list. Each
    // selected name gets a select line, then the tabs in kFillOrder, then a count line.
    QueryManySites(analyzer, items, [&](std::size_t index, const TSiteTraces& traces) {
        report.Line("select", items[index]);
        for (TCategory category : kFillOrder)
            report.Lines(InfoOf(category).ReportTag, traces.Of(category));
        // FormatCurrentLine takes only the analyzer and is called once per site inside the
        // callback.
        report.Line("current", FormatCurrentLine(analyzer));
    });
}

// The entries as rows: all of the snapshot, or what the window lists under each named site.
void ExportEntries(TCacheAnalyzer& analyzer, const std::vector<std::string>& sites,
                   TExportFormat format, TReport& report) {
    // The exporter writes into text, which is handed to the report and cleared after each piece,
    // so it never holds more than one row.
    TDetailsExport exporter(format);
    std::string text;
    exporter.Begin(text);
    auto row = [&](TCategory category, std::size_t index, std::string_view site) {
        exporter.Row(DetailsOf(analyzer, category, index, site), text);
        report.Raw(text);
        text.clear();
    };
    // With no sites, every entry of each category is written in kCategories order with an empty
    // site. Entries are addressed by their position in analyzer.List.
    if (sites.empty()) {
        for (const TCategoryInfo& category : kCategories)
            for (std::size_t index = 0; index < analyzer.List(category.Category).size(); ++index)
                row(category.Category, index, {});
    } else {
        // This vector is reused as GetSite's output for every site and category. An entry listed
        // under two named sites is written once for each.
        std::vector<std::size_t> entries;
        for (const std::string& site : sites) {
            for (const TCategoryInfo& category : kCategories) {
                analyzer.GetSite(category.Category, site, &entries);
                for (const std::size_t index : entries)
                    row(category.Category, index, site);
            }
        }
    }
    // Whatever End produces is written after the last row, even when no row was written.
    exporter.End(text);
    report.Raw(text);
}

int Run(const Options& options) {
    // --profile wins over the environment. This must come before ProfileExists and before the
    // analyzer reads the cache.
    platform::SetCurrentProfile(options.profile ? platform::ProfileRootOf(*options.profile)
                                                : platform::ProfileFromEnvironment());
    std::string folder;
    if (!ProfileExists(folder)) {
        std::fprintf(stderr, "zezuvur-report: no such profile folder: %s\n", folder.c_str());
        // A missing folder exits with the usage status, the same as a bad argument.
        return kExitUsage;
    }

    TCacheAnalyzer analyzer;
    // The whole cache is analysed before anything is printed. The site list comes back as text
    // with one name per line.
    const std::vector<std::string> sites = SplitLines(analyzer.AnalyzeWithSiteList());

    TReport report;
    if (options.format)
        ExportEntries(analyzer, options.sites, *options.format, report);
    // In format mode this loop goes over an empty vector, so no site lines are written.
    for (const std::string& site : options.format ? std::vector<std::string>() : sites)
        report.Line("site", site);
    // The window writes its totals line only once it shows a site; with no site listed the
    // line stays empty.
    if (!options.format)
        report.Line("total", sites.empty() ? std::string() : FormatTotalLine(analyzer));
    // Names given with --site are reported as given, without being checked against the listed
    // sites.
    if (!options.sitesOnly && !options.format)
        ReportSites(analyzer, options.sites.empty() ? sites : options.sites, report);
    // Warnings go to stderr before the final flush, so they can appear ahead of the last chunk of
    // the report on a shared terminal.
    for (const std::string& early : analyzer.EarlyEnds())
        std::fprintf(stderr, "zezuvur-report: %s\n", early.c_str());
    for (const auto& skipped : platform::urlcache::TakeSkippedContainers())
        std::fprintf(stderr, "zezuvur-report: %s %s: it %s\n",
                     skipped.partlyRead ? "read in part" : "skipped",
                     platform::EscapeControlCharacters(skipped.indexFile.string()).c_str(),
                     skipped.reason.c_str());
    // Only this last flush decides the exit status. perror reports the errno left by the failed
    // fwrite or fflush.
    if (!report.Flush()) {
        std::perror("zezuvur-report: writing the report");
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    // When this returns a status, that status becomes the exit code and the arguments are not
    // parsed.
    if (auto answered = platform::AnswerHelpOrVersion(argc, argv, "zezuvur-report", kHelp))
        return *answered;
    bool helpShown = false;
    const std::optional<Options> options = ParseArguments(argc, argv, helpShown);
    if (!options) {
        // Requested help goes to stdout with status 0. After a usage error, whose message is
        // already printed, the usage text goes to stderr with status 2.
        PrintUsage(helpShown ? stdout : stderr);
        return helpShown ? kExitOk : kExitUsage;
    }
    try {
        return Run(*options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zezuvur-report: %s\n", error.what());
        return kExitFailure;
    }
}
