/*
 * Tests how TCacheAnalyzer sorts what the Internet cache enumeration delivers. GetFileKind picks
 * image, page, media or other from a name's last extension, lower-cased with the ANSI code page,
 * and JoinLines and SplitLines carry item lists as line-ended text. SnapshotTest writes a
 * temporary profile with content, cookie and history entries, then compares what Analyze files
 * with what a separate TIECache delivers over the cookies, history and URL passes. Further tests
 * cover the table of shared entry traits, a repeated Analyze, a wininet module that is absent or
 * lacks a function, and a progress callback that stops reading.
 */
#include "analysis/CacheAnalyzer.h"

#include "platform/CodePage.h"
#include "platform/ModuleLoader.h"
#include "support/TempProfile.h"
#include "urlcache-writer/UrlCacheWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using urlcache_writer::ContainerKind;
using urlcache_writer::Entry;
using urlcache_writer::Layout;
using urlcache_writer::ProfileWriter;

namespace {

// Only the text after the last dot counts, so "report.jpg.txt" is a page and "archive.tar.gz" is
// other. A trailing dot gives an empty extension, a dot inside a folder name gives no extension,
// and a ":stream" suffix stays part of the extension, so all three are other. The newer types such
// as webp, mp4 and json match, while svgz, js, css and woff2 stay other.
TEST(FileKindTest, LastExtensionLowerCasedPicksTheTable) {
    const struct {
        const char* name;
        TFileKind kind;
    } cases[] = {
        {"PHOTO.JPG", fkImage},
        {"index.Html", fkPage},
        {"clip.Mp3", fkMedia},
        {"logo.ani", fkImage},
        {"notes.text", fkPage},
        {"movie.riff", fkMedia},
        {"anim.SWF", fkMedia},
        {"report.jpg.txt", fkPage},
        {"archive.tar.gz", fkOther},
        {"README", fkOther},
        {"ends.with.", fkOther},
        {"C:\\cache\\dir.gif\\file", fkOther},
        {"C:\\cache\\x.gif:stream", fkOther},
        {"C:\\cache\\Z989AIU1\\logo[1].GIF", fkImage},
        {"x.phtmls", fkOther},
        {"x.ph", fkOther}, // the start of a table's extension is no match
        {"x.MPEG", fkMedia},
        {"page.SHTML", fkPage}, // the longest that a table holds
        {"x.php3", fkPage},
        {"", fkOther},
        // today's types, behind the original ones
        {"x.WEBP", fkImage},
        {"x.avif", fkImage},
        {"x.svg", fkImage},
        {"favicon.ico", fkImage},
        {"x.jfif", fkImage},
        {"x.aspx", fkPage},
        {"x.jsp", fkPage},
        {"x.XHTML", fkPage},
        {"x.json", fkPage},
        {"x.mp4", fkMedia},
        {"x.m4a", fkMedia},
        {"x.m4v", fkMedia},
        {"x.webm", fkMedia},
        {"x.ogg", fkMedia},
        {"x.oga", fkMedia},
        {"x.ogv", fkMedia},
        {"x.opus", fkMedia},
        {"x.flac", fkMedia},
        {"x.aac", fkMedia},
        {"x.mkv", fkMedia},
        {"x.svgz", fkOther},
        {"x.js", fkOther},
        {"x.css", fkOther},
        {"x.woff2", fkOther},
    };
    // Streaming the name into the failure message shows which of the many cases failed.
    for (const auto& c : cases)
        EXPECT_EQ(GetFileKind(c.name), c.kind) << c.name;
}

TEST(FileKindTest, LowerCasesWithTheCodePage) {
    // 0xDD is a capital dotted I in code page 1254, whose lower case is the ASCII "i"; in 1252 it
    // is another letter. Lowering only A to Z would make both names other.
    const struct {
        win::UINT codePage;
        const char* name;
        TFileKind kind;
    } cases[] = {
        {1252, "PHOTO.JPG", fkImage},
        {1252,
         "x.G\xDD"
         "F",
         fkOther},
        {1254,
         "x.G\xDD"
         "F",
         fkImage},
    };
    // The second and third cases pass identical bytes and differ only in code page. This shows the
    // lowering follows the active ANSI code page rather than a fixed ASCII rule.
    for (const auto& c : cases) {
        platform::SetAnsiCodePageForTesting(c.codePage);
        EXPECT_EQ(GetFileKind(c.name), c.kind) << c.codePage << " " << c.name;
    }
    // Passing 0 after the loop lets go of the code page that the last case set, 1254, before other
    // tests run.
    platform::SetAnsiCodePageForTesting(0);
}

// JoinLines ends every item with CRLF, the last one included, so an empty list joins to "".
// SplitLines accepts CR, LF or CRLF and keeps a final line that has no line end. A trailing line
// end adds no empty item, which is why "\r\n" splits to a single empty string.
TEST(TextListTest, JoinAndSplitAtLineEnds) {
    EXPECT_EQ(JoinLines({}), "");
    EXPECT_EQ(JoinLines({"a", "", "b"}), "a\r\n\r\nb\r\n");

    const struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a\nb\rc", {"a", "b", "c"}},
        {"\r\n", {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitLines(c.text), c.lines) << c.text;
}

// A stored name may hold line ends (and, built by hand, a NUL): the item still travels as one.
TEST(TextListTest, ItemsHoldingLineEndsComeBackWhole) {
    // The NUL item is built with an explicit length of 7 so that its embedded NULs survive. The
    // other items cover CRLF, a lone CR, a lone LF and an empty string.
    const std::vector<std::string> items = {"first\r\nsecond.htm",      "a\rb", "\n", "",
                                            std::string("nul\0r\0", 7), "plain"};
    const std::vector<std::string_view> views(items.begin(), items.end());
    const std::string text = JoinLines(views);
    // Six items give exactly six LFs, so the line ends inside items must not appear as raw LFs in
    // the joined text.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << "one line end per item";
    EXPECT_EQ(SplitLines(text), items);
}

// One enumerated entry, tagged with the pass that delivered it so that the test can tell cookies
// and history from content.
struct Delivered {
    TSearchPattern pattern;
    std::string url;
    std::string localFile;
};

// What the three passes deliver, in order, as an enumerator of its own sees them.
std::vector<Delivered> DeliveredEntries() {
    // The cache here is a fresh TIECache, independent of any analyzer, with every filter option
    // on. It runs cookies, then history, then URLs, which is the order the expected lists are
    // built in.
    std::vector<Delivered> delivered;
    TIECache cache;
    cache.SetFilterOptions(TFilterOptions::All());
    for (TSearchPattern pattern : {spCookies, spHistory, spUrl}) {
        cache.SetSearchPattern(pattern);
        // The handler is replaced on each pass, and it captures the current loop's pattern by
        // reference. It reads EntryInfo during the callback, while it describes the entry just
        // delivered.
        cache.SetOnEntry([&](TObject*, bool&) {
            delivered.push_back(
                {pattern, cache.EntryInfo().SourceUrlName, cache.EntryInfo().LocalFileName});
        });
        cache.RetrieveEntries(0);
    }
    return delivered;
}

// URLs come back by index, so the vector keeps the list's own order.
std::vector<std::string> UrlsOf(const TCacheAnalyzer& analyzer, TCategory category) {
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < analyzer.List(category).size(); ++i)
        urls.emplace_back(analyzer.Url(category, i));
    return urls;
}

class SnapshotTest : public ::testing::Test {
protected:
    // Each content entry's URL is the base plus its name. An empty name gets no file and no
    // content, so it has no local file and lands in other. The header, the "bin" extension and a
    // use count of 3 are set so that a later test can check which fields copies keep.
    void SetUp() override {
        ProfileWriter writer(profile.folder(), Layout::Vista);
        for (const auto& [name, kind] : contentFiles) {
            Entry entry;
            entry.url = std::string("http://www.Example.com/") + name;
            // Tests the first character to spot the empty name.
            if (*name != '\0') {
                entry.fileName = name;
                entry.fileContent = "data";
            }
            entry.headerInfo = "HTTP/1.1 200 OK\r\n";
            entry.extension = "bin";
            entry.useCount = 3;
            writer.add(ContainerKind::Content, entry);
        }
        Entry cookie;
        cookie.url = "Cookie:alice@example.com/";
        cookie.fileName = "x.txt";
        cookie.fileContent = "c=1";
        cookie.entryType = win::COOKIE_CACHE_ENTRY;
        // Along with the two visits below, this adds three entries outside the content container,
        // so a full delivery has contentFiles.size() + 3 entries.
        writer.add(ContainerKind::Cookies, cookie);
        for (const char* url : {"Visited: alice@http://example.com/a.gif",
                                "Visited: alice@http://example.com/b.htm"}) {
            Entry visit;
            visit.url = url;
            visit.entryType = win::URLHISTORY_CACHE_ENTRY;
            writer.add(ContainerKind::History, visit);
        }
        writer.write();
    }

