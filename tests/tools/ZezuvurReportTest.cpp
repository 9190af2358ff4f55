/*
 * Runs the zezuvur-report tool as a child process against index.dat profiles built by
 * ProfileWriter, and checks its stdout, stderr and exit status. One profile holding an image, a
 * page, a media file, a cookie and a history entry is written once in SetUpTestSuite and dropped
 * in TearDownTestSuite. The Windows paths of its files are kept in files_, so expected lines can
 * name them by index through File. The export test builds its own profile of odd texts. It
 * compares JSON and CSV row counts with the totals line through the ExportCheck helpers.
 */
#include "support/ExportCheck.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "support/ToolRunner.h"
#include "support/WriterEntries.h"
#include "urlcache-writer/UrlCacheWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace urlcache_writer;
using zz_test::MakeEntry;
using zz_test::RunTool;
using zz_test::TempFolder;
using zz_test::ToolResult;

// A profile with two sites, written once for all tests.
class ZezuvurReportTest : public ::testing::Test {
protected:
    // root_ and files_ are heap objects made here and deleted in TearDownTestSuite, so they live
    // from the suite's first test to its last and every test reads the same profile.
    static void SetUpTestSuite() {
        root_ = new TempFolder("zz-report");
        fs::create_directory(Profile());
        // EmptyProfile has a folder but no containers; the last case below expects nothing from it
        // but an empty totals line.
        fs::create_directory(EmptyProfile());

        ProfileWriter writer(Profile(), Layout::Vista);
        Entry logo = MakeEntry("http://www.Example.com/logo.gif", "logo[1].gif", "GIF89a");
        Entry page = MakeEntry("http://example.com/index.html", "index[1].htm", "<p>");
        Entry song = MakeEntry("http://tunes.org/song.mp3", "song[1].mp3", "ID3...");
        Entry cookie = MakeEntry("Cookie:ann@example.com/", "ann@example[1].txt", "c");
        writer.add(ContainerKind::Content, logo);
        writer.add(ContainerKind::Content, page);
        writer.add(ContainerKind::Content, song);
        writer.add(ContainerKind::Cookies, cookie);
        writer.add(ContainerKind::History, MakeEntry("Visited: ann@http://tunes.org/"));
        writer.write();
        // This order fixes File's indexes: 0 logo, 1 page, 2 song, 3 cookie; the expected strings
        // below depend on it.
        files_ =
            new std::vector<std::string>{writer.windowsFilePath(ContainerKind::Content, logo),
                                         writer.windowsFilePath(ContainerKind::Content, page),
                                         writer.windowsFilePath(ContainerKind::Content, song),
                                         writer.windowsFilePath(ContainerKind::Cookies, cookie)};
    }
    static void TearDownTestSuite() {
        delete root_;
        delete files_;
    }

    static fs::path Profile() { return root_->path() / "ann"; }
    static fs::path EmptyProfile() { return root_->path() / "nobody"; }
    static const std::string& File(int i) { return files_->at(i); }

    static ToolResult Report(const std::vector<std::string>& args) {
        return RunTool("zezuvur-report", args);
    }

    static TempFolder* root_;
    static std::vector<std::string>* files_;
};

TempFolder* ZezuvurReportTest::root_ = nullptr;
std::vector<std::string>* ZezuvurReportTest::files_ = nullptr;

// The totals line for the shared profile, with one of each kind, matched byte for byte.
const std::string kTotal = "total\tTotal: 1 images, 1 pages, 1 media files, 0 unknown files,1 "
                           "cookies, 1 history entires\n";

TEST_F(ZezuvurReportTest, PrintsWhatTheWindowWouldShow) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const std::string profile = Profile().string();
    // Per selected site the tabs come in a fixed order: pages, images, media, cookies, history,
    // then the current line. The third case shows that --site is echoed as given and matched
    // without regard to case against more than the host: LOGO.GIF picks only the logo.
    const Case cases[] = {
        {{"--profile", profile, "--sites-only"}, "site\texample.com\nsite\ttunes.org\n" + kTotal},
        {{"--profile", profile},
         "site\texample.com\nsite\ttunes.org\n" + kTotal +
             "select\texample.com\n"
             "pages\t" +
             File(1) + "\nimages\t" + File(0) + "\ncookies\t" + File(3) +
             "\n"
             "current\tSelected site:: 1 images, 1 pages, 0 media files, 0 unknown files, 1 "
             "cookies, 0 history entires\n"
             "select\ttunes.org\n"
             "media\t" +
             File(2) +
             "\nhistory\tVisited: ann@http://tunes.org/\n"
             "current\tSelected site:: 0 images, 0 pages, 1 media files, 0 unknown files, 0 "
             "cookies, 1 history entires\n"},
        {{"--profile", profile, "--site", "LOGO.GIF"},
         "site\texample.com\nsite\ttunes.org\n" + kTotal + "select\tLOGO.GIF\nimages\t" + File(0) +
             "\n"
             "current\tSelected site:: 1 images, 0 pages, 0 media files, 0 unknown files, 0 "
             "cookies, 0 history entires\n"},
        // The window writes its totals line only once it shows a site.
        {{"--profile", EmptyProfile().string()}, "total\t\n"},
    };
    for (const Case& c : cases) {
        const ToolResult result = Report(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        // c.args.back() labels the failing case.
        EXPECT_EQ(result.out, c.expected) << c.args.back();
    }
}

