/*
 * Drives the main window and two launch helpers against profiles written on disk. Where a test
 * needs a failure or wants to watch a read, it replaces the cache's find-first or find-next call.
 * SetUrlCacheCalls returns the calls it replaces, and each test restores them right after the
 * window is built, since everything checked afterwards was already read during construction.
 * ErrorBoxRecorder and LaunchRecorder capture error boxes and open requests while they live.
 * Settings tests bracket each window with InitOptionsUnit and DoneOptionsUnit, and the stored
 * values are read after DoneOptionsUnit.
 */
#include "app/LaunchUtils.h"
#include "app/ZezuvurMain.h"
#include "ese-writer/EseWriter.h"

#include "cache/IECache.h"
#include "platform/AccessTimes.h"
#include "platform/LastError.h"
#include "settings/OptionsUnit.h"
#include "support/TempConfigFolder.h"
#include "ui/CachedSitesFrame.h"
#include "ui/FrameTestSupport.h"
#include "ui/ListBox.h"

#include <QSplashScreen>
#include <QSplitter>
#include <QTest>

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

using testing::ElementsAre;

// Any splash among the top-level widgets counts, visible or not, so one that was hidden but not
// deleted still fails the check.
bool AnySplashLeft() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<QSplashScreen*>(window))
            return true;
    return false;
}

// This throws instead of returning a failure code, so it covers an exception escaping the cache
// analysis.
win::HANDLE FailingFindFirst(win::LPCSTR, win::DWORD, win::DWORD, win::GROUPID,
                             win::INTERNET_CACHE_ENTRY_INFOA*, win::LPDWORD, win::LPVOID,
                             win::LPDWORD, win::LPVOID) {
    throw std::runtime_error("cache went away");
}

// Whether a splash saying what the program does was on screen when the cache was first read.
bool gSplashWhileReading = false;
// The flag is set only for a visible splash that stays on top, and it is never cleared. The call
// is then forwarded to the default, so reading proceeds normally.
win::HANDLE WatchingFindFirst(win::LPCSTR pattern, win::DWORD flags, win::DWORD filter,
                              win::GROUPID group, win::INTERNET_CACHE_ENTRY_INFOA* info,
                              win::LPDWORD size, win::LPVOID r1, win::LPDWORD r2, win::LPVOID r3) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* splash = qobject_cast<QSplashScreen*>(window);
        if (splash && splash->isVisible() && splash->windowFlags() & Qt::WindowStaysOnTopHint)
            gSplashWhileReading = true;
    }
    return IECacheTesting::DefaultUrlCacheCalls().findFirst(pattern, flags, filter, group, info,
                                                            size, r1, r2, r3);
}

// Makes every read of the cache throw while it lives.
class FailingCache {
public:
    // The swap lasts exactly as long as the object. The destructor puts back the calls that were
    // active, which need not be the defaults.
    FailingCache() {
        auto calls = IECacheTesting::DefaultUrlCacheCalls();
        calls.findFirst = &FailingFindFirst;
        previous_ = IECacheTesting::SetUrlCacheCalls(calls);
    }
    ~FailingCache() { IECacheTesting::SetUrlCacheCalls(previous_); }

private:
    IECacheTesting::UrlCacheCalls previous_{};
};

TEST(MainWindow, StartsOnTheFirstSiteBehindASplash) {
    TwoSiteProfile profile;
    ErrorBoxRecorder errors;
    auto calls = IECacheTesting::DefaultUrlCacheCalls();
    calls.findFirst = &WatchingFindFirst;
    const auto previous = IECacheTesting::SetUrlCacheCalls(calls);
    // The window reads the cache while it is constructed, so the watching call is put back right
    // after construction.
    TfrmZezuvurMain window;
    IECacheTesting::SetUrlCacheCalls(previous);
    EXPECT_TRUE(gSplashWhileReading);
    EXPECT_TRUE(errors.boxes.empty());
    EXPECT_FALSE(AnySplashLeft());
    // The window is not shown yet; 33 for both values means the frame starts right under the
    // panel.
    EXPECT_FALSE(window.isVisible()); // shown by the caller's event loop
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Zezuvur 1.11 FREEWARE"));
    EXPECT_EQ(window.frameSites->lbxSites->Count(), 2);
    EXPECT_EQ(window.frameSites->lbxSites->ItemIndex(), 0);
    EXPECT_EQ(window.Panel1->height(), 33);
    EXPECT_EQ(window.frameSites->geometry().top(), 33);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
}

// The first entry is read through findFirst and the search ends at the next call. The notice
// reports the number of the error set here.
win::BOOL FailingFindNext(win::HANDLE, win::INTERNET_CACHE_ENTRY_INFOA*, win::LPDWORD, win::LPVOID,
                          win::LPDWORD, win::LPVOID) {
    win::SetLastError(win::ERROR_NOT_ENOUGH_MEMORY);
    return win::FALSE;
}