    struct ContentFile {
        const char* name; // "": no file name
        TFileKind kind;
    };
    // The URL differs per entry, so each is found again by URL in the filed lists.
    const std::vector<ContentFile> contentFiles = {
        {"PHOTO.JPG", fkImage},
        {"index.Html", fkPage},
        {"clip.Mp3", fkMedia},
        {"report.jpg.txt", fkPage},
        {"archive.tar.gz", fkOther},
        {"noextension", fkOther}, // its only dot is in a folder name of the path
        {"", fkOther},
    };
    // Declared after contentFiles, so it is built after that list and destroyed before it.
    zz_test::TempProfile profile;
};

TEST_F(SnapshotTest, FilesEveryDeliveredEntryOnceInDeliveryOrder) {
    const std::vector<Delivered> delivered = DeliveredEntries();
    ASSERT_EQ(delivered.size(), contentFiles.size() + 3);

    std::vector<std::string> expected[6]; // images, pages, media, other, cookies, history
    for (const Delivered& entry : delivered) {
        // Cookies go to list 4 and history to list 5 whatever their file names. Content is
        // classified by its local file, not its URL.
        int list = entry.pattern == spCookies ? 4 : entry.pattern == spHistory ? 5 : -1;
        if (list < 0) {
            const TFileKind kind = GetFileKind(entry.localFile);
            list = kind == fkImage ? 0 : kind == fkPage ? 1 : kind == fkMedia ? 2 : 3;
        }
        expected[list].push_back(entry.url);
    }

    // The analyzer runs its own enumeration, and the lists built above predict where each
    // delivered entry should land.
    TCacheAnalyzer analyzer;
    analyzer.Analyze();
    const TCategory lists[6] = {TCategory::Images, TCategory::Pages,   TCategory::Media,
                                TCategory::Other,  TCategory::Cookies, TCategory::History};
    const std::int32_t totals[6] = {analyzer.TotalImages,  analyzer.TotalPages,
                                    analyzer.TotalMedia,   analyzer.TotalOther,
                                    analyzer.TotalCookies, analyzer.TotalHistory};
    std::size_t sum = 0;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(UrlsOf(analyzer, lists[i]), expected[i]) << "list " << i;
        EXPECT_EQ(totals[i], static_cast<std::int32_t>(analyzer.List(lists[i]).size()))
            << "list " << i;
        sum += static_cast<std::size_t>(totals[i]);
    }
    // Because every total matches its list and the totals add up to the number delivered, each
    // entry is filed exactly once.
    EXPECT_EQ(sum, delivered.size());
    // After Analyze the analyzer's cache is left on the URL pattern, the last of the three passes.
    EXPECT_EQ(analyzer.Cache().SearchPattern(), spUrl);

