/*
 * Exercises what a user does with a listed item in TframeCachedSites. It covers opening by
 * double-click, Enter or direct call, and the context menu from a list, the tab strip or a scroll
 * bar. It also covers preview by click and arrow keys, tooltips, copying, saving a copy and
 * exporting a site. Each test builds ActionProfile, may add entries or a WebCache database, then
 * calls Load, which writes the profile and shows the frame. Everything a test adds must be in
 * place before Load. Recorders stand in for the launcher, menu, save dialog and error box, so
 * tests assert on what was recorded.
 */
#include "ui/CachedSitesFrame.h"

#include "ese-writer/EseWriter.h"

#include "platform/PathMapper.h"
#include "platform/desktop/CachedFile.h"
#include "platform/desktop/DocumentOpener.h"
#include "platform/desktop/FileContextMenu.h"
#include "support/ExportCheck.h"
#include "ui/FrameTestSupport.h"
#include "ui/ListBox.h"
#include "ui/widgets/ImagePreview.h"
#include "ui/widgets/LayoutNow.h"

#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using testing::ElementsAre;
using urlcache_writer::ContainerKind;

// An 8 by 6 picture in one colour, encoded in the given format. Different colours give each image
// different bytes, so a saved copy can be matched to its source.
std::string PictureBytes(const char* format, Qt::GlobalColor colour) {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

// One site with three decodable images, a page, a cookie and three history visits.
class ActionProfile : public zz_test::TempProfile {
public:
    // The constructor does not write, so tests can add more before Load calls Write.
    ActionProfile() : writer_(folder(), urlcache_writer::Layout::Vista) {
        AddContent("http://gamma.example/a.png", "a[1].png", PictureBytes("PNG", Qt::red));
        AddContent("http://gamma.example/b.png", "b[1].png", PictureBytes("PNG", Qt::green));
        AddContent("http://gamma.example/c.bmp", "c[1].bmp", PictureBytes("BMP", Qt::blue));
        AddContent("http://gamma.example/index.html", "index[1].htm", "<html></html>");
        writer_.add(ContainerKind::Cookies,
                    TwoSiteProfile::Entry("Cookie:al@gamma.example/", "al@gamma[1].txt", 0, "c=1"));
        writer_.add(ContainerKind::History,
                    TwoSiteProfile::Entry("Visited: al@http://gamma.example/page"));
        // The @ inside the address shows that only the first @ splits a visit.
        writer_.add(ContainerKind::History,
                    TwoSiteProfile::Entry("Visited: al@http://gamma.example/mail@box"));
        // No prefix and no @, so the whole text is the address.
        writer_.add(ContainerKind::History, TwoSiteProfile::Entry("http://gamma.example/plain"));
    }
    void AddContent(std::string url, std::string file, std::string content) {
        writer_.add(ContainerKind::Content,
                    TwoSiteProfile::Entry(std::move(url), std::move(file), 0, std::move(content)));
    }
    void Write() { writer_.write(); }

    // The Windows-form path of a cached file, as the preview is given it.
    QString CachedPath(const std::string& fileName) const {
        // A throwaway entry in sub-folder 0, since every file of this profile is there.
        urlcache_writer::Entry entry = TwoSiteProfile::Entry("x", fileName);
        return QString::fromStdString(writer_.windowsFilePath(ContainerKind::Content, entry));
    }

    // The host path of a cached file, as the window hands it on.
    QString HostFile(const std::string& fileName) const {
        urlcache_writer::Entry entry = TwoSiteProfile::Entry("x", fileName);
        const auto host =
            platform::HostPathFromWindows(writer_.windowsFilePath(ContainerKind::Content, entry));
        // An empty string when the Windows path cannot be mapped to the host.
        return host ? desktop::HostPathText(*host) : QString();
    }

private:
    urlcache_writer::ProfileWriter writer_;
};

// A right-click's menu request, as the window system sends it after the button goes up.
void RequestMenu(QWidget* widget, QPoint at) {
    // Delivered synchronously by sendEvent. The position is widget-local and the global one is
    // derived from it, which the menu-position test compares against.
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at),
                              Qt::NoModifier);
    QApplication::sendEvent(widget, &request);
}

