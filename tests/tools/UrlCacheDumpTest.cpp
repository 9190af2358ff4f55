/*
 * Writes index.dat profiles with urlcache_writer's ProfileWriter and compares zezuvur-dump's
 * output with lines built from the same entries. expectedLine and fullLine rebuild all 14
 * tab-separated columns, and samples supplies one entry of each kind. Further tests compare the
 * dump's order with the URL cache calls made in this process, check that the profile can come from
 * ZEZUVUR_PROFILE, and check the exit statuses for bad input.
 */
#include "platform/urlcache/UrlCacheApi.h"
#include "support/ScopedEnv.h"
#include "support/ToolRunner.h"
#include "urlcache-writer/UrlCacheWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <string>
#include <vector>

namespace {

using namespace urlcache_writer;
using namespace zz_test;

// High then low 32 bits as 16 uppercase hex digits, so a zero FILETIME prints as sixteen zeros.
std::string hex16(win::FILETIME time) {
    char text[17];
    std::snprintf(text, sizeof text, "%08X%08X", time.dwHighDateTime, time.dwLowDateTime);
    return text;
}

// The line the dump should print for an entry the writer stored.
std::string expectedLine(const ProfileWriter& writer, ContainerKind kind, const Entry& entry) {
    char type[9];
    std::snprintf(type, sizeof type, "%08X", entry.entryType);
    // An entry with size 0 and file content is expected to report the content's length, e.g. 8 for
    // the image's "GIF89a..". The 64-bit size is then split into low and high columns.
    const std::uint64_t size =
        entry.size == 0 && entry.fileContent ? entry.fileContent->size() : entry.size;
    // An entry without a file name, such as the visit, has an empty local path column.
    const std::string local = entry.fileName ? writer.windowsFilePath(kind, entry) : "";
    std::string line = entry.url + "\t" + local + "\t" + type + "\t" +
                       std::to_string(entry.useCount) + "\t" + std::to_string(entry.hitRate) +
                       "\t" + std::to_string(static_cast<std::uint32_t>(size)) + "\t" +
                       std::to_string(static_cast<std::uint32_t>(size >> 32));
    return line;
}

// expire and lastSync are the FILETIMEs the dump should print for the entry's DOS date-times, or
// zero when those are unset.
struct Sample {
    ContainerKind kind;
    Entry entry;
    win::FILETIME expire;
    win::FILETIME lastSync;
};

std::vector<Sample> samples() {
    std::vector<Sample> list;
    Entry image;
    // Both the URL and the file name hold a byte above 0x7F, so the dump must pass such bytes
    // through unchanged.
    image.url = "http://a.example/caf\xE9.gif";
    image.fileName = "caf\xE9[1].gif";
    image.subFolder = 1;
    image.fileContent = "GIF89a..";
    image.useCount = 2;
    image.hitRate = 9;
    image.lastModified = FileTimeFromUtc(2009, 1, 2, 3, 4, 5);
    image.lastAccess = FileTimeFromUtc(2009, 2, 3, 4, 5, 6);
    // DOS times have two-second resolution, so even seconds are used to keep the FILETIME equal to
    // the same moment.
    image.expireDosDateTime = DosDateTime(2010, 12, 31, 23, 59, 58);
    image.lastSyncDosDateTime = DosDateTime(2009, 2, 3, 4, 5, 6);
    image.headerInfo = "HTTP/1.1 200 OK\r\n\r\n";
    image.extension = "gif";
    image.exemptDelta = 600;
    list.push_back({ContainerKind::Content, image, FileTimeFromUtc(2010, 12, 31, 23, 59, 58),
                    FileTimeFromUtc(2009, 2, 3, 4, 5, 6)});

    Entry huge;
    huge.url = "http://b.example/movie";
    huge.fileName = "movie[1]";
    // 0x1'0000'0010 splits into low 16 and high 1 in the size columns.
    huge.size = 0x1'0000'0010ull;
    list.push_back({ContainerKind::Content, huge, {}, {}});

    Entry cookie;
    cookie.url = "Cookie:alice@a.example/";
    cookie.fileName = "alice@a.example[1].txt";
    cookie.subFolder = kContainerFolder;
    cookie.entryType = win::COOKIE_CACHE_ENTRY;
    cookie.fileContent = "id\n1\na.example/\n";
    list.push_back({ContainerKind::Cookies, cookie, {}, {}});

    Entry visit;
    visit.url = "Visited: alice@http://a.example/";
    visit.entryType = win::URLHISTORY_CACHE_ENTRY | win::NORMAL_CACHE_ENTRY;
    visit.useCount = 5;
    list.push_back({ContainerKind::History, visit, {}, {}});
    return list;
}

// Appends the four times, the header size (0 when there is none), the extension (empty when there
// is none) and the exempt delta to the first seven columns.
std::string fullLine(const ProfileWriter& writer, const Sample& sample) {
    const Entry& e = sample.entry;
    return expectedLine(writer, sample.kind, e) + "\t" + hex16(e.lastModified) + "\t" +
           hex16(sample.expire) + "\t" + hex16(e.lastAccess) + "\t" + hex16(sample.lastSync) +
           "\t" + std::to_string(e.headerInfo ? e.headerInfo->size() : 0) + "\t" +
           e.extension.value_or("") + "\t" + std::to_string(e.exemptDelta);
}

TEST(UrlCacheDump, PrintsEveryEntryOfEveryLayoutAndSignature) {
    // Six profiles: every layout with both signatures, each written with the same four samples.
    for (Layout layout : {Layout::Wine8, Layout::Vista, Layout::XP}) {
        for (Signature signature : {Signature::Windows52, Signature::Wine}) {
            SCOPED_TRACE(static_cast<int>(layout) * 10 + static_cast<int>(signature));
            TempFolder scratch;
            const auto profile = scratch.path() / "alice";
            ProfileWriter writer(profile, layout);
            ContainerOptions options;
            options.signature = signature;
            const auto list = samples();
            for (const Sample& sample : list)
                writer.add(sample.kind, sample.entry, options);
            writer.write();

            std::vector<std::string> all;
            for (const Sample& sample : list)
                all.push_back(fullLine(writer, sample));
            struct Case {
                std::vector<std::string> arguments;
                std::vector<std::string> expected;
            };
            // With no pattern all four entries come out in the order added. "" selects only the
            // two content entries, and the prefixes select the cookie and history entries.
            const Case cases[] = {
                {{"--profile", profile.string()}, all},
                {{"--profile", profile.string(), ""}, {all[0], all[1]}},
                {{"--profile", profile.string(), "Cookie:"}, {all[2]}},
                {{"--profile", profile.string(), "Visited:"}, {all[3]}},
            };
            for (const Case& c : cases) {
                const ToolResult result = RunTool("zezuvur-dump", c.arguments);
                EXPECT_EQ(result.status, 0) << result.err;
                EXPECT_EQ(Lines(result.out), c.expected);
            }
        }
    }
}

// Lines are printed on a second thread from batches of fetched entries: thousands of entries,
// and one far larger than a batch, come out complete and in the order the cache calls give them.
TEST(UrlCacheDump, PrintsLargeCachesWholeAndInOrder) {
    TempFolder scratch;
    const auto profile = scratch.path() / "alice";
    ProfileWriter writer(profile, Layout::Vista);
    std::vector<Entry> entries;
    // 3000 entries spread over 40 hosts and 4 subfolders. Only entry 1500 carries a header far
    // larger than the others.
    for (int i = 0; i < 3000; ++i) {
        Entry entry;
        entry.url = "http://site" + std::to_string(i % 40) + ".example/page" + std::to_string(i);
        entry.fileName = "page" + std::to_string(i) + "[1].htm";
        entry.subFolder = static_cast<std::uint8_t>(i % 4);
        if (i == 1500)
            entry.headerInfo = "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(600'000, 'p');
        entries.push_back(entry);
    }
    for (const Entry& entry : entries)
        writer.add(ContainerKind::Content, entry);
    writer.write();

    const ToolResult result = RunTool("zezuvur-dump", {"--profile", profile.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);

    // The cache calls' own order, in this process.
    const ScopedEnv env("ZEZUVUR_PROFILE", profile.c_str());
    std::vector<std::string> urls;
    // max_align_t elements keep the buffer aligned for the cast below. size is reset before each
    // call because the call writes a byte count back into it.
    std::vector<std::max_align_t> buffer(1 << 16);
    win::DWORD size = static_cast<win::DWORD>(buffer.size() * sizeof(buffer[0]));
    auto* info = reinterpret_cast<win::INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
    win::HANDLE search = win::FindFirstUrlCacheEntryExA(nullptr, 0, 0xFFFFFFFF, 0, info, &size,
                                                        nullptr, nullptr, nullptr);
    ASSERT_NE(search, nullptr);
    do {
        urls.emplace_back(info->lpszSourceUrlName);
        size = static_cast<win::DWORD>(buffer.size() * sizeof(buffer[0]));
    } while (win::FindNextUrlCacheEntryExA(search, info, &size, nullptr, nullptr, nullptr));
    win::FindCloseUrlCache(search);

    ASSERT_EQ(lines.size(), entries.size());
    ASSERT_EQ(urls.size(), entries.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i].substr(0, lines[i].find('\t')), urls[i]) << "line " << i;
    const auto large = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        // 1500 % 40 is 20, so entry 1500 is on site20.
        return line.rfind("http://site20.example/page1500\t", 0) == 0;
    });
    ASSERT_NE(large, lines.end());
    // The header is 28 bytes of status line and field name plus 600,000 padding bytes, 600028 in
    // all. The surrounding tabs make it match a whole column.
    EXPECT_NE(large->find("\t" + std::to_string(entries[1500].headerInfo->size()) + "\t"),
              std::string::npos);
}