    // The named files land where the extension tables say, the cookie x.txt among the cookies.
    const TCategory byKind[4] = {TCategory::Images, TCategory::Media, TCategory::Pages,
                                 TCategory::Other};
    // Indexing byKind by file.kind ties that array's order to the order of TFileKind's
    // enumerators.
    for (const ContentFile& file : contentFiles) {
        const std::string url = std::string("http://www.Example.com/") + file.name;
        const std::vector<std::string> urls = UrlsOf(analyzer, byKind[file.kind]);
        EXPECT_NE(std::find(urls.begin(), urls.end(), url), urls.end()) << file.name;
    }
    // The cookie's file x.txt would be a page by extension, but the pass that delivered it files
    // it among the cookies.
    ASSERT_EQ(analyzer.Cookies().size(), 1u);
    EXPECT_EQ(analyzer.History().size(), 2u);
}

TEST_F(SnapshotTest, CopiesGiveEveryFieldTheCacheGaveButHeaderAndExtension) {
    // What the cache component hands out, entry by entry, to compare each copy with.
    std::map<std::string, TEntryInfo> given;
    // The map is keyed by source URL, so it holds one entry per distinct URL, and a later pass
    // with the same URL would overwrite an earlier one.
    TIECache cache;
    cache.SetFilterOptions(TFilterOptions::All());
    for (TSearchPattern pattern : {spCookies, spHistory, spUrl}) {
        cache.SetSearchPattern(pattern);
        cache.SetOnEntry(
            [&](TObject*, bool&) { given[cache.EntryInfo().SourceUrlName] = cache.EntryInfo(); });
        cache.RetrieveEntries(0);
    }
    TCacheAnalyzer analyzer;
    analyzer.Analyze();
    std::size_t compared = 0;
    for (const TCategoryInfo& category : kCategories) {
        for (std::size_t i = 0; i < analyzer.List(category.Category).size(); ++i) {
            const TEntryInfo copy = analyzer.EntryInfoOf(category.Category, i);
            ASSERT_TRUE(given.count(copy.SourceUrlName)) << copy.SourceUrlName;
            const TEntryInfo& info = given[copy.SourceUrlName];
            EXPECT_EQ(copy.LocalFileName, info.LocalFileName);
            EXPECT_EQ(analyzer.LocalFile(category.Category, i), info.LocalFileName);
            EXPECT_EQ(copy.EntryType, info.EntryType);
            EXPECT_EQ(copy.UseCount, info.UseCount);
            EXPECT_EQ(copy.HitRate, info.HitRate);
            EXPECT_EQ(copy.Size, info.Size);
            EXPECT_EQ(copy.LastModifiedTime, info.LastModifiedTime);
            EXPECT_EQ(copy.ExpireTime, info.ExpireTime);
            EXPECT_EQ(copy.LastAccessTime, info.LastAccessTime);
            EXPECT_EQ(copy.LastSyncTime, info.LastSyncTime);
            EXPECT_EQ(copy.ExemptDelta, info.ExemptDelta);
            // Copies do not keep the header or the file extension, even though SetUp wrote both.
            EXPECT_EQ(copy.HeaderInfo, "");
            EXPECT_EQ(copy.FileExtension, "");
            ++compared;
        }
    }
    // Every distinct entry that was given has exactly one copy across all categories.
    EXPECT_EQ(compared, given.size());
    ASSERT_FALSE(analyzer.Images().empty());
    // PHOTO.JPG is the fixture's only image, so it is index 0 in Images.
    EXPECT_EQ(analyzer.Url(TCategory::Images, 0), "http://www.Example.com/PHOTO.JPG");
    const TEntryInfo photo = analyzer.EntryInfoOf(TCategory::Images, 0);
    EXPECT_NE(photo.LocalFileName.find("PHOTO.JPG"), std::string::npos);
    EXPECT_EQ(photo.UseCount, 3u);
    // Four bytes is the length of the "data" content that SetUp wrote.
    EXPECT_EQ(photo.Size, 4u);
    EXPECT_NE(photo.LastModifiedTime, 0.0);
}

