/*
 * Exercises the URL cache search calls over profiles written by ProfileWriter: which containers a
 * pattern or type mask selects and in what order, how a record fills INTERNET_CACHE_ENTRY_INFOA
 * with its strings in the caller's buffer, and the size-query protocol. Handles are checked when
 * closed, foreign or used across threads. Each first call reads the profile as it is then, so
 * replaced, rewritten, cut-short or case-changed files are seen. An empty result is told from a
 * finished one by the last error. The exported module, a Wine prefix profile and periodic history
 * containers are covered too.
 */
#include "UrlCacheTestSupport.h"
#include "support/ScopedEnv.h"
#include "urlcache-writer/UrlCacheWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using namespace urlcache_writer;
using zz_test::Delivered;
using zz_test::EnumerateCache;

namespace {

// A content entry whose file lies in the numbered subfolder of the given index; 0 and 1 give the
// two folder names the expected paths show.
Entry contentEntry(std::string url, std::string file, std::uint8_t subFolder = 0) {
    Entry entry;
    entry.url = std::move(url);
    entry.fileName = std::move(file);
    entry.subFolder = subFolder;
    entry.fileContent = "data";
    return entry;
}

// kContainerFolder puts the file directly in the cookie container's folder, with no subfolder, as
// the expected cookie path shows.
Entry cookieEntry(std::string url, std::string file) {
    Entry entry;
    entry.url = std::move(url);
    entry.fileName = std::move(file);
    entry.subFolder = kContainerFolder;
    entry.entryType = win::COOKIE_CACHE_ENTRY;
    return entry;
}

// A history entry carries the normal bit as well, which the mask test relies on, and has no file.
Entry historyEntry(std::string url) {
    Entry entry;
    entry.url = std::move(url);
    entry.entryType = win::URLHISTORY_CACHE_ENTRY | win::NORMAL_CACHE_ENTRY;
    return entry;
}

// One profile with two content entries, a cookie and a history entry.
struct SmallProfile {
    // profile must be declared before writer, which is built from its folder.
    zz_test::TempProfile profile;
    ProfileWriter writer{profile.folder(), Layout::Vista};
    SmallProfile() {
        writer.add(ContainerKind::Content,
                   contentEntry("http://a.example/logo.gif", "logo[1].gif"));
        writer.add(ContainerKind::Content, contentEntry("http://b.example/", "index[1].htm", 1));
        writer.add(ContainerKind::Cookies,
                   cookieEntry("Cookie:alice@a.example/", "alice@a.example[1].txt"));
        writer.add(ContainerKind::History, historyEntry("Visited: alice@http://a.example/"));
        // All three containers are written at construction, so each test starts from this same
        // profile.
        writer.write();
    }
};

const std::string kVistaRoot = "C:\\Users\\alice\\AppData\\";

TEST(UrlCacheApi, SelectsContainersByPatternInFixedOrder) {
    SmallProfile small;
    const Delivered logo{"http://a.example/logo.gif",
                         kVistaRoot + "Local\\Microsoft\\Windows\\Temporary Internet "
                                      "Files\\Content.IE5\\Z989AIU1\\logo[1].gif",
                         win::NORMAL_CACHE_ENTRY};
    const Delivered index{"http://b.example/",
                          kVistaRoot + "Local\\Microsoft\\Windows\\Temporary Internet "
                                       "Files\\Content.IE5\\Q2W3E4R5\\index[1].htm",
                          win::NORMAL_CACHE_ENTRY};
    const Delivered cookie{"Cookie:alice@a.example/",
                           kVistaRoot +
                               "Roaming\\Microsoft\\Windows\\Cookies\\alice@a.example[1].txt",
                           win::COOKIE_CACHE_ENTRY};
    // The history entry has no local file.
    const Delivered history{"Visited: alice@http://a.example/", std::nullopt,
                            win::URLHISTORY_CACHE_ENTRY | win::NORMAL_CACHE_ENTRY};
    struct Case {
        const char* pattern;
        std::vector<Delivered> expected;
        win::DWORD endError;
    };
    // A null pattern walks content, cookie and history containers in that fixed order; a pattern
    // selects only a container whose prefix equals it, letter case included, so "cookie:" and
    // "Visited" select none. A search that selects no container ends with ERROR_FILE_NOT_FOUND,
    // one that selects any ends with ERROR_NO_MORE_ITEMS.
    const Case cases[] = {
        {nullptr, {logo, index, cookie, history}, win::ERROR_NO_MORE_ITEMS},
        {"", {logo, index}, win::ERROR_NO_MORE_ITEMS},
        {"Cookie:", {cookie}, win::ERROR_NO_MORE_ITEMS},
        {"Visited:", {history}, win::ERROR_NO_MORE_ITEMS},
        {"cookie:", {}, win::ERROR_FILE_NOT_FOUND},
        {"Visited", {}, win::ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern ? c.pattern : "(null)");
        auto result = EnumerateCache(c.pattern);
        EXPECT_EQ(result.entries, c.expected);
        EXPECT_EQ(result.endError, c.endError);
    }
    // EnumerateCache leaves no search open.
    EXPECT_EQ(platform::OpenUrlCacheSearchCount(), 0u);
}

TEST(UrlCacheApi, FilterMaskSelectsEntriesSharingABit) {
    SmallProfile small;
    struct Case {
        win::DWORD mask;
        std::size_t count;
    };
    // An entry is selected when its type shares any bit with the mask: the normal bit selects both
    // content entries and the history entry, 0 selects none, and the last mask selects all four.
    // The end error stays ERROR_NO_MORE_ITEMS even when nothing matches, unlike a pattern that
    // selects no container.
    const Case cases[] = {
        {0, 0},
        {win::NORMAL_CACHE_ENTRY, 3}, // the history entry carries the bit too
        {win::COOKIE_CACHE_ENTRY, 1},
        {win::URLHISTORY_CACHE_ENTRY, 1},
        {win::STICKY_CACHE_ENTRY, 0},
        {0x00300035, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        auto result = EnumerateCache(nullptr, c.mask);
        EXPECT_EQ(result.entries.size(), c.count);
        EXPECT_EQ(result.endError, win::ERROR_NO_MORE_ITEMS);
    }
}

} // namespace

namespace {

// Joins the two 32-bit halves into one 64-bit count so times compare as numbers.
std::uint64_t ticksOf(win::FILETIME time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// Fetches the first entry of a search into a buffer of exactly the reported size.
struct FirstEntry {
    std::vector<char> buffer;
    win::HANDLE search = nullptr;
    win::DWORD size = 0;
    const win::INTERNET_CACHE_ENTRY_INFOA& info() const {
        return *reinterpret_cast<const win::INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
    }
    // The first call only reports the needed size; the buffer is then made exactly that big and
    // filled with a non-zero byte, so anything the second call leaves unwritten shows.
    explicit FirstEntry(const char* pattern) {
        win::FindFirstUrlCacheEntryExA(pattern, 0, ~0u, 0, nullptr, &size, nullptr, nullptr,
                                       nullptr);
        buffer.assign(size, '\x55');
        search = win::FindFirstUrlCacheEntryExA(
            pattern, 0, ~0u, 0, reinterpret_cast<win::INTERNET_CACHE_ENTRY_INFOA*>(buffer.data()),
            &size, nullptr, nullptr, nullptr);
    }
    // Closes the search even when the fetch returned null.
    ~FirstEntry() { win::FindCloseUrlCache(search); }
};

TEST(UrlCacheApi, FillsEveryMemberFromTheRecord) {
    zz_test::TempProfile profile;
    ProfileWriter writer(profile.folder(), Layout::XP);
    Entry entry = contentEntry("http://a.example/big.mp4", "big[1].mp4", 1);
    entry.entryType = win::NORMAL_CACHE_ENTRY | win::STICKY_CACHE_ENTRY;
    // The size needs 33 bits, so it must come back split as low 0x23456789 and high 1.
    entry.size = 0x1'2345'6789ull;
    entry.useCount = 3;
    entry.hitRate = 17;
    entry.exemptDelta = 86400;
    entry.lastModified = FileTimeFromUtc(2009, 3, 4, 5, 6, 7);
    entry.lastAccess = FileTimeFromUtc(2010, 11, 12, 13, 14, 15);
    entry.expireDosDateTime = DosDateTime(2011, 1, 31, 23, 59, 58);
    entry.lastSyncDosDateTime = 0xFFFFFFFF; // nonsense fields: a zero time
    // The explicit length keeps the tail after the embedded zero byte, and all 23 bytes must come
    // back.
    entry.headerInfo = std::string("HTTP/1.1 200 OK\r\n\0tail", 23);
    entry.extension = "mp4";
    writer.add(ContainerKind::Content, entry);
    writer.write();

    FirstEntry first("");
    ASSERT_NE(first.search, nullptr);
    const auto& info = first.info();
    EXPECT_EQ(info.dwStructSize, sizeof(win::INTERNET_CACHE_ENTRY_INFOA));
    EXPECT_STREQ(info.lpszSourceUrlName, "http://a.example/big.mp4");
    // Compares string contents against the path the writer computes for this entry.
    EXPECT_EQ(info.lpszLocalFileName, writer.windowsFilePath(ContainerKind::Content, entry));
    EXPECT_STREQ(info.lpszLocalFileName, "C:\\Users\\alice\\Local Settings\\Temporary Internet "
                                         "Files\\Content.IE5\\Q2W3E4R5\\big[1].mp4");
    EXPECT_EQ(info.CacheEntryType, entry.entryType);
    EXPECT_EQ(info.dwUseCount, 3u);
    EXPECT_EQ(info.dwHitRate, 17u);
    EXPECT_EQ(info.dwSizeLow, 0x23456789u);
    EXPECT_EQ(info.dwSizeHigh, 1u);
    EXPECT_EQ(ticksOf(info.LastModifiedTime), ticksOf(entry.lastModified));
    EXPECT_EQ(ticksOf(info.LastAccessTime), ticksOf(entry.lastAccess));
    // The expiry is stored as a DOS date and time and must come back as the FILETIME of the same
    // UTC moment.
    EXPECT_EQ(ticksOf(info.ExpireTime), ticksOf(FileTimeFromUtc(2011, 1, 31, 23, 59, 58)));
    EXPECT_EQ(ticksOf(info.LastSyncTime), 0u);
    EXPECT_EQ(info.dwHeaderInfoSize, 23u);
    ASSERT_NE(info.lpHeaderInfo, nullptr);
    EXPECT_EQ(std::string(info.lpHeaderInfo, 23), *entry.headerInfo);
    EXPECT_STREQ(info.lpszFileExtension, "mp4");
    EXPECT_EQ(info.dwExemptDelta, 86400u);

    // The strings lie in the caller's buffer right after the structure, and fill it exactly.
    const char* begin = first.buffer.data() + sizeof(win::INTERNET_CACHE_ENTRY_INFOA);
    const char* end = first.buffer.data() + first.buffer.size();
    for (const char* text : std::initializer_list<const char*>{
             info.lpszSourceUrlName, info.lpszLocalFileName,
             static_cast<const char*>(info.lpHeaderInfo), info.lpszFileExtension}) {
        EXPECT_GE(text, begin);
        EXPECT_LT(text, end);
    }
    // Each string counts with its terminator: the 24-character URL takes 25, the local name its
    // length plus 1, the 23-byte header 24 and "mp4" 4, so the reported size is exactly the
    // structure plus these.
    EXPECT_EQ(first.size, sizeof(win::INTERNET_CACHE_ENTRY_INFOA) + 25 +
                              std::string(info.lpszLocalFileName).size() + 1 + 24 + 4);
}

TEST(UrlCacheApi, LocalFileNameFollowsTheSubFolderIndex) {
    zz_test::TempProfile profile;
    ProfileWriter writer(profile.folder(), Layout::Vista);
    const std::string folder = "C:\\Users\\alice\\AppData\\Local\\Microsoft\\Windows\\Temporary "
                               "Internet Files\\Content.IE5\\";
    struct Case {
        std::uint8_t index;
        std::optional<std::string> fileName;
        std::optional<std::string> expected;
    };
    // Indexes 0 and 1 name the writer's two subfolders; any other index, 0xFE, 0xFF, 2 or 31, puts
    // the file in Content.IE5 itself, and an entry without a file name has no local file.
    const Case cases[] = {
        {0, "a.gif", folder + "Z989AIU1\\a.gif"}, {1, "b.gif", folder + "Q2W3E4R5\\b.gif"},
        {0xFE, "c.gif", folder + "c.gif"},        {0xFF, "d.gif", folder + "d.gif"},
        {2, "e.gif", folder + "e.gif"}, // past the two-folder table
        {31, "f.gif", folder + "f.gif"},          {0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Entry entry;
        entry.url = "http://x/" + c.fileName.value_or("none");
        entry.fileName = c.fileName;
        entry.subFolder = c.index;
        writer.add(ContainerKind::Content, entry);
    }
    writer.write();
    // Entries come back in the order they were written, so result i matches case i.
    auto result = EnumerateCache("");
    ASSERT_EQ(result.entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(result.entries[i].localFile, cases[i].expected);
    }
}

TEST(UrlCacheApi, SizeQueryLeavesTheSearchWhereItWas) {
    SmallProfile small;
    win::DWORD size = 0;
    // A size query with no buffer returns null with ERROR_INSUFFICIENT_BUFFER, sets size and opens
    // no search.
    EXPECT_EQ(win::FindFirstUrlCacheEntryExA(nullptr, 0, ~0u, 0, nullptr, &size, nullptr, nullptr,
                                             nullptr),
              nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
    const win::DWORD needed = size;
    EXPECT_GT(needed, sizeof(win::INTERNET_CACHE_ENTRY_INFOA));
    EXPECT_EQ(platform::OpenUrlCacheSearchCount(), 0u);

    std::vector<char> buffer(needed + 64);
    auto* info = reinterpret_cast<win::INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
    // One byte short is refused the same way, and size is set back to the full need.
    size = needed - 1; // one byte short
    EXPECT_EQ(
        win::FindFirstUrlCacheEntryExA(nullptr, 0, ~0u, 0, info, &size, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(platform::OpenUrlCacheSearchCount(), 0u);

    size = static_cast<win::DWORD>(buffer.size()); // larger than needed is fine
    win::HANDLE search =
        win::FindFirstUrlCacheEntryExA(nullptr, 0, ~0u, 0, info, &size, nullptr, nullptr, nullptr);
    ASSERT_NE(search, nullptr);
    EXPECT_STREQ(info->lpszSourceUrlName, "http://a.example/logo.gif");
    // A successful first call opens exactly one search.
    EXPECT_EQ(platform::OpenUrlCacheSearchCount(), 1u);

    // Repeated size queries report the same next entry and do not skip it.
    for (int i = 0; i < 3; ++i) {
        // Each size query on FindNext reports the need of the next entry without moving past it,
        // so after three of them the fetch still returns b.example.
        size = 0;
        EXPECT_FALSE(
            win::FindNextUrlCacheEntryExA(search, nullptr, &size, nullptr, nullptr, nullptr));
        EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
    }
    ASSERT_LE(size, buffer.size());
    EXPECT_TRUE(win::FindNextUrlCacheEntryExA(search, info, &size, nullptr, nullptr, nullptr));
    EXPECT_STREQ(info->lpszSourceUrlName, "http://b.example/");

    for (int i = 0; i < 2; ++i) { // the cookie and the history entry
        size = static_cast<win::DWORD>(buffer.size());
        EXPECT_TRUE(win::FindNextUrlCacheEntryExA(search, info, &size, nullptr, nullptr, nullptr));
    }
    // Past the last entry every further call fails with ERROR_NO_MORE_ITEMS.
    for (int i = 0; i < 2; ++i) {
        size = static_cast<win::DWORD>(buffer.size());
        EXPECT_FALSE(win::FindNextUrlCacheEntryExA(search, info, &size, nullptr, nullptr, nullptr));
        EXPECT_EQ(win::GetLastError(), win::ERROR_NO_MORE_ITEMS);
    }
    EXPECT_TRUE(win::FindCloseUrlCache(search));
    EXPECT_EQ(platform::OpenUrlCacheSearchCount(), 0u);

    // A closed, null or foreign handle is refused.
    for (win::HANDLE bad :
         {search, static_cast<win::HANDLE>(nullptr), static_cast<win::HANDLE>(buffer.data())}) {
        // The closed handle, null and a pointer into the buffer are each refused by both FindNext
        // and FindCloseUrlCache.
        size = static_cast<win::DWORD>(buffer.size());
        EXPECT_FALSE(win::FindNextUrlCacheEntryExA(bad, info, &size, nullptr, nullptr, nullptr));
        EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
        EXPECT_FALSE(win::FindCloseUrlCache(bad));
        EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
    }
}

// A thread remembers the search it used last; a handle closed by another thread is still
// refused, and the search goes on for a thread that did not close it.
TEST(UrlCacheApi, HandleClosedOnAnotherThreadIsRefused) {
    SmallProfile small;
    // max_align_t elements keep the buffer aligned for the structure; fullSize is its size in
    // bytes, reset before each call because the calls overwrite size.
    std::vector<std::max_align_t> buffer(256);
    auto* info = reinterpret_cast<win::INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
    const auto fullSize = [&] {
        return static_cast<win::DWORD>(buffer.size() * sizeof(buffer[0]));
    };
    win::DWORD size = fullSize();
    win::HANDLE kept =
        win::FindFirstUrlCacheEntryExA(nullptr, 0, ~0u, 0, info, &size, nullptr, nullptr, nullptr);
    size = fullSize();
    win::HANDLE closed =
        win::FindFirstUrlCacheEntryExA(nullptr, 0, ~0u, 0, info, &size, nullptr, nullptr, nullptr);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(closed, nullptr);
    size = fullSize();
    // Moves closed one entry ahead before another thread closes it.
    ASSERT_TRUE(win::FindNextUrlCacheEntryExA(closed, info, &size, nullptr, nullptr, nullptr));

    std::thread([&] { EXPECT_TRUE(win::FindCloseUrlCache(closed)); }).join();
    size = fullSize();
    // The handle closed on the other thread is refused on this one.
    EXPECT_FALSE(win::FindNextUrlCacheEntryExA(closed, info, &size, nullptr, nullptr, nullptr));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);

    size = fullSize();
    // kept was never advanced, so it gives the second entry; the thread below then gets the third,
    // the cookie, so the position belongs to the handle and not to the thread that used it.
    EXPECT_TRUE(win::FindNextUrlCacheEntryExA(kept, info, &size, nullptr, nullptr, nullptr));
    EXPECT_STREQ(info->lpszSourceUrlName, "http://b.example/");
    std::thread([&] {
        win::DWORD threadSize = fullSize();
        EXPECT_TRUE(
            win::FindNextUrlCacheEntryExA(kept, info, &threadSize, nullptr, nullptr, nullptr));
        EXPECT_STREQ(info->lpszSourceUrlName, "Cookie:alice@a.example/");
    }).join();
    EXPECT_TRUE(win::FindCloseUrlCache(kept));
    EXPECT_EQ(platform::OpenUrlCacheSearchCount(), 0u);
}

TEST(UrlCacheApi, EachFirstCallReadsTheProfileOfTheMoment) {
    SmallProfile small;
    win::DWORD size = 0;
    // Only a size query; the fetch that would follow never comes, and the searches below still
    // read afresh.
    win::FindFirstUrlCacheEntryExA("", 0, ~0u, 0, nullptr, &size, nullptr, nullptr, nullptr);
    {
        // Between the size query and the fetch the cache is replaced by another one.
        zz_test::TempProfile other("bob");
        // While other exists its profile is the one read, and its Wine layout gives the INetCache
        // path; once it goes, alice's profile is read again.
        ProfileWriter writer(other.folder(), Layout::Wine8);
        writer.add(ContainerKind::Content, contentEntry("http://other.example/", "o.htm"));
        writer.write();
        auto result = EnumerateCache("");
        ASSERT_EQ(result.entries.size(), 1u);
        EXPECT_EQ(result.entries[0].url, "http://other.example/");
        EXPECT_EQ(*result.entries[0].localFile,
                  "C:\\Users\\bob\\AppData\\Local\\Microsoft\\Windows\\INetCache\\Content.IE5\\"
                  "Z989AIU1\\o.htm");
    }
    // Back to alice's two content entries.
    EXPECT_EQ(EnumerateCache("").entries.size(), 2u);

    // Rewriting the files between a size query and the fetch is seen too.
    size = 0;
    // Again only a size query; the history container is then rewritten with two entries, both of
    // which the next search sees.
    win::FindFirstUrlCacheEntryExA("Visited:", 0, ~0u, 0, nullptr, &size, nullptr, nullptr,
                                   nullptr);
    ProfileWriter rewrite(small.profile.folder(), Layout::Vista);
    rewrite.add(ContainerKind::History, historyEntry("Visited: alice@http://new.example/"));
    rewrite.add(ContainerKind::History, historyEntry("Visited: alice@http://new.example/2"));
    rewrite.write();
    EXPECT_EQ(EnumerateCache("Visited:").entries.size(), 2u);
}

TEST(UrlCacheApi, AContainerReadBeforeIsReadAgainOnceItChanges) {
    SmallProfile small;
    ASSERT_EQ(EnumerateCache("").entries.size(), 2u);
    const std::filesystem::path index =
        small.profile.folder() /
        "AppData/Local/Microsoft/Windows/Temporary Internet Files/Content.IE5/index.dat";
    const auto firstSize = std::filesystem::file_size(index);
    const auto firstTime = std::filesystem::last_write_time(index);

    // The same size and another time stamp: other entries.
    ProfileWriter rewrite(small.profile.folder(), Layout::Vista);
    rewrite.add(ContainerKind::Content, contentEntry("http://c.example/", "c.htm"));
    // The rewrite replaces the content container with a single entry.
    rewrite.write();
    // The size is unchanged, so the time stamp is moved a second to mark the file as changed.
    ASSERT_EQ(std::filesystem::file_size(index), firstSize);
    std::filesystem::last_write_time(index, firstTime + std::chrono::seconds(1));
    auto rewritten = EnumerateCache("");
    ASSERT_EQ(rewritten.entries.size(), 1u);
    EXPECT_EQ(rewritten.entries[0].url, "http://c.example/");

    // Cut short by another program: what is left is read, and nothing past it.
    std::filesystem::resize_file(index, 0x4000);
    // The shortened index yields no entries.
    EXPECT_TRUE(EnumerateCache("").entries.empty());
}

// Letting go of the kept container bytes in the middle of a search: the search goes on over the
// bytes it holds, and the next search reads the containers afresh.
TEST(UrlCacheApi, ForgettingReadContainersMidSearchKeepsTheSearchWhole) {
    SmallProfile small;
    // Eight-byte alignment for the structure; 4096 bytes hold any record of this profile.
    alignas(8) std::array<char, 4096> buffer{};
    auto* info = reinterpret_cast<win::INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
    win::DWORD size = buffer.size();
    const win::HANDLE search = win::FindFirstUrlCacheEntryExA(nullptr, 0, 0xFFFFFFFF, 0, info,
                                                              &size, nullptr, nullptr, nullptr);
    ASSERT_NE(search, nullptr);
    std::vector<std::string> urls{info->lpszSourceUrlName};
    // Lets go of the kept container bytes after the first entry has been fetched.
    platform::ForgetReadContainers();
    for (size = buffer.size();
         win::FindNextUrlCacheEntryExA(search, info, &size, nullptr, nullptr, nullptr);
         size = buffer.size())
        urls.push_back(info->lpszSourceUrlName);
    EXPECT_TRUE(win::FindCloseUrlCache(search));
    // All four entries still come from the open search; the next search reads again and finds the
    // two content entries.
    EXPECT_EQ(urls.size(), 4u);
    EXPECT_EQ(EnumerateCache("").entries.size(), 2u);
}

TEST(UrlCacheApi, EmptyOrMissingProfileIsAnEmptyCache) {
    zz_test::TempProfile profile;
    // A profile with no containers at all gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(EnumerateCache(nullptr).endError, win::ERROR_FILE_NOT_FOUND);
    ProfileWriter writer(profile.folder(), Layout::Wine8);
    // One empty content container is enough for a null pattern to end with ERROR_NO_MORE_ITEMS,
    // while Cookie: still selects no container.
    writer.touch(ContainerKind::Content);
    writer.write();
    EXPECT_EQ(EnumerateCache(nullptr).endError, win::ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(EnumerateCache("Cookie:").endError, win::ERROR_FILE_NOT_FOUND);
    ::setenv("ZEZUVUR_PROFILE", (profile.folder() / "nowhere").c_str(), 1);
    EXPECT_EQ(EnumerateCache(nullptr).endError, win::ERROR_FILE_NOT_FOUND);
}

TEST(UrlCacheApi, NonZeroGroupSelectsNothingAndGroupsAreEmpty) {
    SmallProfile small;
    win::DWORD size = 0;
    // Any non-zero group selects nothing: a null return with ERROR_NO_MORE_ITEMS, not a size
    // report.
    EXPECT_EQ(win::FindFirstUrlCacheEntryExA(nullptr, 0, ~0u, 42, nullptr, &size, nullptr, nullptr,
                                             nullptr),
              nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_NO_MORE_ITEMS);
    win::GROUPID group = 0;
    // There are no groups to list either.
    EXPECT_EQ(win::FindFirstUrlCacheGroup(0, 0, nullptr, 0, &group, nullptr), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_NO_MORE_ITEMS);
    EXPECT_FALSE(win::FindNextUrlCacheGroup(nullptr, &group, nullptr));
}

TEST(UrlCacheApi, ModuleExportsTheCacheFunctionsByName) {
    platform::InstallUrlCacheModule();
    platform::InstallUrlCacheModule(); // once is enough; a second install changes nothing
    // The module is loaded by name after it has been installed.
    win::HMODULE module = win::LoadLibraryA("WININET.DLL");
    ASSERT_NE(module, nullptr);
    for (const char* name :
         {"FindFirstUrlCacheGroup", "FindNextUrlCacheGroup", "GetUrlCacheGroupAttributeA",
          "SetUrlCacheGroupAttributeA", "FindFirstUrlCacheEntryExA", "FindNextUrlCacheEntryExA",
          "FindCloseUrlCache"})
        EXPECT_NE(win::GetProcAddress(module, name), nullptr) << name;
    // The listed search and group calls are exported; DeleteUrlCacheEntryA is not.
    EXPECT_EQ(win::GetProcAddress(module, "DeleteUrlCacheEntryA"), nullptr);
}

TEST(UrlCacheApi, FindsContainersOfEveryLayoutIgnoringCase) {
    for (Layout layout : {Layout::Wine8, Layout::Vista, Layout::XP}) {
        SCOPED_TRACE(static_cast<int>(layout));
        zz_test::TempProfile profile;
        ProfileWriter writer(profile.folder(), layout);
        const Entry page = contentEntry("http://a.example/", "index[1].htm");
        writer.add(ContainerKind::Content, page);
        writer.add(ContainerKind::Cookies, cookieEntry("Cookie:alice@a.example/", "c.txt"));
        writer.add(ContainerKind::History, historyEntry("Visited: alice@http://a.example/"));
        // Vista also gets low-integrity containers, one more of each kind, so perKind is 2 there.
        if (layout == Layout::Vista) {
            ContainerOptions low;
            low.lowIntegrity = true;
            writer.add(ContainerKind::Content, contentEntry("http://low.example/", "l.htm"), low);
            writer.add(ContainerKind::Cookies, cookieEntry("Cookie:alice@low.example/", "l.txt"),
                       low);
            writer.add(ContainerKind::History, historyEntry("Visited: alice@http://low.example/"),
                       low);
        }
        writer.write();
        const std::size_t perKind = layout == Layout::Vista ? 2 : 1;
        EXPECT_EQ(EnumerateCache("").entries.size(), perKind);
        EXPECT_EQ(EnumerateCache("Cookie:").entries.size(), perKind);
        EXPECT_EQ(EnumerateCache("Visited:").entries.size(), perKind);

        // The same profile with other letter cases still reads, and reports the names on disk.
        const auto index = writer.indexPath(ContainerKind::Content);
        // The index and then its folder are renamed to other letter cases.
        std::filesystem::rename(index, index.parent_path() / "INDEX.DAT");
        const auto folder = index.parent_path();
        std::filesystem::rename(folder, folder.parent_path() / "CONTENT.ie5");
        auto result = EnumerateCache("");
        ASSERT_EQ(result.entries.size(), perKind);
        std::string expected = writer.windowsFilePath(ContainerKind::Content, page);
        // 11 is the length of "Content.IE5", replaced in the expected path by the folder name on
        // disk.
        expected.replace(expected.find("Content.IE5"), 11, "CONTENT.ie5");
        EXPECT_EQ(result.entries[0].localFile, expected);
    }
}

TEST(UrlCacheApi, WinePrefixProfileAndPeriodicHistory) {
    zz_test::TempProfile scratch;
    // ZEZUVUR_PROFILE is unset, so the profile comes from WINEPREFIX and USER:
    // prefix/drive_c/users/bob.
    const zz_test::ScopedEnv noProfile("ZEZUVUR_PROFILE", nullptr);
    const auto prefix = scratch.folder() / "prefix";
    const zz_test::ScopedEnv winePrefix("WINEPREFIX", prefix.string());
    const zz_test::ScopedEnv user("USER", "bob");
    ProfileWriter writer(prefix / "drive_c" / "users" / "bob", Layout::Wine8);
    const Entry image = contentEntry("http://a.example/x.png", "x[1].png");
    writer.add(ContainerKind::Content, image);
    writer.add(ContainerKind::History, historyEntry("Visited: bob@http://a.example/"));
    writer.write();
    // A periodic container beside the main history one.
    const auto history = writer.indexPath(ContainerKind::History).parent_path();
    // A periodic history folder beside the main history container; its one entry's URL starts with
    // the digits that end the folder name.
    std::filesystem::create_directories(history / "MSHist012009010520090112");
    std::ofstream(history / "MSHist012009010520090112" / "index.dat", std::ios::binary)
        << BuildIndexFile(ContainerKind::History,
                          {historyEntry(":2009010520090112: bob@http://a.example/")});

    auto content = EnumerateCache("");
    ASSERT_EQ(content.entries.size(), 1u);
    // The Windows path keeps the lower-case "users" of the Wine prefix folder.
    EXPECT_EQ(content.entries[0].localFile,
              "C:\\users\\bob\\AppData\\Local\\Microsoft\\Windows\\INetCache\\Content.IE5\\"
              "Z989AIU1\\x[1].png");
    EXPECT_EQ(content.entries[0].localFile, writer.windowsFilePath(ContainerKind::Content, image));
    // "Visited:" selects only the main history container; the periodic one is selected by its own
    // prefix.
    EXPECT_EQ(EnumerateCache("Visited:").entries.size(), 1u);
    EXPECT_EQ(EnumerateCache(":2009010520090112: ").entries.size(), 1u);
    auto all = EnumerateCache(nullptr);
    ASSERT_EQ(all.entries.size(), 3u);
    // A null pattern reads the periodic container after the others, so its entry comes last.
    EXPECT_EQ(all.entries[2].url, ":2009010520090112: bob@http://a.example/");
}

} // namespace