// A search the cache ends after its first entry leaves lists that look whole: the notice says
// which reading stopped early, as the tool does on stderr.
TEST(MainWindow, ASearchTheCacheEndsEarlyIsNamedInTheNotice) {
    TwoSiteProfile profile;
    ErrorBoxRecorder errors;
    auto calls = IECacheTesting::DefaultUrlCacheCalls();
    calls.findNext = &FailingFindNext;
    const auto previous = IECacheTesting::SetUrlCacheCalls(calls);
    TfrmZezuvurMain window;
    IECacheTesting::SetUrlCacheCalls(previous);
    EXPECT_TRUE(errors.boxes.empty());
    // An early end is a reading fault, not a cancellation. Three faults are recorded, while the
    // notice check looks only for the cached-files one.
    EXPECT_FALSE(window.frameSites->LoadCancelled());
    const std::string notice = window.lblNotice->text().toStdString();
    EXPECT_NE(notice.find("Reading the cache's cached files stopped early (memory ran out, "
                          "error 8): the lists show only what was read before."),
              std::string::npos)
        << notice;
    EXPECT_EQ(window.frameSites->ReadingFaults().size(), 3u) << notice;
}

// Only construction happens inside the FailingCache scope. After it, exactly one box carries the
// caption and the exception's message, and the site list is empty.
TEST(MainWindow, FailedAnalysisGivesOneErrorBoxThenTheWindow) {
    TwoSiteProfile profile;
    ErrorBoxRecorder errors;
    std::unique_ptr<TfrmZezuvurMain> window;
    {
        FailingCache failing;
        window = std::make_unique<TfrmZezuvurMain>();
    }
    ASSERT_EQ(errors.boxes.size(), 1u);
    EXPECT_EQ(errors.boxes[0].caption, QStringLiteral("Zezuvur"));
    EXPECT_EQ(errors.boxes[0].message, QStringLiteral("cache went away"));
    EXPECT_FALSE(AnySplashLeft());
    EXPECT_EQ(window->frameSites->lbxSites->Count(), 0);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Showing and destroying the window must not add a second box.
    window.reset();
    EXPECT_EQ(errors.boxes.size(), 1u);
}

// Read as a user who does not own the profile, the files' access times change: the notice line
// says so, once, and the entries are all there.
TEST(MainWindow, TheNoticeSaysOnceWhenAccessTimesCouldNotBeKept) {
    TwoSiteProfile profile;
    ErrorBoxRecorder errors;
    const QString note = QStringLiteral("Access times of the profile's files could not be kept");
    {
        TfrmZezuvurMain window;
        EXPECT_FALSE(window.lblNotice->text().contains(note));
    }
    // The simulation is switched off right after construction, since the files are read then.
    platform::SimulateAccessTimesRefusedForTesting(true);
    TfrmZezuvurMain window;
    platform::SimulateAccessTimesRefusedForTesting(false);
    EXPECT_EQ(window.frameSites->lbxSites->Count(), 2);
    EXPECT_EQ(window.lblNotice->text().count(note), 1) << window.lblNotice->text().toStdString();
    EXPECT_TRUE(window.lblNotice->isVisibleTo(&window));
    EXPECT_TRUE(errors.boxes.empty());
}

// The splitters come back where the user left them, through the settings file, in a window made
// again; sizes in the file that no window could have had leave the designed layout.
TEST(MainWindow, TheSplittersComeBackWhereTheUserLeftThem) {
    TwoSiteProfile profile;
    ErrorBoxRecorder errors;
    TempConfigFolder config;
    // Both splitters' sizes are returned as one pair, so the whole layout compares in a single
    // expectation.
    const auto splitters = [](TfrmZezuvurMain& window) {
        return std::pair{window.frameSites->Splitter1->sizes(),
                         window.frameSites->Splitter2->sizes()};
    };
    const auto shown = [](TfrmZezuvurMain& window) {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    };

    InitOptionsUnit();
    std::pair<QList<int>, QList<int>> designed, moved;
    {
        TfrmZezuvurMain window;
        ASSERT_TRUE(shown(window));
        designed = splitters(window);
        ASSERT_EQ(designed.first.size(), 2);
        ASSERT_EQ(designed.second.size(), 2);
        // The sizes are read back after setSizes rather than assumed; ASSERT_NE makes sure the
        // layout really moved.
        window.frameSites->Splitter1->setSizes({designed.first[0] + 60, designed.first[1] - 60});
        window.frameSites->Splitter2->setSizes({designed.second[0] - 40, designed.second[1] + 40});
        moved = splitters(window);
        ASSERT_NE(moved, designed);
        window.close();
    }
    DoneOptionsUnit();
    // Only the first pane of Splitter1 and the second pane of Splitter2 are checked in the file,
    // as SitesPaneWidth and PreviewPaneHeight.
    EXPECT_EQ(config.StoredValues()["SitesPaneWidth"], std::to_string(moved.first[0]));
    EXPECT_EQ(config.StoredValues()["PreviewPaneHeight"], std::to_string(moved.second[1]));

    InitOptionsUnit();
    {
        TfrmZezuvurMain window;
        ASSERT_TRUE(shown(window));
        EXPECT_EQ(splitters(window), moved);
    }
    DoneOptionsUnit();

    // A negative width and a height of 1000000 cannot belong to any window. The window still shows
    // the designed sizes for both splitters, even though the file also holds other values.
    config.WriteSettings("[General]\nSitesPaneWidth=-60\nTracesPaneWidth=300\n"
                         "ListPaneHeight=1000000\nPreviewPaneHeight=100\n");
    InitOptionsUnit();
    {
        TfrmZezuvurMain window;
        ASSERT_TRUE(shown(window));
        EXPECT_EQ(splitters(window), designed);
    }
    DoneOptionsUnit();
    EXPECT_TRUE(errors.boxes.empty());
}