// Entry type, exempt delta, content type and container are kept once per distinct combination:
// many of them, met in any order, still give each copy its own, and so do those of a second
// snapshot, whose table starts again.
TEST(SnapshotTraitsTest, ManyDistinctCombinationsEachComeBackAsGiven) {
    // One analyzer is used for both rounds, and each round gets a new profile. The round shifts
    // every pattern, so the second snapshot's combinations differ from the first. For example, in
    // round 1 entry 5 gets "type/t102" ((5+97)%301), a normal entry type because (5+1)%3 is 0, and
    // a delta of 21600 (6×3600).
    TCacheAnalyzer analyzer;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        zz_test::TempProfile profile;
        const auto typeOf = [&](int i) {
            return "type/t" + std::to_string((i + 97 * round) % 301);
        };
        const auto entryTypeOf = [&](int i) {
            return (i + round) % 3 == 0 ? win::NORMAL_CACHE_ENTRY
                                        : win::NORMAL_CACHE_ENTRY | win::STICKY_CACHE_ENTRY;
        };
        const auto deltaOf = [&](int i) {
            return static_cast<std::uint32_t>((i + round) % 7) * 3600;
        };
        {
            // The writer lives in its own block, so it is gone before Analyze reads the profile.
            ProfileWriter writer(profile.folder(), Layout::Vista);
            for (int i = 0; i < 1200; ++i) {
                Entry entry;
                entry.url = "http://site.example/" + std::to_string(i);
                entry.entryType = entryTypeOf(i);
                entry.exemptDelta = deltaOf(i);
                // Every eleventh entry has no header at all, so its content type must come back as
                // "".
                if (i % 11 != 0) // and some without a header at all
                    entry.headerInfo = "HTTP/1.1 200 OK\r\nContent-Type: " + typeOf(i) + "\r\n";
                writer.add(ContainerKind::Content, entry);
            }
            writer.write();
        }
        analyzer.Analyze();
        ASSERT_EQ(analyzer.List(TCategory::Other).size(), 1200u);
        for (std::size_t i = 0; i < 1200; ++i) {
            const std::string url(analyzer.Url(TCategory::Other, i));
            // The list order need not match the writing order, so the entry's number is read back
            // from the digits after the URL's last slash.
            const int n = std::stoi(url.substr(url.rfind('/') + 1));
            SCOPED_TRACE(url);
            const TEntryInfo info = analyzer.EntryInfoOf(TCategory::Other, i);
            EXPECT_EQ(info.EntryType, entryTypeOf(n));
            EXPECT_EQ(info.ExemptDelta, deltaOf(n));
            const TCacheAnalyzer::TEntryCopy& copy = analyzer.List(TCategory::Other)[i];
            EXPECT_EQ(analyzer.ContentTypeOf(copy), n % 11 != 0 ? typeOf(n) : "");
            // The container must be inside this round's profile folder, not the previous round's.
            EXPECT_NE(analyzer.SourceOf(copy).Container.find(profile.folder().string()),
                      std::string::npos);
        }
    }
}

