/*
 * Checks the per-site queries of TCacheAnalyzer against one snapshot of a small profile that is
 * written once for the whole suite. Run turns a Query into the matching GetSite* call and reads
 * the counter that call sets. The tests compare that text and count with fixed lines, with the
 * QueryManySites sweep at several match budgets, and with the answers TSiteEntries gives. The
 * analyzer, folder and profile variable live in static pointers from SetUpTestSuite to
 * TearDownTestSuite, so a test that changes the shared analyzer must put it back. Two more tests
 * compare one combined walk with two separate passes, and search history URLs long enough to fill
 * several blocks.
 */
#include "analysis/CacheAnalyzer.h"
#include "analysis/ManySites.h"
#include "analysis/SiteEntries.h"
#include "platform/CodePage.h"
#include "platform/PathMapper.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "support/TempProfile.h"
#include "support/WriterEntries.h"
#include "urlcache-writer/UrlCacheWriter.h"

#include <gtest/gtest.h>

#include <atomic>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace urlcache_writer;
using zz_test::MakeEntry;

// The six per-site queries that Run dispatches; a query's int value is printed in failure
// messages.
enum class Query { Pages, Images, Other, Media, Cookies, History };

// One snapshot shared by every test: a profile with a little of everything.
class SiteQueriesTest : public ::testing::Test {
protected:
    // Code page 1252 is set before anything is written or analyzed, so the accented bytes of the
    // URLs below are read as letters of that code page.
    static void SetUpTestSuite() {
        platform::SetAnsiCodePageForTesting(1252);
        folder_ = new zz_test::TempFolder("zz-queries");
        profileEnv_ = new zz_test::ScopedEnv("ZEZUVUR_PROFILE", folder_->path().string());

        ProfileWriter writer(folder_->path(), Layout::Vista);
        // Adds one content entry and returns the Windows-form path of its file, or an empty text
        // when the entry has no file name; data defaults to "data".
        auto content = [&](std::string url, std::optional<std::string> file,
                           std::optional<std::string> data = std::string("data")) {
            Entry entry = MakeEntry(std::move(url), std::move(file), std::move(data));
            writer.add(ContainerKind::Content, entry);
            return entry.fileName ? writer.windowsFilePath(ContainerKind::Content, entry) : "";
        };
        // The order here must follow the enum below (kLogo to kM3, with kCookie pushed last),
        // because tests read these paths through Path(i).
        paths_ = new std::vector<std::string>{
            content("http://www.Example.com/logo.gif", "logo[1].gif"),
            content("http://cdn.example.com/page.html", "page[1].html"),
            content("http://other.org/x.html", "x[1].html"),
            content("http://example.com/nofile.gif", std::nullopt),
            content("http://example.com/data.bin", "data[1].bin"),
            content("http://\xC9t\xE9.fr/a.gif", "a[1].gif"),
            content("http://example.com/m0.mp3", "m0[1].mp3", ""),
            content("http://example.com/m1.mp3", "m1[1].mp3", "1"),
            content("http://example.com/m2.mp3", "m2[1].mp3", "12"),
            content("http://example.com/gone.mp3", "gone[1].mp3", std::nullopt),
            content("http://example.com/huge.avi", "huge[1].avi", "x"),
            content("http://example.com/m3.mp3", "m3[1].mp3", "123"),
        };
        Entry cookie = MakeEntry("Cookie:alice@example.com/", "alice@example[1].txt", "c");
        writer.add(ContainerKind::Cookies, cookie);
        paths_->push_back(writer.windowsFilePath(ContainerKind::Cookies, cookie));
        writer.add(ContainerKind::History,
                   MakeEntry("Visited: alice@http://www.example.com/index.html"));
        writer.add(ContainerKind::History, MakeEntry("Visited: alice@http://other.org/"));
        writer.write();

        // 2.5 GiB without writing them: its low 32 bits read as a negative size.
        const auto huge = platform::HostPathFromWindows(paths_->at(kHuge));
        ASSERT_TRUE(huge);
        // 5 << 29 is 2,684,354,560 bytes; read as a signed 32-bit number this is 2,684,354,560 -
        // 4,294,967,296 = -1,610,612,736.
        fs::resize_file(*huge, std::uint64_t(5) << 29);

        // Analyzed after the resize, so the one snapshot every test reads is taken with the huge
        // file in place.
        analyzer_ = new TCacheAnalyzer;
        analyzer_->Analyze();
    }