// Only the visit entry is written, and no option is given, so the profile must come from the
// environment variable.
TEST(UrlCacheDump, ReadsTheProfileFromTheEnvironmentWithoutOption) {
    TempFolder scratch;
    const auto profile = scratch.path() / "bob";
    ProfileWriter writer(profile, Layout::XP);
    const auto list = samples();
    writer.add(list[3].kind, list[3].entry);
    writer.write();
    const ScopedEnv selected("ZEZUVUR_PROFILE", profile.string());
    const ToolResult result = RunTool("zezuvur-dump", {});
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(Lines(result.out).size(), 1u);
    EXPECT_EQ(Columns(Lines(result.out)[0]).size(), 14u);
}

// A missing profile exits 2 with nothing on standard output and a message naming the folder. An
// unknown option also exits 2, with a usage message.
TEST(UrlCacheDump, MissingProfileOrBadUsageExitsWithTwo) {
    TempFolder scratch;
    const ToolResult missing =
        RunTool("zezuvur-dump", {"--profile", (scratch.path() / "nobody").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(missing.out.empty());
    EXPECT_NE(missing.err.find("nobody"), std::string::npos);

    const ToolResult bad = RunTool("zezuvur-dump", {"--frobnicate"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("usage"), std::string::npos);

    // An existing profile without any container is an empty listing, not an error.
    const ToolResult empty = RunTool("zezuvur-dump", {"--profile", scratch.path().string()});
    EXPECT_EQ(empty.status, 0);
    EXPECT_TRUE(empty.out.empty());
}

} // namespace