class ItemActions : public testing::Test {
protected:
    void Load() {
        profile.Write();
        // A fixed size and immediate layout give the lists stable item rectangles, which tests
        // click at through visualRect.
        frame.resize(523, 369);
        widgets::LayOutNow(&frame);
        frame.InitFrame();
        frame.LoadSites();
        frame.show();
        // Waiting for exposure lets simulated mouse events reach a shown window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    }
    void TearDown() override { frame.DoneFrame(); }

    TListBox* BoxOnPage(int page) const {
        TListBox* boxes[] = {frame.lbxImages, frame.lbxPages,   frame.lbxMedia,
                             frame.lbxOther,  frame.lbxCookies, frame.lbxHistory};
        return boxes[page];
    }

    // Calls the handler directly with the given sender and returns the handled flag.
    bool ContextPopup(QObject* sender) {
        bool handled = false;
        frame.lbxImagesContextPopup(sender, QPoint(5, 5), handled);
        return handled;
    }

    // The profile is declared first, so it exists before the frame and outlives it.
    ActionProfile profile;
    TframeCachedSites frame;
    ErrorBoxRecorder errors;
};

TEST_F(ItemActions, NothingHappensWithoutASelectionOnAnyTab) {
    Load();
    LaunchRecorder launches;
    MenuRecorder menus;
    for (int page = 0; page < 6; ++page) {
        frame.pgcSiteInfo->setCurrentIndex(page);
        TListBox* box = BoxOnPage(page);
        // A double-click at a point given no item, then the selection cleared, then a direct open
        // and a menu request; none of them may act.
        QTest::mouseDClick(box->viewport(), Qt::LeftButton, {}, QPoint(200, 200));
        box->SetItemIndex(-1);
        frame.OpenSelFile(box);
        // With no selection the menu request reports unhandled.
        EXPECT_FALSE(ContextPopup(box)) << page;
    }
    EXPECT_TRUE(launches.requests.empty());
    EXPECT_TRUE(menus.menus.empty());
    EXPECT_TRUE(errors.boxes.empty());
}

TEST_F(ItemActions, HistoryOpensWhatFollowsTheFirstAt) {
    Load();
    frame.pgcSiteInfo->setCurrentWidget(frame.TabSheet3);
    ASSERT_EQ(frame.lbxHistory->Count(), 3);
    const QString expected[] = {"http://gamma.example/page", "http://gamma.example/mail@box",
                                "http://gamma.example/plain"};
    for (int i = 0; i < 3; ++i) {
        LaunchRecorder launches;
        frame.lbxHistory->SetItemIndex(i);
        frame.OpenSelFile(frame.lbxHistory);
        ASSERT_EQ(launches.requests.size(), 1u);
        EXPECT_EQ(launches.requests[0].program, QStringLiteral("xdg-open"));
        EXPECT_EQ(launches.requests[0].arguments, QStringList{expected[i]});
    }
    // A visit has no file: its menu only copies its address.
    MenuRecorder menus;
    // The selection is still the last visit, index 2.
    EXPECT_TRUE(ContextPopup(frame.lbxHistory));
    ASSERT_EQ(menus.menus.size(), 1u);
    EXPECT_EQ(menus.menus[0], QStringList{QStringLiteral("Copy &Address")});
}

TEST_F(ItemActions, DoubleClickOpensTheFileInItsOwnDirectory) {
    Load();
    LaunchRecorder launches;
    // Row 1 holds b[1].png.
    const QRect second = frame.lbxImages->visualRect(frame.lbxImages->model()->index(1, 0));
    // The single click selects the item before the double-click opens it.
    QTest::mouseClick(frame.lbxImages->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(frame.lbxImages->viewport(), Qt::LeftButton, {}, second.center());
    ASSERT_EQ(launches.requests.size(), 1u);
    const QString file = profile.HostFile("b[1].png");
    EXPECT_EQ(launches.requests[0].program, QStringLiteral("xdg-open"));
    EXPECT_EQ(launches.requests[0].arguments, QStringList{file});
    // Joining the working directory with the file name gives back the full path, so the file
    // starts in its own folder.
    EXPECT_EQ(launches.requests[0].workingDirectory + "/b[1].png", file);
}

// A cookie the WebCache database holds has no file: its item names domain and path, and neither
// a double-click nor the file menu acts on it, even with a file of that name in the profile.
TEST_F(ItemActions, ADatabaseCookieShowsItsDomainAndPathAndOpensNothing) {
    ese_writer::Table containers = ese_writer::WebCacheContainersTable();
    ese_writer::Row history;
    history["ContainerId"] = ese_writer::Int64(2);
    history["Name"] = ese_writer::Utf16("History");
    history["Directory"] = ese_writer::Utf16(
        "C:\\Users\\al\\AppData\\Local\\Microsoft\\Windows\\History\\History.IE5\\");
    containers.rows.push_back(history);
    ese_writer::Table visits = ese_writer::WebCacheContainerTable(2);
    ese_writer::Row visit;
    visit["EntryId"] = ese_writer::Int64(1);
    visit["UrlHash"] = ese_writer::Int64(1);
    visit["Type"] = ese_writer::UInt32(0x00200001);
    visit["Url"] = ese_writer::Utf16("Visited: al@http://gamma.example/db");
    visits.rows.push_back(visit);
    ese_writer::Table cookies = ese_writer::WebCacheCookieTable(3);
    ese_writer::Row cookie;
    cookie["EntryId"] = ese_writer::Int64(1);
    // The domain is stored reversed, as example.gamma, and the item shows it forward as
    // gamma.example.
    cookie["RDomain"] = ese_writer::Utf16("example.gamma");
    cookie["Path"] = ese_writer::Utf16("/");
    // Explicit lengths keep the trailing zero byte in each value.
    cookie["Name"] = ese_writer::Bytes(std::string("c\0", 2));
    cookie["Value"] = ese_writer::Bytes(std::string("1\0", 2));
    cookies.rows.push_back(cookie);
    const auto webCache = profile.folder() / "AppData/Local/Microsoft/Windows/WebCache";
    std::filesystem::create_directories(webCache);
    ese_writer::Write(webCache / "WebCacheV01.dat", {containers, visits, cookies});
    // A file named like the database cookie's item, to show the item is not tied to a file by its
    // name.
    std::ofstream(profile.folder() / "al@gamma.example") << "not the cookie";
    Load();

    frame.pgcSiteInfo->setCurrentIndex(4);
    // The index.dat cookie is listed first, the database cookie second.
    ASSERT_EQ(frame.lbxCookies->Count(), 2);
    EXPECT_EQ(frame.lbxCookies->Item(0), "al@gamma[1].txt");
    EXPECT_EQ(frame.lbxCookies->Item(1), "al@gamma.example/");
    LaunchRecorder launches;
    MenuRecorder menus;
    frame.lbxCookies->SetItemIndex(1);
    frame.OpenSelFile(frame.lbxCookies);
    ContextPopup(frame.lbxCookies); // no file to offer: only its address to copy
    EXPECT_TRUE(launches.requests.empty());
    ASSERT_EQ(menus.menus.size(), 1u);
    EXPECT_EQ(menus.menus[0], QStringList{QStringLiteral("Copy &Address")});
    frame.lbxCookies->SetItemIndex(0); // the index.dat cookie's file still opens
    frame.OpenSelFile(frame.lbxCookies);
    EXPECT_EQ(launches.requests.size(), 1u);
}

TEST_F(ItemActions, EachFileTabIsBoundedByItsOwnSiteCount) {
    Load();
    TCacheAnalyzer& analyzer = *frame.CacheAnalyzer();
    // Pointers into the analyzer's per-site counts, which the test changes directly before each
    // open.
    std::int32_t* bounds[] = {&analyzer.SiteImages, &analyzer.SitePages, &analyzer.SiteMedia,
                              &analyzer.SiteOther, &analyzer.SiteCookies};
    std::int32_t counts[5];
    for (int page = 0; page < 5; ++page)
        counts[page] = *bounds[page];
    for (int page : {0, 1, 4}) { // the tabs with items at this site
        frame.pgcSiteInfo->setCurrentIndex(page);
        BoxOnPage(page)->SetItemIndex(0);
        // With every count at 0, index 0 is out of range on every tab.
        for (std::int32_t* bound : bounds)
            *bound = 0;
        {
            LaunchRecorder launches;
            frame.OpenSelFile(nullptr);
            EXPECT_TRUE(launches.requests.empty()) << "index 0 is not below 0, tab " << page;
        }
        *bounds[page] = counts[page];
        LaunchRecorder launches;
        frame.OpenSelFile(nullptr);
        EXPECT_EQ(launches.requests.size(), 1u) << "only the tab's own count matters, tab " << page;
    }
}

TEST_F(ItemActions, RightClickShowsTheMenuOfTheSelectedItemWithoutSelecting) {
    Load();
    frame.lbxImages->SetItemIndex(0);
    frame.lbxImagesClick(frame.lbxImages);
    // The preview of the selected first image, to compare after the right-click.
    const QString shown = frame.imgPreview->Location();
    MenuRecorder menus(QStringLiteral("&Copy Path"));
    const QRect third = frame.lbxImages->visualRect(frame.lbxImages->model()->index(2, 0));
    QTest::mousePress(frame.lbxImages->viewport(), Qt::RightButton, {}, third.center());
    QTest::mouseRelease(frame.lbxImages->viewport(), Qt::RightButton, {}, third.center());
    // Press, release, then the menu request, in the order the window system sends them; the item
    // under the pointer must not become selected.
    RequestMenu(frame.lbxImages->viewport(), third.center());
    EXPECT_EQ(frame.lbxImages->ItemIndex(), 0);
    EXPECT_EQ(frame.imgPreview->Location(), shown);
    ASSERT_EQ(menus.menus.size(), 1u);
    EXPECT_THAT(menus.menus[0].join('|').toStdString(),
                testing::HasSubstr("Show in &Folder|&Copy Path"));
    // Copy Path copies the selected item, a[1].png, not the third item that was clicked.
    EXPECT_EQ(QApplication::clipboard()->text(), profile.HostFile("a[1].png"));
}

TEST_F(ItemActions, RightClickOnAFifoNamedLikeACachedFileDoesNotBlock) {
    Load();
    const QByteArray fifo = QFile::encodeName(profile.HostFile("a[1].png"));
    // The cached file is replaced by a FIFO. Opening a FIFO for reading blocks until a writer
    // appears.
    ASSERT_EQ(::unlink(fifo.constData()), 0);
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // Should the menu wait on the FIFO, a writer that comes and goes lets it go on and fail.
    std::atomic<bool> menuBuilt{false};
    std::atomic<bool> hadToRelease{false};
    std::thread watchdog([&] {
        // Waits up to 100 times 50 ms, about five seconds, for the menu.
        for (int waited = 0; waited < 100 && !menuBuilt; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!menuBuilt) {
            hadToRelease = true;
            ::close(::open(fifo.constData(), O_RDWR | O_NONBLOCK));
        }
    });
    frame.lbxImages->SetItemIndex(0);
    MenuRecorder menus;
    RequestMenu(frame.lbxImages->viewport(), QPoint(5, 5));
    menuBuilt = true;
    watchdog.join();
    EXPECT_FALSE(hadToRelease);
    EXPECT_EQ(menus.menus.size(), 1u);
}

TEST_F(ItemActions, RightClickOnTheTabStripOrAScrollBarUsesTheActiveTabsSelection) {
    Load();
    frame.pgcSiteInfo->setCurrentWidget(frame.TabSheet4);
    frame.lbxPages->SetItemIndex(0);
    // An Images selection is set too, so the result shows the menu used the Pages tab and not the
    // Images tab.
    frame.lbxImages->SetItemIndex(1);
    // Should a scroll bar's own menu come up instead, it is closed rather than left waiting.
    QTimer closeStrayMenu;
    QObject::connect(&closeStrayMenu, &QTimer::timeout, [] {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    // Two seconds, long enough for the request below to be handled first.
    closeStrayMenu.start(2000);
    QTabBar* tabs = frame.pgcSiteInfo->tabBar();
    QWidget* const places[] = {tabs, frame.lbxPages->verticalScrollBar(),
                               frame.lbxPages->horizontalScrollBar()};
    for (QWidget* place : places) {
        // Cleared, so the text checked below comes from this request.
        QApplication::clipboard()->clear();
        MenuRecorder menus(QStringLiteral("&Copy Path"));
        RequestMenu(place, QPoint(2, 2));
        ASSERT_EQ(menus.menus.size(), 1u) << place->metaObject()->className();
        EXPECT_EQ(QApplication::clipboard()->text(), profile.HostFile("index[1].htm"));
    }
}

TEST_F(ItemActions, ArrowKeysThroughImagesPreviewEachAndOtherTabsLeaveItAlone) {
    Load();
    const QRect first = frame.lbxImages->visualRect(frame.lbxImages->model()->index(0, 0));
    QTest::mouseClick(frame.lbxImages->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(frame.imgPreview->Location(), profile.CachedPath("a[1].png"));
    for (const char* name : {"b[1].png", "c[1].bmp"}) {
        // Each Down key moves the selection, and the preview follows at once; the decode then
        // finishes on its worker.
        QTest::keyClick(frame.lbxImages, Qt::Key_Down);
        EXPECT_EQ(frame.imgPreview->Location(), profile.CachedPath(name));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !frame.imgPreview->IsDecoding(); }));
        EXPECT_TRUE(frame.imgPreview->HasPicture()) << name;
    }
    frame.pgcSiteInfo->setCurrentWidget(frame.TabSheet4);
    frame.lbxPages->setFocus();
    // Home on another tab's list must not change the preview.
    QTest::keyClick(frame.lbxPages, Qt::Key_Home);
    frame.lbxSites->setFocus();
    QTest::keyClick(frame.lbxSites, Qt::Key_Home); // the site shown again
    EXPECT_EQ(frame.imgPreview->Location(), profile.CachedPath("c[1].bmp"));
}

// Two frames of 2 x 2 pixels that loop.
const char kAnimatedGif[] =
    "\x47\x49\x46\x38\x39\x61\x02\x00\x02\x00\xf1\x00\x00\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff"
    "\xff\xff\x21\xff\x0b\x4e\x45\x54\x53\x43\x41\x50\x45\x32\x2e\x30\x03\x01\x00\x00\x00\x21\xf9"
    "\x04\x00\x0a\x00\x00\x00\x2c\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x03\x04\x80\x02\x00\x21"
    "\xf9\x04\x00\x0a\x00\x00\x00\x2c\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x03\x4c\x92\x02\x00"
    "\x3b";

TEST_F(ItemActions, PreviewAnimatesGifsAndStaysEmptyForWhatItCannotDecode) {
    profile.AddContent("http://gamma.example/anim.gif", "anim[1].gif",
                       std::string(kAnimatedGif, sizeof kAnimatedGif - 1));
    // A .gif name over script text: it is listed as an image by its name but cannot decode.
    profile.AddContent("http://gamma.example/fake.gif", "fake[1].gif", "<script>x</script>");
    Load();
    const std::pair<const char*, bool> files[] = {{"anim[1].gif", true}, {"fake[1].gif", false}};
    for (const auto& [name, decodable] : files) {
        // The last item with the name wins, and -1 is left when none has it.
        int index = -1;
        for (int i = 0; i < frame.lbxImages->Count(); ++i)
            if (frame.lbxImages->Item(i) == name)
                index = i;
        ASSERT_GE(index, 0) << name;
        const QRect item = frame.lbxImages->visualRect(frame.lbxImages->model()->index(index, 0));
        QTest::mouseClick(frame.lbxImages->viewport(), Qt::LeftButton, {}, item.center());
        EXPECT_EQ(frame.imgPreview->Location(), profile.CachedPath(name));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !frame.imgPreview->IsDecoding(); }));
        EXPECT_EQ(frame.imgPreview->HasPicture(), decodable) << name;
        // Only a decodable animation plays.
        EXPECT_EQ(frame.imgPreview->IsAnimated(), decodable) << name;
    }
    EXPECT_TRUE(errors.boxes.empty());
}

