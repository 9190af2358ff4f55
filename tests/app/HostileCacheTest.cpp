// A cache from a disk nobody vouches for: damaged containers beside sound ones, names built to
// confuse a display or a shell. The window shows what is readable, passes names on as single
// arguments, and neither the window nor the tools change a byte of the profile.

#include "app/ZezuvurMain.h"

#include "platform/CodePage.h"
#include "platform/TextEscape.h"
#include "platform/urlcache/BrokenContainerCases.h"
#include "support/ToolRunner.h"
#include "ui/CachedSitesFrame.h"
#include "ui/FrameTestSupport.h"
#include "ui/ListBox.h"

#include <QClipboard>
#include <QFileInfo>
#include <QTabWidget>
#include <QTest>

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using urlcache_writer::ContainerKind;
namespace fs = std::filesystem;

// A 64 KiB path, far longer than any shown text, used to check that display shortens it while
// opening passes it whole.
const std::string kLongUrl = "http://long.example/" + std::string(64 * 1024, 'a');
// Control bytes, including a clear-screen escape sequence and DEL, meant to reach a display.
const std::string kControlUrl = "http://ctl.example/\x01\x1b[2J\x7f";
const std::string kForeignUrl = "http://cp.example/\x81\x8d\x8f\x90\x9d";
// Shell metacharacters (command substitution, backquotes, a pipe, quotes) that would run commands
// if any shell ever parsed the address.
const std::string kShellVisit = "Visited: al@http://ctl.example/$(touch pwned);`id`|rm -rf ~ 'q\"";
const std::string kLongVisit = "Visited: al@" + kLongUrl;

// A Vista profile whose content container is damaged (one slot points past the end, the chain
// loops) and whose Low content, cookie and history containers are sound, with an empty periodic
// history container beside them; the sound entries carry hostile names.
class HostileProfile : public zz_test::TempProfile {
public:
    HostileProfile() {
        urlcache_writer::ProfileWriter writer(folder(), urlcache_writer::Layout::Vista);
        writer.touch(ContainerKind::Content);
        // Every entry added through content goes into the low-integrity container, which stays
        // sound after the normal content container is overwritten below.
        urlcache_writer::ContainerOptions low;
        low.lowIntegrity = true;
        auto content = [&](std::string url, std::string file) {
            writer.add(ContainerKind::Content,
                       TwoSiteProfile::Entry(std::move(url), std::move(file), 0, "bytes"), low);
        };
        // The stored names carry an escape sequence, the bytes \xFF\x80, and a CR LF inside the
        // name itself.
        content(kLongUrl, "long[1].htm");
        content(kControlUrl, "ctl\x1b[31m[1].htm");
        content(kForeignUrl, "cp\xFF\x80[1].htm");
        content("http://nl.example/a", "first\r\nsecond.htm");
        content("http://pic.example/p.png", "p[1].png");
        writer.add(ContainerKind::Cookies,
                   TwoSiteProfile::Entry("Cookie:al@ctl.example/", "al@ctl[1].txt", 0, "c=1"));
        writer.add(ContainerKind::History, TwoSiteProfile::Entry(kShellVisit));
        writer.add(ContainerKind::History, TwoSiteProfile::Entry(kLongVisit));
        // The content index is replaced only after write(), so the writer cannot overwrite the
        // damage. brokenIndex records which file was damaged.
        writer.write();
        brokenIndex = writer.indexPath(ContainerKind::Content);
        std::string bytes = zz_broken::soundContainer();
        zz_broken::put32(bytes, zz_broken::slot(1) + 4, 0xFFFFFF00);
        zz_broken::put32(bytes, zz_broken::kTable + 8, zz_broken::kTable);
        zz_broken::writeFile(brokenIndex, bytes);
        // A history folder holding a zero-byte index.dat; the fixture's tests expect no error box
        // from it.
        const fs::path periodic =
            writer.indexPath(ContainerKind::History).parent_path() / "MSHist012009010120090108";
        fs::create_directories(periodic);
        zz_broken::writeFile(periodic / "index.dat", "");
    }
    fs::path brokenIndex;
};