    // The analyzer is deleted before the profile variable and the folder it read, and the code
    // page is reset last.
    static void TearDownTestSuite() {
        delete analyzer_;
        delete profileEnv_;
        delete folder_;
        delete paths_;
        platform::SetAnsiCodePageForTesting(0);
    }

    // Points ZEZUVUR_PROFILE at the shared folder again before each test, so a test that changed
    // the variable does not carry that change into the next one.
    void SetUp() override { profileEnv_->Set(folder_->path().string()); }

    // The query's text; its counter goes to `counter`.
    static std::string Run(Query query, const std::string& site, std::int32_t& counter) {
        TCacheAnalyzer& a = *analyzer_;
        std::string text;
        // Each case reads its counter right after its own call, so the counter holds that call's
        // count and not one left by an earlier query.
        switch (query) {
        case Query::Pages:
            text = a.GetSitePages(site);
            counter = a.SitePages;
            break;
        case Query::Images:
            text = a.GetSiteImages(site);
            counter = a.SiteImages;
            break;
        case Query::Other:
            text = a.GetSiteOther(site);
            counter = a.SiteOther;
            break;
        case Query::Media:
            text = a.GetSiteMedia(site);
            counter = a.SiteMedia;
            break;
        case Query::Cookies:
            text = a.GetSiteCookies(site);
            counter = a.SiteCookies;
            break;
        case Query::History:
            text = a.GetSiteHistory(site);
            counter = a.SiteHistory;
            break;
        }
        return text;
    }

    // Ends every line with CRLF, the last one included; an empty list gives "". For example, {"a",
    // "b"} gives "a\r\nb\r\n".
    static std::string Lines(std::initializer_list<std::string> lines) {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\r\n";
        return text;
    }
    static const std::string& Path(int i) { return paths_->at(i); }
    static void ExpectSweepGivesEachQuery(const std::vector<std::string>& sites,
                                          std::size_t budget);

    // Indexes into paths_, in the order SetUpTestSuite pushes them.
    enum {
        kLogo,
        kPage,
        kOtherPage,
        kNoFile,
        kData,
        kAccented,
        kM0,
        kM1,
        kM2,
        kGone,
        kHuge,
        kM3,
        kCookie
    };
    // Raw pointers let SetUpTestSuite build these after the code page is set, and let
    // TearDownTestSuite free them in a chosen order.
    static zz_test::TempFolder* folder_;
    static zz_test::ScopedEnv* profileEnv_;
    static std::vector<std::string>* paths_;
    static TCacheAnalyzer* analyzer_;
};

zz_test::TempFolder* SiteQueriesTest::folder_ = nullptr;
zz_test::ScopedEnv* SiteQueriesTest::profileEnv_ = nullptr;
std::vector<std::string>* SiteQueriesTest::paths_ = nullptr;
TCacheAnalyzer* SiteQueriesTest::analyzer_ = nullptr;