TEST_F(ZezuvurReportTest, ProfileFromTheEnvironment) {
    // ZEZUVUR_PROFILE is set while profile lives; with no --profile the tool takes the profile
    // from it and prints the same sites and totals.
    const zz_test::ScopedEnv profile("ZEZUVUR_PROFILE", Profile().string());
    const ToolResult result = Report({"--sites-only"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "site\texample.com\nsite\ttunes.org\n" + kTotal);
}

TEST_F(ZezuvurReportTest, MissingProfileOrBadArgumentsFail) {
    const std::string missing = (root_->path() / "no-such-user").string();
    ToolResult result = Report({"--profile", missing});
    // Status 2 and no stdout both for a missing profile folder, whose path must appear on stderr,
    // and for --site without its value, which gives a usage message.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(missing), std::string::npos) << result.err;

    result = Report({"--site"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("usage"), std::string::npos) << result.err;
}

// Every entry one row, in every format, and odd texts kept whole: a comma, a quote, a line
// break and a control character in an address, a code-page letter in a file name.
TEST_F(ZezuvurReportTest, ExportsEveryEntryInEachFormat) {
    // A separate profile under the same root, so the shared profile and kTotal stay untouched.
    const fs::path profile = root_->path() / "odd";
    ProfileWriter writer(profile, Layout::Vista);
    Entry odd = MakeEntry("http://odd.example/a\"b,c\r\nd\x01"
                          "e",
                          "caf\xE9[1].htm", "<p>");
    odd.headerInfo = "HTTP/1.1 200 OK\r\ncontent-TYPE:  text/html; charset=utf-8 \r\n\r\n";
    odd.hitRate = 7;
    odd.useCount = 3;
    odd.lastModified = {0xD53E8000, 0x01D94854}; // some moment in February 2023
    writer.add(ContainerKind::Content, odd);
    // gone[1].png is given no content, so it still counts as an image but is exported with
    // file_present false.
    writer.add(ContainerKind::Content, MakeEntry("http://odd.example/gone.png", "gone[1].png"));
    writer.add(ContainerKind::Cookies, MakeEntry("Cookie:ann@odd.example/", "ann@odd[1].txt", "c"));
    writer.add(ContainerKind::History, MakeEntry("Visited: ann@http://odd.example/"));
    writer.write();

    const std::string expected =
        zz_test::TotalsCounts(Report({"--profile", profile.string(), "--sites-only"}).out);
    // rows=4 is the sum of the six counts: one row per entry.
    ASSERT_EQ(expected, "images=1 pages=1 media=0 other=0 cookies=1 history=1 rows=4");
    for (const std::string format : {"json", "csv"}) {
        const ToolResult result = Report({"--profile", profile.string(), "--format", format});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(zz_test::ExportCounts(format, result.out), expected) << format;
    }
    // A site's rows are what its tabs list.
    const ToolResult site =
        Report({"--profile", profile.string(), "--format", "csv", "--site", "ODD.example"});
    // Every entry of this profile belongs to odd.example, so selecting ODD.example keeps all four
    // rows.
    EXPECT_EQ(zz_test::ExportCounts("csv", site.out),
              "images=1 pages=1 media=0 other=0 cookies=1 history=1 rows=4");

    const std::string json = Report({"--profile", profile.string(), "--format", "json"}).out;
    EXPECT_NE(json.find(R"("address": "http://odd.example/a\"b,c\u000d\u000ad\u0001e")"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("caf\xC3\xA9[1].htm"), std::string::npos) << "decoded to UTF-8";
    EXPECT_NE(json.find(R"("content_type": "text/html; charset=utf-8")"), std::string::npos);
    EXPECT_NE(json.find(R"("hits": 7, "uses": 3)"), std::string::npos);
    EXPECT_NE(json.find(R"("file_present": false)"), std::string::npos) << "gone[1].png";
    EXPECT_NE(json.find(R"("last_modified": "2023-02-)"), std::string::npos);
    EXPECT_NE(json.find(R"("expires": null)"), std::string::npos);

    const std::string csv = Report({"--profile", profile.string(), "--format", "csv"}).out;
    // CSV doubles the quote and keeps the raw line break inside the quoted field.
    EXPECT_NE(csv.find("\"http://odd.example/a\"\"b,c\r\nd\x01"
                       "e\""),
              std::string::npos)
        << csv;
    const std::string tsv = Report({"--profile", profile.string(), "--format", "tsv"}).out;
    EXPECT_TRUE(tsv.starts_with("category\tsite\taddress\tlocal_file\tfile_present\tsize\t"))
        << tsv;
    // TSV writes CR, LF and 0x01 as \x escapes, so each row stays on one line. The five newlines
    // are the header plus four rows.
    EXPECT_NE(tsv.find("pages\todd.example\thttp://odd.example/a\"b,c\\x0D\\x0Ad\\x01e\t"),
              std::string::npos)
        << tsv;
    EXPECT_EQ(std::count(tsv.begin(), tsv.end(), '\n'), 5);

    // An unknown format also exits with status 2.
    const ToolResult bad = Report({"--profile", profile.string(), "--format", "xml"});
    EXPECT_EQ(bad.status, 2);
}

} // namespace