// What identifies every file and folder of a tree: type, size, modification and change times
// to the nanosecond, and the content.
struct NodeState {
    // Only the S_IFMT type bits are kept, so a permission change shows up through the change time
    // rather than here.
    mode_t type = 0;
    off_t size = 0;
    // Modification and change times are kept to the nanosecond; access time is not part of the
    // state.
    timespec modified{};
    timespec changed{};
    std::string content;
    // Equality of every field lets EXPECT_EQ compare two snapshot maps entry by entry.
    bool operator==(const NodeState& other) const {
        return type == other.type && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec &&
               content == other.content;
    }
};

// gtest uses this to print a state when a map comparison fails. Shifting by 12 shows the file-type
// bits as a small number, and content is left out of the printout.
void PrintTo(const NodeState& state, std::ostream* out) {
    *out << "type " << (state.type >> 12) << " size " << state.size << " mtime "
         << state.modified.tv_sec << '.' << state.modified.tv_nsec << " ctime "
         << state.changed.tv_sec << '.' << state.changed.tv_nsec;
}

// lstat records a symlink as a link instead of following it, and a path that cannot be stat'ed is
// skipped. Keys are full paths, so a file that appears or disappears changes the map.
std::map<std::string, NodeState> SnapshotOf(const fs::path& root) {
    std::map<std::string, NodeState> nodes;
    auto add = [&](const fs::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            return;
        NodeState state{info.st_mode & S_IFMT, info.st_size, info.st_mtim, info.st_ctim, {}};
        if (S_ISREG(info.st_mode))
            state.content = zz_test::ReadFile(path);
        nodes[path.string()] = std::move(state);
    };
    // The root is added by hand because recursive_directory_iterator yields only what lies below
    // it.
    add(root);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        add(entry.path());
    return nodes;
}

// Members are built before SetUp runs, so each test writes a fresh profile under the default code
// page and then runs under code page 932, reset to 0 afterwards.
class HostileCache : public testing::Test {
protected:
    void SetUp() override { platform::SetAnsiCodePageForTesting(932); }
    void TearDown() override { platform::SetAnsiCodePageForTesting(0); }

    HostileProfile profile;
    ErrorBoxRecorder errors;
};

// The damaged content container must neither stop loading nor raise an error box. Seven pages and
// images, one cookie and two history entries are still counted.
TEST_F(HostileCache, WindowShowsTheReadableEntriesAndClosesNormally) {
    auto window = std::make_unique<TfrmZezuvurMain>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    TframeCachedSites& frame = *window->frameSites;
    EXPECT_THAT(frame.lbxSites->Items(),
                ElementsAre("cp.example", "ctl.example", "long.example", "nl.example",
                            "pic.example", "two.example", "zero.example"));
    const int total = frame.CacheAnalyzer()->TotalPages + frame.CacheAnalyzer()->TotalImages;
    EXPECT_EQ(total, 7);
    EXPECT_EQ(frame.CacheAnalyzer()->TotalCookies, 1);
    EXPECT_EQ(frame.CacheAnalyzer()->TotalHistory, 2);
    // Closing and processing events before reset runs the close handlers while the window still
    // exists, so an error box raised on close would still be recorded.
    window->close();
    QApplication::processEvents();
    window.reset();
    EXPECT_TRUE(errors.boxes.empty());
}

// A site that is not in the list yields Count(), because std::find returns the end.
int IndexOfSite(const TframeCachedSites& frame, const std::string& site) {
    const auto& sites = frame.lbxSites->Items();
    return static_cast<int>(std::find(sites.begin(), sites.end(), site) - sites.begin());
}

// The click handler is called by hand after setting the index, so the site's lists are filled just
// as after a user's click.
void SelectSite(TframeCachedSites& frame, const std::string& site) {
    frame.lbxSites->SetItemIndex(IndexOfSite(frame, site));
    frame.lbxSitesClick(frame.lbxSites);
}