// A second Analyze replaces the first snapshot rather than appending to it, so the lists and
// totals match the first run.
TEST_F(SnapshotTest, ASecondAnalyzeLeavesOnlyItsOwnSnapshot) {
    TCacheAnalyzer analyzer;
    analyzer.Analyze();
    const std::vector<std::string> firstOther = UrlsOf(analyzer, TCategory::Other);
    const std::int32_t firstTotal = analyzer.TotalOther;
    // Set between the two runs, so only surviving Analyze explains the value at the end.
    analyzer.SiteImages = 5; // a per-site counter survives a snapshot
    analyzer.Analyze();
    EXPECT_EQ(UrlsOf(analyzer, TCategory::Other), firstOther);
    EXPECT_EQ(analyzer.TotalOther, firstTotal);
    EXPECT_EQ(analyzer.TotalCookies, 1);
    EXPECT_EQ(analyzer.SiteImages, 5);
}

TEST_F(SnapshotTest, AnUnboundLibraryGivesAnEmptySnapshot) {
    // The full export set is saved so that it can be registered again after each case.
    const platform::ModuleExports original = platform::ModuleExportsOf("wininet.dll");
    for (bool moduleMissing : {true, false}) {
        SCOPED_TRACE(moduleMissing ? "no module" : "a group function missing");
        if (moduleMissing) {
            platform::UnregisterModule("wininet.dll");
        } else {
            platform::ModuleExports reduced = original;
            reduced.erase("GetUrlCacheGroupAttributeA");
            platform::RegisterModule("wininet.dll", reduced);
        }
        // Resetting before Analyze makes the cache bind again to the altered module. The second
        // reset, after the full exports are back, lets later tests bind to the complete module.
        IECacheTesting::ResetCacheLibraryLoaded();
        TCacheAnalyzer analyzer;
        analyzer.Analyze();
        platform::RegisterModule("wininet.dll", original);
        IECacheTesting::ResetCacheLibraryLoaded();

        for (const TCacheAnalyzer::TEntryList* list :
             {&analyzer.Images(), &analyzer.Pages(), &analyzer.Media(), &analyzer.Other(),
              &analyzer.Cookies(), &analyzer.History()})
            EXPECT_TRUE(list->empty());
        EXPECT_EQ(analyzer.TotalImages + analyzer.TotalPages + analyzer.TotalMedia +
                      analyzer.TotalOther + analyzer.TotalCookies + analyzer.TotalHistory,
                  0);
    }
}

} // namespace