// Three single clicks at the panel's corner, its centre and its bottom-right each give one
// request, making 3.
TEST(MainWindow, EveryClickAnywhereOnThePanelOpensTheHomePageAndADoubleClickOnce) {
    zz_test::TempProfile profile;
    TfrmZezuvurMain window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    LaunchRecorder launches;
    const QRect panel = window.Panel1->rect();
    for (QPoint at : {panel.topLeft() + QPoint(1, 1), panel.center(), panel.bottomRight()})
        QTest::mouseClick(window.Panel1, Qt::LeftButton, {}, at);
    ASSERT_EQ(launches.requests.size(), 3u);
    // A double-click through the window system: press, release, press, double-click, release.
    QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {},
                       window.Panel1->mapTo(&window, panel.center()));
    // A double-click adds exactly one request, for 4 in all. Every request asks the opener for the
    // home page as a single argument.
    ASSERT_EQ(launches.requests.size(), 4u) << "a double-click is one click";
    for (const auto& request : launches.requests) {
        EXPECT_EQ(request.program, QStringLiteral("xdg-open"));
        EXPECT_EQ(request.arguments, QStringList{QStringLiteral("http://www.divezor.example/")});
    }
}

TEST(ShellOpen, HandsTheTargetToTheOpenerAsOneArgument) {
    zz_test::TempProfile profile;
    std::filesystem::create_directories(profile.folder() / "Documents");
    const std::string hostFile = (profile.folder() / "Documents" / "a b.txt").string();
    // Each case pairs a target with the single argument expected. A URL with spaces, quotes and a
    // semicolon passes verbatim. An empty target still launches once with an empty argument. A
    // C:\Users path under the profile folder's name maps to that file in the profile folder.
    const std::pair<std::string, QString> cases[] = {
        {"http://example.org/a b?q=\"x\";rm -rf ~", "http://example.org/a b?q=\"x\";rm -rf ~"},
        {"", ""},
        {"C:\\Users\\" + profile.folder().filename().string() + "\\Documents\\a b.txt",
         QString::fromStdString(hostFile)},
    };
    for (const auto& [target, argument] : cases) {
        LaunchRecorder launches;
        ShellOpen(target);
        ASSERT_EQ(launches.requests.size(), 1u) << target;
        EXPECT_EQ(launches.requests[0].program, QStringLiteral("xdg-open"));
        EXPECT_EQ(launches.requests[0].arguments, QStringList{argument}) << target;
        // No working directory is set for any launch.
        EXPECT_TRUE(launches.requests[0].workingDirectory.isEmpty());
    }
}