// Bytes that are no character of the code page (here 932) show as U+FFFD, control characters
// escaped; a line end inside a stored name keeps it one item, which opens its own file; a very
// long address shows its start and is passed on whole.
TEST_F(HostileCache, NamesAreShownEscapedAndPassedOnWholeAsOneArgument) {
    TfrmZezuvurMain window;
    TframeCachedSites& frame = *window.frameSites;
    // The hidden notice shows that the damaged container does not raise the notice line.
    EXPECT_FALSE(window.lblNotice->isVisibleTo(&window));

    SelectSite(frame, "long.example");
    ASSERT_EQ(frame.lbxHistory->Count(), 1);
    // Display keeps the first kMaxShownBytes bytes of the stored text and adds U+2026 to mark the
    // cut.
    EXPECT_EQ(frame.lbxHistory->DisplayText(0),
              QString::fromStdString(kLongVisit.substr(0, kMaxShownBytes)) + QChar(0x2026));
    // Tab 5 is the history tab, the same order the boxes array uses further down.
    frame.pgcSiteInfo->setCurrentIndex(5);
    frame.lbxHistory->SetItemIndex(0);
    {
        LaunchRecorder launches;
        frame.OpenSelFile(frame.lbxHistory);
        ASSERT_EQ(launches.requests.size(), 1u);
        // The address after "@" reaches the opener whole, all 64 KiB as one argument.
        EXPECT_EQ(launches.requests[0].arguments, QStringList{QString::fromStdString(kLongUrl)});
    }
    frame.lbxHistory->setFocus();
    QTest::keySequence(frame.lbxHistory, QKeySequence::Copy);
    // Copy takes the stored text, not the shortened display.
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(kLongVisit));

    SelectSite(frame, "ctl.example");
    // The stored ESC shows as the four characters \x1B, so the display cannot be recoloured.
    EXPECT_EQ(frame.lbxPages->DisplayText(0), QStringLiteral("ctl\\x1B[31m[1].htm"));
    frame.lbxHistory->SetItemIndex(0);
    {
        LaunchRecorder launches;
        frame.OpenSelFile(frame.lbxHistory);
        ASSERT_EQ(launches.requests.size(), 1u);
        EXPECT_EQ(launches.requests[0].program, QStringLiteral("xdg-open"));
        // The argument is everything after the first '@', metacharacters included. As a single
        // argument, it never passes through a shell.
        EXPECT_EQ(
            launches.requests[0].arguments,
            QStringList{QString::fromStdString(kShellVisit.substr(kShellVisit.find('@') + 1))});
    }

    SelectSite(frame, "cp.example");
    // Under code page 932 the bytes \xFF and \x80 each become U+FFFD (EF BF BD in UTF-8), giving
    // two replacement characters.
    EXPECT_EQ(frame.lbxPages->DisplayText(0),
              QString::fromUtf8("cp\xEF\xBF\xBD\xEF\xBF\xBD[1].htm"));

    SelectSite(frame, "nl.example");
    // The stored item keeps its CR LF and only the display escapes it; SitePages of 1 shows the
    // name was not split into two pages.
    EXPECT_THAT(frame.lbxPages->Items(), ElementsAre("first\r\nsecond.htm"));
    EXPECT_EQ(frame.lbxPages->DisplayText(0), QStringLiteral("first\\x0D\\x0Asecond.htm"));
    EXPECT_EQ(frame.CacheAnalyzer()->SitePages, 1);
    // Tab 1 is the pages tab. The opened path must end with the name unchanged and be an existing
    // file.
    frame.pgcSiteInfo->setCurrentIndex(1);
    frame.lbxPages->SetItemIndex(0);
    {
        LaunchRecorder launches;
        frame.OpenSelFile(frame.lbxPages);
        ASSERT_EQ(launches.requests.size(), 1u);
        ASSERT_EQ(launches.requests[0].arguments.size(), 1);
        const QString opened = launches.requests[0].arguments[0];
        EXPECT_TRUE(opened.endsWith(QStringLiteral("/first\r\nsecond.htm")))
            << opened.toStdString();
        EXPECT_TRUE(QFileInfo(opened).isFile()) << opened.toStdString();
    }
    EXPECT_TRUE(errors.boxes.empty());
}

