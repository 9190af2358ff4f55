// Prints every URL cache entry that the cache calls deliver, one tab-separated line each:
// URL, local file, type, use count, hit rate, size low, size high, the four times, header size,
// extension, exempt delta. Strings are printed as stored, control characters escaped (see
// platform/TextEscape.h); a missing one prints as nothing. Containers skipped for their size or
// number are named on stderr.

#include "EntryBatches.h"
#include "EntryLine.h"
#include "platform/LastError.h"
#include "platform/PathMapper.h"
#include "platform/ProgramInfo.h"
#include "platform/TextEscape.h"
#include "platform/urlcache/SkippedContainers.h"
#include "platform/urlcache/UrlCacheApi.h"
#include "platform/urlcache/WebCacheContainers.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

struct Options {
    std::optional<std::string> profile;
    std::optional<std::string> pattern; // none: every container
};

constexpr const char* kHelp =
    "usage: zezuvur-dump [--profile DIR] [PATTERN]\n"
    "       zezuvur-dump --help | --version\n"
    "\n"
    "Prints every entry of the URL cache of a Windows user profile, one line each, as the\n"
    "cache calls deliver them. The columns, tab-separated: URL, local file, entry type, use\n"
    "count, hit rate, size (low, high), last-modified, last-access, expiry and last-sync\n"
    "times, header size, file extension, exemption period. A missing text prints as nothing.\n"
    "The cache is only read.\n"
    "\n"
    "In the texts a control character (bytes 0x00-0x1F, 0x7F) is written \\xHH, and a\n"
    "backslash that would start such an escape (before a backslash, a control character or\n"
    "x and two hex digits) is written \\\\; every other byte is printed as stored. Containers\n"
    "over 512 MiB, and periodic history containers past the latest 64, are skipped and named\n"
    "on stderr.\n"
    "\n"
    "Arguments:\n"
    "  PATTERN        the search pattern: \"\" content, \"Cookie:\" cookies, \"Visited:\"\n"
    "                 history; none: every container\n"
    "\n"
    "Options:\n"
    "  --profile DIR  read the Windows user-profile folder DIR (default: ZEZUVUR_PROFILE,\n"
    "                 else the Wine prefix's user folder)\n"
    "  --help         print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Environment:\n"
    "  ZEZUVUR_PROFILE  the profile folder to read when --profile is not given\n"
    "  WINEPREFIX       the Wine prefix whose drive_c/users/$USER is read otherwise\n"
    "                   (default: ~/.wine)\n"
    "\n"
    "Exit status:\n"
    "  0  the entries were printed\n"
    "  1  the enumeration failed or the output could not be written\n"
    "  2  a bad argument, or no such profile folder\n";

void printUsage() {
    std::fputs(kHelp, stderr);
}

std::optional<Options> parseArguments(int argc, char** argv) {
    Options options;
    bool patternSeen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--profile" && i + 1 < argc) {
            options.profile = argv[++i];
        } else if (argument.rfind("--profile=", 0) == 0) {
            options.profile = argument.substr(10);
        } else if (argument == "--help" || argument == "-h") {
            return std::nullopt;
        } else if (argument == "--") {
            if (i + 1 < argc && !patternSeen) {
                options.pattern = argv[++i];
                patternSeen = true;
            }
        } else if (!patternSeen && (argument.empty() || argument[0] != '-')) {
            options.pattern = argument;
            patternSeen = true;
        } else {
            return std::nullopt;
        }
    }
    if (options.profile && options.profile->empty())
        return std::nullopt;
    return options;
}