TEST(ForceForeground, FollowsTheEnabledVisibleAndMaximisedRules) {
    enum class Start { Hidden, Minimised, Maximised, Normal };
    struct Case {
        const char* name;
        Start start;
        bool enabled;
        bool restore;
        Qt::WindowStates expectedState;
        bool expectVisible;
    };
    // A disabled window, or restore false, stays minimised. A hidden one stays hidden with no
    // state. A minimised one returns to normal, and a maximised one stays maximised.
    const Case cases[] = {
        {"disabled", Start::Minimised, false, true, Qt::WindowMinimized, true},
        {"no restore", Start::Minimised, true, false, Qt::WindowMinimized, true},
        {"not visible", Start::Hidden, true, true, Qt::WindowNoState, false},
        {"minimised", Start::Minimised, true, true, Qt::WindowNoState, true},
        {"maximised", Start::Maximised, true, true, Qt::WindowMaximized, true},
        {"normal", Start::Normal, true, true, Qt::WindowNoState, true},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.resize(300, 200);
        window.setEnabled(c.enabled);
        switch (c.start) {
        case Start::Hidden:
            break;
        case Start::Minimised:
            window.showMinimized();
            break;
        case Start::Maximised:
            window.showMaximized();
            break;
        case Start::Normal:
            window.show();
            break;
        }
        // The size is taken before the call to check that a normal window is not resized.
        const QSize size = window.size();
        ForceForeground(&window, c.restore);
        QApplication::processEvents(); // activation arrives from the window system
        EXPECT_EQ(window.windowState(), c.expectedState) << c.name;
        EXPECT_EQ(window.isVisible(), c.expectVisible) << c.name;
        if (c.start == Start::Normal) {
            EXPECT_EQ(window.size(), size);
        }
        const bool focused = QApplication::focusWidget() == &window;
        // Only an enabled, visible window with restore set gains focus.
        EXPECT_EQ(focused, c.enabled && c.restore && c.start != Start::Hidden) << c.name;
    }
}

} // namespace

namespace {

// A WebCache database of one content container with one visit-free entry, as bytes.
ese_writer::Database OneEntryDatabase(ese_writer::DatabaseState state) {
    // One container row (id 1, named Content, with its cache folder) and the content table for
    // container 1 holding a single row. The state decides which shutdown mark the file carries.
    ese_writer::Table containers = ese_writer::WebCacheContainersTable();
    containers.rows.push_back(ese_writer::WebCacheContainerRow(
        1, "Content", "C:\\Users\\al\\AppData\\Local\\Microsoft\\Windows\\INetCache\\IE\\",
        "WC1ABCDE"));
    ese_writer::Table content = ese_writer::WebCacheContainerTable(1);
    ese_writer::Row row;
    row["EntryId"] = ese_writer::Int64(1);
    row["UrlHash"] = ese_writer::Int64(1);
    row["Type"] = ese_writer::UInt32(1);
    row["Url"] = ese_writer::Utf16("http://delta.example/d.png");
    content.rows.push_back(row);
    ese_writer::Options options;
    options.state = state;
    return ese_writer::Build({containers, content}, options);
}

} // namespace

// A dirty or damaged database must not look like an empty cache: the notice line says so, with
// the counts of what could not be read.
TEST(MainWindow, TheNoticeLineSaysWhatTheDatabaseLacked) {
    // The bytes go to the WebCache path of the profile; operator<< writes size() characters, zero
    // bytes included.
    const auto written = [](const zz_test::TempProfile& profile, const std::string& bytes) {
        const auto folder = profile.folder() / "AppData/Local/Microsoft/Windows/WebCache";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "WebCacheV01.dat", std::ios::binary) << bytes;
    };
    {
        zz_test::TempProfile profile;
        // A dirty shutdown still reads the one site, and the notice names the file.
        written(profile, OneEntryDatabase(ese_writer::DatabaseState::DirtyShutdown).bytes);
        TfrmZezuvurMain window;
        EXPECT_TRUE(window.lblNotice->isVisibleTo(&window));
        EXPECT_TRUE(window.lblNotice->text().contains(
            QStringLiteral("WebCacheV01.dat was not shut down cleanly")))
            << window.lblNotice->text().toStdString();
        EXPECT_EQ(window.frameSites->lbxSites->Count(), 1); // read as it is
    }
    {
        zz_test::TempProfile profile;
        ese_writer::Database database = OneEntryDatabase(ese_writer::DatabaseState::CleanShutdown);
        // The content table's page scribbled over.
        const std::uint32_t page = database.tables.back().data.root;
        const std::uint64_t at = ese_writer::PageOffset(page, database.pageSize);
        for (std::uint64_t i = at + 40; i < at + database.pageSize; i += 7)
            database.bytes[i] = static_cast<char>(0xA5);
        written(profile, database.bytes);
        TfrmZezuvurMain window;
        const QString notice = window.lblNotice->text();
        EXPECT_TRUE(window.lblNotice->isVisibleTo(&window));
        EXPECT_TRUE(notice.contains(QStringLiteral("could not be read whole")))
            << notice.toStdString();
        // The state was clean, so only the read fault appears, without the shutdown wording.
        EXPECT_FALSE(notice.contains(QStringLiteral("shut down"))) << notice.toStdString();
    }
    {
        zz_test::TempProfile profile;
        // A clean, intact database keeps the notice hidden, so the notices above came from the
        // faults alone.
        written(profile, OneEntryDatabase(ese_writer::DatabaseState::CleanShutdown).bytes);
        TfrmZezuvurMain window;
        EXPECT_FALSE(window.lblNotice->isVisibleTo(&window))
            << window.lblNotice->text().toStdString();
    }
}