TEST_F(SiteQueriesTest, EachQueryGivesTheSitesLinesAndCountsThem) {
    struct Case {
        Query query;
        std::string site;
        std::string expected;
    };
    // A site matches anywhere in the URL ("logo.gif" finds the logo), and the empty site matches
    // every line of the query. A to Z match in any case, but É does not match é, so the second
    // accented site finds nothing.
    const Case cases[] = {
        {Query::Images, "example.com", Lines({Path(kLogo)})},
        {Query::Images, "EXAMPLE.COM", Lines({Path(kLogo)})},
        {Query::Images, "", Lines({Path(kLogo), Path(kAccented)})},
        {Query::Images, "logo.gif", Lines({Path(kLogo)})},
        {Query::Images, "\xC9t\xE9.FR", Lines({Path(kAccented)})},
        {Query::Images, "\xC9T\xC9.fr", ""},
        {Query::Pages, "example.com", Lines({Path(kPage)})},
        {Query::Pages, "", Lines({Path(kPage), Path(kOtherPage)})},
        {Query::Other, "Example.Com", Lines({Path(kData)})},
        {Query::Media, "", Lines({Path(kM3)})},
        {Query::Cookies, "example.com", Lines({Path(kCookie)})},
        {Query::History, "example.com",
         Lines({"Visited: alice@http://www.example.com/index.html"})},
        {Query::History, "",
         Lines({"Visited: alice@http://www.example.com/index.html",
                "Visited: alice@http://other.org/"})},
        {Query::History, "nowhere.test", ""},
        {Query::Cookies, "nowhere.test", ""},
        // URLs hold no NUL, though one ends each of them in the text searched.
        {Query::Images, std::string("gif\0http", 8), ""},
        {Query::Images, std::string(1, '\0'), ""},
    };
    // Counter starts at -1, so a query that never sets it fails the count check; the count must
    // equal the number of lines in the text.
    for (const Case& c : cases) {
        std::int32_t counter = -1;
        const std::string text = Run(c.query, c.site, counter);
        EXPECT_EQ(text, c.expected) << "query " << int(c.query) << " site " << c.site;
        EXPECT_EQ(counter, std::int32_t(SplitLines(text).size()))
            << "query " << int(c.query) << " site " << c.site;
    }
}

TEST_F(SiteQueriesTest, CopiesWithoutALineStillCountInTheTotals) {
    // Media lists only m3, yet m0, m1, m2, gone, huge and m3 all count: six.
    EXPECT_EQ(analyzer_->TotalOther, 2); // the copy without a local file included
    EXPECT_EQ(analyzer_->TotalMedia, 6); // small, missing and oversized files included
}

// The sizes shown: 3 bytes gives 3, an empty file gives 0, a missing file gives -1, the 2.5 GiB
// file gives a negative value, and a folder gives 0.
TEST_F(SiteQueriesTest, MediaSizeIsTheLow32BitsOfTheFileSize) {
    EXPECT_EQ(GetLocalFileSize(Path(kM3)), 3);
    EXPECT_EQ(GetLocalFileSize(Path(kM0)), 0);
    EXPECT_EQ(GetLocalFileSize(Path(kGone)), -1);
    EXPECT_LT(GetLocalFileSize(Path(kHuge)), 0);
    // The Windows-form folder that holds m3, cut at its last backslash.
    const std::string folder = Path(kM3).substr(0, Path(kM3).rfind('\\'));
    EXPECT_EQ(GetLocalFileSize(folder), 0) << folder;
}

// The sweep over many sites must answer exactly as the queries do, also for sites that overlap,
// repeat, occur twice in one URL or are empty.
// A small budget for the matches held at once splits the sites into several passes, which must
// not change a single line either.
TEST_F(SiteQueriesTest, ManySitesAtOnceGiveWhatEachQueryGives) {
    // Holds a repeated site ("example.com" twice), case variants, the empty site, short sites
    // found in many URLs, and one with a NUL inside.
    const std::vector<std::string> sites = {"example.com",
                                            "EXAMPLE.COM",
                                            "",
                                            "www.example",
                                            "ample",
                                            "e.c",
                                            "m",
                                            "mp3",
                                            "a",
                                            "nowhere.test",
                                            "\xC9t\xE9.fr",
                                            "example.com",
                                            "alice@",
                                            "other.org",
                                            "r.org/x",
                                            std::string("gif\0http", 8)};
    // With the default budget a single sweep must do; budgets of 0, 3 and 20 must split the work
    // into more than two sweeps, as checked at the end of ExpectSweepGivesEachQuery.
    for (const std::size_t budget :
         {kManySitesMatchBudget, std::size_t{0}, std::size_t{3}, std::size_t{20}}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        ExpectSweepGivesEachQuery(sites, budget);
    }
}