TEST_F(ItemActions, HostileFileNamesReachTheLauncherAsOneArgument) {
    const std::string names[] = {"$(touch pwned).jpg", "a b \"c\" 'd';e.jpg", "-rf *.jpg"};
    // Each address is made distinct by the name's length: 18, 17 and 9.
    for (const std::string& name : names)
        profile.AddContent("http://gamma.example/" + std::to_string(name.size()), name, "JFIF");
    Load();
    for (const std::string& name : names) {
        const QString file = profile.HostFile(name);
        int index = -1;
        for (int i = 0; i < frame.lbxImages->Count(); ++i)
            if (frame.lbxImages->Item(i) == name)
                index = i;
        ASSERT_GE(index, 0) << name;
        frame.lbxImages->SetItemIndex(index);
        LaunchRecorder launches;
        frame.OpenSelFile(frame.lbxImages);
        ASSERT_EQ(launches.requests.size(), 1u) << name;
        // One argument holding the whole host path, whatever the name contains.
        EXPECT_EQ(launches.requests[0].arguments, QStringList{file});
    }
}

// Hovering tells items of the same name apart: each tab's item shows its address, its file and
// whether it is there, its times and counts, and where it came from, as text that no stored
// markup can change.
TEST_F(ItemActions, EachTabsTooltipTellsTheItemsDetails) {
    Load();
    // The files are looked at on workers; their details are whole once the looks have answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame.CheckingFiles(); }));
    const struct {
        int page;
        const char* address;
        const char* container;
        bool file;
    } cases[] = {
        {0, "http://gamma.example/a.png", "content", true},
        {1, "http://gamma.example/index.html", "content", true},
        {4, "Cookie:al@gamma.example/", "cookies", true},
        {5, "Visited: al@http://gamma.example/page", "history", false},
    };
    for (const auto& c : cases) {
        TListBox* box = BoxOnPage(c.page);
        ASSERT_GT(box->Count(), 0) << c.page;
        const QString tooltip = box->TooltipText(0);
        // The tooltip is rich text, so the address is compared in its HTML-escaped form.
        const QString address = QStringLiteral("Address: %1").arg(QLatin1String(c.address));
        EXPECT_TRUE(tooltip.contains(address.toHtmlEscaped())) << tooltip.toStdString();
        EXPECT_TRUE(tooltip.contains(QStringLiteral("Container: %1").arg(c.container)));
        EXPECT_TRUE(tooltip.contains(c.file ? QStringLiteral("File present: yes")
                                            : QStringLiteral("File present: no")))
            << tooltip.toStdString();
        // Each label must be present whatever its value.
        for (const char* label : {"Last modified: ", "Expires: ", "Last accessed: ",
                                  "Last checked: ", "Hits: ", "Uses: ", "Size (bytes): "})
            EXPECT_TRUE(tooltip.contains(QLatin1String(label))) << label << c.page;
    }
    // The media and other tabs hold nothing of this site; their boxes give no tooltip.
    EXPECT_EQ(BoxOnPage(2)->Count(), 0);
    EXPECT_EQ(BoxOnPage(3)->Count(), 0);

    // A standalone list box whose tooltip function returns markup; TooltipText escapes it so that
    // "<img" shows as "&lt;img" text.
    TListBox plain;
    plain.Assign({"x"});
    plain.SetTooltipFunction([](int) { return QStringLiteral("Address: <img src=\"x\"><b>"); });
    EXPECT_TRUE(plain.TooltipText(0).contains(QStringLiteral("&lt;img src=\"x\"&gt;&lt;b&gt;")))
        << plain.TooltipText(0).toStdString();
}