// Returns the error that ended the enumeration (ERROR_NO_MORE_ITEMS when it simply ended).
win::DWORD dumpEntries(const char* pattern, urlcachedump::Output& out) {
    constexpr win::DWORD kEveryType = 0xFFFFFFFF;
    urlcachedump::BatchPrinter printer(out);
    std::unique_ptr<urlcachedump::EntryBatch> batch = printer.emptyBatch();
    win::HANDLE search = nullptr;
    win::DWORD size = 0;
    for (;;) {
        size = batch->room();
        search = win::FindFirstUrlCacheEntryExA(pattern, 0, kEveryType, 0, batch->next(), &size,
                                                nullptr, nullptr, nullptr);
        if (search != nullptr || win::GetLastError() != win::ERROR_INSUFFICIENT_BUFFER)
            break;
        batch->growTo(size);
    }
    if (search == nullptr)
        return win::GetLastError();
    batch->keep(size);
    win::DWORD result = win::ERROR_NO_MORE_ITEMS;
    for (;;) {
        size = batch->room();
        if (win::FindNextUrlCacheEntryExA(search, batch->next(), &size, nullptr, nullptr,
                                          nullptr)) {
            batch->keep(size);
            continue;
        }
        if (win::GetLastError() != win::ERROR_INSUFFICIENT_BUFFER) {
            result = win::GetLastError();
            break;
        }
        // The entry stays next in line: it goes into a fresh batch, or one grown for it.
        if (batch->empty()) {
            batch->growTo(size);
        } else {
            printer.print(std::move(batch));
            batch = printer.emptyBatch();
        }
    }
    win::FindCloseUrlCache(search);
    printer.print(std::move(batch));
    printer.finish();
    return result;
}

// What stdout cannot show: a WebCache database that was not shut down cleanly (its newest
// changes may be only in its logs), or parts of it that could not be read.
void reportDatabases(const platform::ProfileRoot& profile) {
    for (const auto& file : platform::urlcache::FindWebCacheFiles(profile)) {
        const auto contents = platform::urlcache::ReadWebCache(profile, file);
        if (!contents)
            continue;
        if (!contents->opened) {
            std::fprintf(stderr, "zezuvur-dump: %s: not readable (%s)\n", file.c_str(),
                         contents->error.c_str());
            continue;
        }
        if (contents->dirty)
            std::fprintf(stderr, "zezuvur-dump: %s: dirty (not shut down cleanly), read as it is\n",
                         file.c_str());
        const auto skipped = contents->skippedSoFar();
        if (skipped.total() != 0)
            std::fprintf(stderr,
                         "zezuvur-dump: %s: could not read %llu pages, %llu rows, %llu values, "
                         "%llu catalog entries; %llu walks cut short\n",
                         file.c_str(), static_cast<unsigned long long>(skipped.pages),
                         static_cast<unsigned long long>(skipped.rows),
                         static_cast<unsigned long long>(skipped.values),
                         static_cast<unsigned long long>(skipped.catalogEntries),
                         static_cast<unsigned long long>(skipped.loops));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (auto answered = platform::AnswerHelpOrVersion(argc, argv, "zezuvur-dump", kHelp))
        return *answered;
    auto options = parseArguments(argc, argv);
    if (!options) {
        printUsage();
        return kExitUsage;
    }
    platform::SetCurrentProfile(options->profile ? platform::ProfileRootOf(*options->profile)
                                                 : platform::ProfileFromEnvironment());
    const platform::ProfileRoot profile = platform::CurrentProfile();
    std::error_code error;
    if (!std::filesystem::is_directory(profile.hostFolder, error)) {
        std::fprintf(stderr, "zezuvur-dump: no profile folder at %s\n", profile.hostFolder.c_str());
        return kExitUsage;
    }

    urlcachedump::Output out;
    const win::DWORD ended =
        dumpEntries(options->pattern ? options->pattern->c_str() : nullptr, out);
    // After the walk: a database's rows are read as its containers are walked, and what could
    // not be read is known only then.
    reportDatabases(profile);
    if (!out.flush()) {
        std::fputs("zezuvur-dump: cannot write the output\n", stderr);
        return kExitFailure;
    }
    for (const auto& skipped : platform::urlcache::TakeSkippedContainers())
        std::fprintf(stderr, "zezuvur-dump: %s %s: it %s\n",
                     skipped.partlyRead ? "read in part" : "skipped",
                     platform::EscapeControlCharacters(skipped.indexFile.string()).c_str(),
                     skipped.reason.c_str());
    // No container for the pattern is an empty cache as far as a listing goes.
    if (ended != win::ERROR_NO_MORE_ITEMS && ended != win::ERROR_FILE_NOT_FOUND) {
        std::fprintf(stderr, "zezuvur-dump: the enumeration failed with error %u\n", ended);
        return kExitFailure;
    }
    return 0;
}