void SiteQueriesTest::ExpectSweepGivesEachQuery(const std::vector<std::string>& sites,
                                                std::size_t budget) {
    std::vector<TSiteTraces> swept;
    std::vector<std::vector<std::int32_t>> sweptCounts;
    const std::size_t sweeps = QueryManySites(
        *analyzer_, sites,
        [&](std::size_t index, const TSiteTraces& traces) {
            // Sites must come back one by one, in the order they were asked.
            EXPECT_EQ(index, swept.size());
            swept.push_back(traces);
            const TCacheAnalyzer& a = *analyzer_;
            sweptCounts.push_back({a.SitePages, a.SiteImages, a.SiteOther, a.SiteMedia,
                                   a.SiteCookies, a.SiteHistory});
        },
        budget);
    ASSERT_EQ(swept.size(), sites.size());
    for (std::size_t i = 0; i < sites.size(); ++i) {
        // order and texts must stay parallel: entry q of one names the same query as entry q of
        // the other.
        const std::vector<Query> order = {Query::Pages, Query::Images,  Query::Other,
                                          Query::Media, Query::Cookies, Query::History};
        const TCategory texts[] = {TCategory::Pages, TCategory::Images,  TCategory::Other,
                                   TCategory::Media, TCategory::Cookies, TCategory::History};
        for (std::size_t q = 0; q < order.size(); ++q) {
            std::int32_t counter = -1;
            EXPECT_EQ(swept[i].Of(texts[q]), Run(order[q], sites[i], counter))
                << "site " << sites[i] << " query " << q;
            EXPECT_EQ(sweptCounts[i][q], counter) << "site " << sites[i] << " query " << q;
        }
    }
    if (budget == kManySitesMatchBudget)
        EXPECT_EQ(sweeps, 1u);
    else
        EXPECT_GT(sweeps, 2u);
}

// With the site entries in place, a listed site's queries take its entries from them instead of
// scanning: the lines, their order and the counts stay what the scan gives, for every site met in
// a URL (also inside another site's address), in any case; a site not listed is still scanned.
TEST_F(SiteQueriesTest, SiteEntriesGiveWhatTheScanGives) {
    const std::vector<std::string> listed = {"example.com", "www.example",  "ample",  "e.c",
                                             "mp3",         "\xC9t\xE9.fr", "alice@", "other.org",
                                             "r.org/x",     "EXAMPLE.COM",  ""};
    const std::vector<std::string> asked = {"example.com",  "Example.Com", "ample",   "mp3",
                                            "\xC9t\xE9.fr", "other.org",   "r.org/x", "alice@",
                                            "not-listed",   "e",           ""};
    const Query queries[] = {Query::Pages, Query::Images,  Query::Other,
                             Query::Media, Query::Cookies, Query::History};
    // Filled before SetSiteEntries is called, so these are the answers the scan gives.
    std::vector<std::pair<std::string, std::int32_t>> scanned;
    for (const std::string& site : asked)
        for (const Query query : queries) {
            std::int32_t counter = -1;
            scanned.emplace_back(Run(query, site, counter), counter);
        }

    // The listed sites include a case variant and the empty site; "not-listed" and "e" are asked
    // but not listed, so they still go through the scan.
    analyzer_->SetSiteEntries(TSiteEntries::Build(*analyzer_, listed));
    ASSERT_TRUE(analyzer_->HasSiteEntries());
    EXPECT_NE(analyzer_->EntriesHolding(TCategory::Images, "example.com"), nullptr);
    EXPECT_EQ(analyzer_->EntriesHolding(TCategory::Images, "not-listed"), nullptr);
    std::size_t i = 0;
    for (const std::string& site : asked)
        for (const Query query : queries) {
            std::int32_t counter = -1;
            EXPECT_EQ(Run(query, site, counter), scanned[i].first) << site;
            EXPECT_EQ(counter, scanned[i].second) << site;
            ++i;
        }
    // Puts the shared analyzer back to scanning for the tests that follow.
    analyzer_->SetSiteEntries(nullptr);

    // A stop asked for before the sweep ends gives none, and so do more bytes of sites than the
    // limit; short sites that most URLs hold are answered while their matches stay few.
    const std::atomic<bool> stop{true};
    EXPECT_EQ(TSiteEntries::Build(*analyzer_, listed, &stop), nullptr);
    std::vector<std::string> tooMany;
    // Adds names until their bytes pass the limit: the first pass adds "site0.example" (13 bytes),
    // and the total ends up over kMaxSiteBytes by less than one name.
    for (std::size_t bytes = 0; bytes <= TSiteEntries::kMaxSiteBytes;
         bytes += tooMany.back().size())
        tooMany.push_back("site" + std::to_string(tooMany.size()) + ".example");
    EXPECT_EQ(TSiteEntries::Build(*analyzer_, tooMany), nullptr);
    // Single letters that most URLs hold are still built, since their matches stay few here.
    EXPECT_NE(TSiteEntries::Build(*analyzer_, {"e", "x", "a", "m", "p", "l"}), nullptr);
}