TEST_F(ItemActions, CopyAddressFromAFileAndFromAVisit) {
    Load();
    frame.lbxImages->SetItemIndex(1);
    {
        MenuRecorder menus(QStringLiteral("Copy &Address"));
        EXPECT_TRUE(ContextPopup(frame.lbxImages));
        ASSERT_EQ(menus.menus.size(), 1u);
        // A file's menu offers Save a Copy as well as the copy actions.
        EXPECT_TRUE(menus.menus[0].contains(QStringLiteral("&Save a Copy...")));
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("http://gamma.example/b.png"));
    }
    frame.pgcSiteInfo->setCurrentIndex(5);
    frame.lbxHistory->SetItemIndex(0);
    MenuRecorder menus(QStringLiteral("Copy &Address"));
    EXPECT_TRUE(ContextPopup(frame.lbxHistory));
    ASSERT_EQ(menus.menus.size(), 1u);
    EXPECT_EQ(menus.menus[0], QStringList{QStringLiteral("Copy &Address")});
    // The copied text is the visit's whole stored URL, prefix included, while opening it uses only
    // the part after the first @.
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("Visited: al@http://gamma.example/page"));
}

// The copy holds the cached file's bytes; the cached file is left exactly as it was, and a copy
// is never written over it.
TEST_F(ItemActions, SaveACopyOfAnIndexDatFile) {
    Load();
    const QString cached = profile.HostFile("b[1].png");
    struct stat before {};
    // The cached file's times before the copy, to compare afterwards.
    ASSERT_EQ(::stat(QFile::encodeName(cached).constData(), &before), 0);
    const zz_test::TempFolder out("zz-save-copy");
    const QString destination = QString::fromStdString((out.path() / "saved.png").string());
    frame.lbxImages->SetItemIndex(1);
    {
        SaveDialogRecorder dialog(destination);
        MenuRecorder menus(QStringLiteral("&Save a Copy..."));
        ContextPopup(frame.lbxImages);
        // The suggested name is the cached file's own name.
        EXPECT_EQ(dialog.suggestions, QStringList{QStringLiteral("b[1].png")});
    }
    QFile saved(destination);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().toStdString(), PictureBytes("PNG", Qt::green));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(cached).constData(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // ctime changes on any write or change of attributes, so an unchanged ctime shows the copy
    // left the file untouched.
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_TRUE(errors.boxes.empty());

    // Chosen: the cached file itself. Refused, and said so.
    SaveDialogRecorder dialog(cached);
    MenuRecorder menus(QStringLiteral("&Save a Copy..."));
    ContextPopup(frame.lbxImages);
    // Choosing the cached file itself as the destination gives one error box.
    ASSERT_EQ(errors.boxes.size(), 1u);
    QFile again(cached);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    // The cached file still holds its original bytes.
    EXPECT_EQ(again.readAll().toStdString(), PictureBytes("PNG", Qt::green));
}