// The tools print stored bytes as they are, but for control characters: no stored text can
// split a line or reach the terminal, and every text reads back to what is stored.
TEST_F(HostileCache, ToolsEscapeControlCharacters) {
    const std::string folder = profile.folder().string();
    const auto dump = zz_test::RunTool("zezuvur-dump", {"--profile", folder});
    EXPECT_EQ(dump.status, 0) << dump.err;
    const auto report = zz_test::RunTool("zezuvur-report", {"--profile", folder});
    EXPECT_EQ(report.status, 0) << report.err;
    // Neither output may contain CR, ESC, 0x01 or DEL, the control bytes stored in the profile.
    for (const auto* out : {&dump.out, &report.out})
        EXPECT_EQ(out->find_first_of(std::string("\r\x1b\x01\x7f", 4)), std::string::npos);
    // Every dump line has 14 columns and every report line has 2, so no stored text added a column
    // or a line.
    for (const std::string& line : zz_test::Lines(dump.out))
        EXPECT_EQ(zz_test::Columns(line).size(), 14u) << line.substr(0, 60);
    for (const std::string& line : zz_test::Lines(report.out))
        EXPECT_EQ(zz_test::Columns(line).size(), 2u) << line.substr(0, 60);
    // Each stored text appears in the dump exactly as EscapeControlCharacters renders it, and
    // unescaping gives back the stored bytes. Bytes above 0x7F pass through unchanged.
    for (const std::string& stored :
         {kLongUrl, kControlUrl, kForeignUrl, kShellVisit, std::string("first\r\nsecond.htm")}) {
        const std::string printed = platform::EscapeControlCharacters(stored);
        EXPECT_NE(dump.out.find(printed), std::string::npos) << printed.substr(0, 40);
        EXPECT_EQ(platform::UnescapeControlCharacters(printed), stored);
    }
    // The report prints the same escaped form for history texts and file names, including the
    // undecodable \xFF\x80.
    for (const std::string& stored : {kLongVisit, kShellVisit, std::string("ctl\x1b[31m[1].htm"),
                                      std::string("cp\xFF\x80[1].htm")}) {
        const std::string printed = platform::EscapeControlCharacters(stored);
        EXPECT_NE(report.out.find(printed), std::string::npos) << printed.substr(0, 40);
    }
    // A pages line that ends with the escaped name shows the CR LF name kept on its own single
    // line.
    const std::string escapedName = platform::EscapeControlCharacters("first\r\nsecond.htm");
    const auto reportLines = zz_test::Lines(report.out);
    EXPECT_TRUE(std::any_of(reportLines.begin(), reportLines.end(), [&](const std::string& line) {
        return line.starts_with("pages\t") && line.ends_with(escapedName);
    }));
}

// Everything the program does with a profile, then the profile compared with how it was.
TEST_F(HostileCache, NothingInTheProfileChanges) {
    const auto before = SnapshotOf(profile.folder());
    // More than 20 nodes shows the snapshot actually walked the profile tree.
    ASSERT_GT(before.size(), 20u);
    {
        TfrmZezuvurMain window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        TframeCachedSites& frame = *window.frameSites;
        LaunchRecorder launches;
        // Every site, every tab and every item in it is selected, clicked and opened, while
        // LaunchRecorder records the open requests.
        for (int site = 0; site < frame.lbxSites->Count(); ++site) {
            frame.lbxSites->SetItemIndex(site);
            frame.lbxSitesClick(frame.lbxSites);
            for (int page = 0; page < frame.pgcSiteInfo->count(); ++page) {
                frame.pgcSiteInfo->setCurrentIndex(page);
                // The boxes are in tab order, so tab page selects the list shown on that tab.
                TListBox* boxes[] = {frame.lbxImages, frame.lbxPages,   frame.lbxMedia,
                                     frame.lbxOther,  frame.lbxCookies, frame.lbxHistory};
                for (int item = 0; item < boxes[page]->Count(); ++item) {
                    boxes[page]->SetItemIndex(item);
                    frame.lbxImagesClick(boxes[page]);
                    frame.OpenSelFile(boxes[page]);
                }
            }
        }
        window.close();
        QApplication::processEvents();
    }
    const std::string folder = profile.folder().string();
    // The dump runs with each pattern and again with none, then the report runs, before the
    // profile is compared.
    for (const char* pattern : {"", "Cookie:", "Visited:"})
        EXPECT_EQ(zz_test::RunTool("zezuvur-dump", {"--profile", folder, pattern}).status, 0);
    EXPECT_EQ(zz_test::RunTool("zezuvur-dump", {"--profile", folder}).status, 0);
    EXPECT_EQ(zz_test::RunTool("zezuvur-report", {"--profile", folder}).status, 0);
    // Map equality requires the same set of paths, each with the same type, size, times and
    // content.
    EXPECT_EQ(SnapshotOf(profile.folder()), before);
}

} // namespace