// The window's one walk of each container gives the snapshot and the site list that the site pass
// and the snapshot pass give apart.
TEST_F(SiteQueriesTest, OneWalkGivesTheSiteListAndTheSnapshotOfTwoPasses) {
    // The same analyzer makes the site pass first and then the snapshot pass; together makes both
    // in one walk.
    TCacheAnalyzer apart;
    const std::string sites = apart.GetSiteList();
    apart.Analyze();
    TCacheAnalyzer together;
    EXPECT_EQ(together.AnalyzeWithSiteList(), sites);
    EXPECT_FALSE(SplitLines(sites).empty());
    // Compares every category's length, total, URLs and local files index by index, so the filing
    // order must match as well.
    for (const TCategoryInfo& category : kCategories) {
        ASSERT_EQ(together.List(category.Category).size(), apart.List(category.Category).size());
        EXPECT_EQ(together.Total(category.Category), apart.Total(category.Category));
        for (std::size_t i = 0; i < apart.List(category.Category).size(); ++i) {
            EXPECT_EQ(together.Url(category.Category, i), apart.Url(category.Category, i));
            EXPECT_EQ(together.LocalFile(category.Category, i),
                      apart.LocalFile(category.Category, i));
        }
    }
}

// Long URLs fill more than one block of the text the queries search: a site is found in each.
TEST(SiteQueriesOverLongLists, FindTheSiteInEveryBlockOfUrls) {
    zz_test::TempProfile profile;
    ProfileWriter writer(profile.folder(), Layout::Vista);
    std::vector<std::string> expected;
    // Each URL is over 4000 bytes, so 300 of them come to about 1.2 MB.
    constexpr int kUrls = 300; // of about 4 KB each: over 1 MiB
    for (int i = 0; i < kUrls; ++i) {
        // Needles at i = 0, 99, 199 and 299 give the four lines expected below.
        const bool needle = i % 100 == 99 || i == 0;
        const std::string url = std::string("Visited: alice@http://") +
                                (needle ? "Needle.Test" : "hay.test") + "/" +
                                std::string(4000, 'p') + std::to_string(i);
        writer.add(ContainerKind::History, MakeEntry(url));
        if (needle)
            expected.push_back(url);
    }
    writer.write();
    TCacheAnalyzer analyzer;
    analyzer.Analyze();
    ASSERT_EQ(analyzer.TotalHistory, kUrls);

    // Asked in mixed case, but still found in "Needle.Test".
    const std::string text = analyzer.GetSiteHistory("needle.TEST");
    EXPECT_EQ(analyzer.SiteHistory, 4);
    EXPECT_EQ(text, JoinLines({expected.begin(), expected.end()}));
    // The sweep over the same analyzer must give the same history text as the single query.
    QueryManySites(analyzer, {"needle.test"}, [&](std::size_t, const TSiteTraces& traces) {
        EXPECT_EQ(traces.Of(TCategory::History), text);
    });
}

} // namespace