TEST_F(ItemActions, SaveACopyOfAWebCacheFile) {
    const char* const folder = "C:\\Users\\al\\AppData\\Local\\Microsoft\\Windows\\INetCache\\IE\\";
    ese_writer::Table containers = ese_writer::WebCacheContainersTable();
    // The container's Windows folder and sub-folder name place its files at INetCache/IE/WC1ABCDE
    // under the profile's AppData/Local.
    containers.rows.push_back(ese_writer::WebCacheContainerRow(1, "Content", folder, "WC1ABCDE"));
    ese_writer::Table content = ese_writer::WebCacheContainerTable(1);
    ese_writer::Row row;
    row["EntryId"] = ese_writer::Int64(1);
    row["UrlHash"] = ese_writer::Int64(1);
    row["Type"] = ese_writer::UInt32(0x00000001);
    row["Url"] = ese_writer::Utf16("http://delta.example/d.png");
    row["SecureDirectory"] = ese_writer::UInt32(0);
    row["Filename"] = ese_writer::Utf16("d[1].png");
    // The response headers supply the content type that the tooltip shows.
    row["ResponseHeaders"] =
        ese_writer::Bytes("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n");
    content.rows.push_back(row);
    const auto local = profile.folder() / "AppData/Local";
    const auto webCache = local / "Microsoft/Windows/WebCache";
    std::filesystem::create_directories(webCache);
    ese_writer::Write(webCache / "WebCacheV01.dat", {containers, content});
    const auto file = local / "Microsoft/Windows/INetCache/IE/WC1ABCDE/d[1].png";
    std::filesystem::create_directories(file.parent_path());
    const std::string bytes = PictureBytes("PNG", Qt::blue);
    std::ofstream(file, std::ios::binary) << bytes;
    Load();

    const auto site = std::find(frame.lbxSites->Items().begin(), frame.lbxSites->Items().end(),
                                std::string("delta.example"));
    ASSERT_NE(site, frame.lbxSites->Items().end());
    // Selected through the click handler so delta.example's tabs are filled.
    frame.lbxSites->SetItemIndex(static_cast<int>(site - frame.lbxSites->Items().begin()));
    frame.lbxSitesClick(frame.lbxSites);
    ASSERT_EQ(frame.lbxImages->Count(), 1);
    EXPECT_TRUE(
        frame.lbxImages->TooltipText(0).contains(QStringLiteral("Content type: image/png")));
    frame.lbxImages->SetItemIndex(0);
    const zz_test::TempFolder out("zz-save-copy");
    const QString destination = QString::fromStdString((out.path() / "d.png").string());
    SaveDialogRecorder dialog(destination);
    MenuRecorder menus(QStringLiteral("&Save a Copy..."));
    ContextPopup(frame.lbxImages);
    QFile saved(destination);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().toStdString(), bytes);
}