namespace {

// Reading can be stopped part way, by the caller or by memory running out: what was read before
// is kept, and the analyzer says why it stopped.
TEST(ReadingProgressTest, StoppingKeepsWhatWasReadAndSaysWhy) {
    // Six hundred entries, each from a different site, so the number of sites equals the number of
    // entries read.
    zz_test::TempProfile profile;
    {
        ProfileWriter writer(profile.folder(), Layout::Vista);
        for (int i = 0; i < 600; ++i) {
            Entry entry;
            entry.url = "http://site" + std::to_string(i) + ".example/";
            writer.add(ContainerKind::Content, entry);
        }
        writer.write();
    }
    struct Case {
        const char* name;
        TCacheAnalyzer::TProgress progress;
        bool outOfMemory;
    };
    // One case stops by returning false and the other by throwing bad_alloc from the callback.
    // Both are expected to stop at the callback's first call, which reports 256 entries read.
    const Case cases[] = {
        {"stopped", [](std::size_t) { return false; }, false},
        {"out of memory", [](std::size_t) -> bool { throw std::bad_alloc(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCacheAnalyzer analyzer;
        std::vector<std::size_t> asked;
        // The count is recorded before the wrapped callback runs, so it is kept even when that
        // callback throws.
        analyzer.SetProgress([&](std::size_t read) {
            asked.push_back(read);
            return c.progress(read);
        });
        // GetSiteList stops after 256 entries yet still returns the sites read so far, one per
        // line.
        EXPECT_EQ(SplitLines(analyzer.GetSiteList()).size(), 256u);
        EXPECT_TRUE(analyzer.Cancelled());
        EXPECT_EQ(analyzer.RanOutOfMemory(), c.outOfMemory);
        analyzer.Analyze();
        EXPECT_EQ(analyzer.TotalOther, 256);
        // Exactly one call comes from GetSiteList and one from Analyze, each stopping at the first
        // check at 256.
        EXPECT_EQ(asked, (std::vector<std::size_t>{256, 256}));
        EXPECT_EQ(analyzer.RanOutOfMemory(), c.outOfMemory);

        // With a callback that always continues, all 600 entries are read and both stop flags are
        // clear again, so each run sets them afresh.
        analyzer.SetProgress([](std::size_t) { return true; });
        analyzer.Analyze();
        EXPECT_EQ(analyzer.TotalOther, 600);
        EXPECT_FALSE(analyzer.Cancelled());
        EXPECT_FALSE(analyzer.RanOutOfMemory());
    }
}

} // namespace