TEST_F(ItemActions, EnterOpensTheSelectedItemAsADoubleClickDoes) {
    Load();
    LaunchRecorder launches;
    // The list has neither focus nor a selection yet, so Enter does nothing.
    QTest::keyClick(frame.lbxImages, Qt::Key_Return); // nothing selected yet
    EXPECT_TRUE(launches.requests.empty());
    frame.lbxImages->setFocus();
    frame.lbxImages->SetItemIndex(1);
    QTest::keyClick(frame.lbxImages, Qt::Key_Return);
    // Keypad Enter counts as well, giving two launches in all.
    QTest::keyClick(frame.lbxImages, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(launches.requests.size(), 2u);
    EXPECT_EQ(launches.requests[0].workingDirectory + "/b[1].png", profile.HostFile("b[1].png"));
}

// The menu opens where the pointer is, or from the keyboard at the selected item.
TEST_F(ItemActions, TheMenuOpensAtThePointerOrAtTheItem) {
    Load();
    frame.lbxImages->SetItemIndex(1);
    MenuRecorder menus;
    QWidget* viewport = frame.lbxImages->viewport();
    const QPoint pointer(37, 23);
    RequestMenu(viewport, pointer);
    const QRect item = frame.lbxImages->visualRect(frame.lbxImages->model()->index(1, 0));
    // A keyboard request carries no position, so the menu opens at the centre of the selected
    // item.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    QApplication::sendEvent(frame.lbxImages, &key);
    ASSERT_EQ(menus.positions.size(), 2u);
    EXPECT_EQ(menus.positions[0], viewport->mapToGlobal(pointer));
    EXPECT_EQ(menus.positions[1], viewport->mapToGlobal(item.center()));
}

// "Export Site..." writes the csv of what the selected site's tabs list.
TEST_F(ItemActions, ExportSiteWritesOneRowPerListedItem) {
    Load();
    const zz_test::TempFolder out("zz-export-site");
    const QString destination = QString::fromStdString((out.path() / "site.csv").string());
    SaveDialogRecorder dialog(destination);
    MenuRecorder menus(QStringLiteral("&Export Site..."));
    RequestMenu(frame.lbxSites->viewport(), QPoint(5, 5));
    ASSERT_EQ(menus.menus.size(), 1u);
    // The suggested name is the site name followed by .csv.
    EXPECT_EQ(dialog.suggestions, QStringList{QStringLiteral("gamma.example.csv")});
    QFile saved(destination);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The six counts from the window's count line; their total is the number of rows the csv must
    // hold.
    const std::vector<int> counts = CountsOf(frame.lblCurrent);
    ASSERT_EQ(counts.size(), 6u);
    std::string expected;
    int rows = 0;
    const char* const names[] = {"images", "pages", "media", "other", "cookies", "history"};
    for (std::size_t i = 0; i < 6; ++i) {
        // For example counts 3, 1, 0, 0, 1, 3 build "images=3 pages=1 media=0 other=0 cookies=1
        // history=3 rows=8".
        expected += std::string(names[i]) + "=" + std::to_string(counts[i]) + " ";
        rows += counts[i];
    }
    EXPECT_EQ(zz_test::ExportCounts("csv", saved.readAll().toStdString()),
              expected + "rows=" + std::to_string(rows));
}

} // namespace
