// The window on today's browsers: a Windows profile and a Linux home with Edge, Chrome and
// Firefox show their sites and tabs, preview a cached image kept compressed inside the cache's
// own files, open it through its private copy, and do nothing for an entry whose data is missing.

#include "FrameTestSupport.h"

#include "browser-profile-writer/BrowserProfileWriter.h"
#include "platform/CachedBodies.h"
#include "platform/PathMapper.h"
#include "support/TempFolder.h"
#include "ui/CachedSitesFrame.h"
#include "ui/ListBox.h"
#include "ui/widgets/ImagePreview.h"
#include "ui/widgets/LayoutNow.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTest>

#include <gmock/gmock.h>

namespace {

namespace fs = std::filesystem;
namespace bpw = browser_profile_writer;

// Encodes a 4×4 solid red image as PNG in memory. The profile stores these bytes as the avatar
// body, and the save check calls this again to compare, so each call must give the same bytes.
std::string PngBytes() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// One parameter run: a label for the test name, how the profile files are laid out, and the
// browsers in order. The first argument of writer.add picks a browser by its position here, as the
// tooltip checks against c.browsers[0] and c.browsers[2] show.
struct LayoutCase {
    const char* name;
    bpw::Layout layout;
    std::vector<bpw::BrowserSpec> browsers;
};

class BrowserItems : public testing::TestWithParam<LayoutCase> {
protected:
    // Writes the profile before the frame starts, so LoadSites finds it. Then shows the window and
    // opens a.example the way a user's click would.
    void SetUp() override {
        const LayoutCase& c = GetParam();
        bpw::ProfileWriter writer(folder_, c.layout, c.browsers);
        // The site's image, served without a name that says what it is, stored gzip-encoded.
        writer.add(0,
                   bpw::Response{"https://a.example/avatar?id=3", "image/png", PngBytes(), true});
        writer.add(0, bpw::Response{"https://a.example/", "text/html", "<html></html>", true});
        writer.add(
            1, bpw::Response{"https://a.example/lost.png", "image/png", std::string(40000, 'x')});
        // Keeps the named file of the second browser's cache out of what is written, so lost.png
        // is listed but its body cannot be read; the test expects no preview, no launch and no
        // error box for it.
        writer.leaveOut(1, "f_000001");
        // The third browser gets one visit and one cookie for the site, which the test expects as
        // exactly one History item and one Cookies item.
        writer.add(2, bpw::Visit{"https://a.example/", "A"});
        writer.add(2, bpw::Cookie{".a.example", "/"});
        std::string error;
        ASSERT_TRUE(writer.write(&error)) << error;
        // Must come before LoadSites, which reads the current profile; TearDown clears it again so
        // each parameter run starts without one.
        platform::SetCurrentProfile(platform::ProfileRootOf(folder_));
        // Sized and laid out before InitFrame, in the same order the other frame tests use.
        frame.resize(523, 369);
        widgets::LayOutNow(&frame);
        frame.InitFrame();
        frame.LoadSites();
        frame.show();
        // The clicks below aim at row rectangles in the list's viewport, which need the window
        // mapped and laid out.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        const auto& sites = frame.lbxSites->Items();
        const auto site = std::find(sites.begin(), sites.end(), "a.example");
        ASSERT_NE(site, sites.end());
        // SetItemIndex alone does not show a site, since a selection made from code is not treated
        // as a click, so lbxSitesClick is called after it.
        frame.lbxSites->SetItemIndex(static_cast<int>(site - sites.begin()));
        frame.lbxSitesClick(frame.lbxSites);
    }
    // Ends the frame before clearing the profile it read, and calls ForgetCachedBodies so the next
    // layout case runs against its own profile only.
    void TearDown() override {
        frame.DoneFrame();
        platform::ClearCurrentProfile();
        platform::ForgetCachedBodies();
    }

    // Position of the first item equal to `item`, or -1 when there is none; callers assert it is
    // not negative before using it as a row.
    int IndexOf(TListBox* box, const std::string& item) const {
        for (int i = 0; i < box->Count(); ++i)
            if (box->Item(i) == item)
                return i;
        return -1;
    }

    // Declared before folder_, whose initializer calls base_.path(). Members are built in
    // declaration order, so swapping these two would read a folder not yet built.
    zz_test::TempFolder base_{"zz-browser-items"};
    fs::path folder_ = base_.path() / "ann";
    TframeCachedSites frame;
    ErrorBoxRecorder errors;
};

TEST_P(BrowserItems, ShowPreviewAndOpenTheirCachedFiles) {
    // The avatar URL has no file extension, yet it is listed as avatar.png. The order is left open
    // because the two images come from different browsers.
    EXPECT_THAT(frame.lbxImages->Items(), testing::UnorderedElementsAre("avatar.png", "lost.png"));
    EXPECT_THAT(frame.lbxPages->Items(), testing::ElementsAre("index.html"));
    EXPECT_EQ(frame.lbxHistory->Count(), 1);
    EXPECT_EQ(frame.lbxCookies->Count(), 1);

    // Makes the Images tab current so lbxImages has visible rows whose rectangles the mouse can
    // hit.
    frame.pgcSiteInfo->setCurrentWidget(frame.tabImages);
    const int avatar = IndexOf(frame.lbxImages, "avatar.png");
    ASSERT_GE(avatar, 0);
    const QRect item = frame.lbxImages->visualRect(frame.lbxImages->model()->index(avatar, 0));
    QTest::mouseClick(frame.lbxImages->viewport(), Qt::LeftButton, {}, item.center());
    // The preview decodes without blocking, so the test waits for it to finish before asking
    // whether a picture came out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame.imgPreview->IsDecoding(); }));
    EXPECT_TRUE(frame.imgPreview->HasPicture());
    {
        // Scoped so this recorder sees only the double-click's launch; a second, empty one is made
        // later for the lost item.
        LaunchRecorder launches;
        QTest::mouseDClick(frame.lbxImages->viewport(), Qt::LeftButton, {}, item.center());
        ASSERT_EQ(launches.requests.size(), 1u);
        const QString opened = launches.requests[0].arguments.value(0);
        // The launched path is a file named avatar.png under the private copies folder, not the
        // cached file in place.
        EXPECT_TRUE(opened.endsWith(QStringLiteral("/avatar.png"))) << opened.toStdString();
        EXPECT_TRUE(
            opened.startsWith(QString::fromStdString(platform::PrivateCopiesFolder().string())))
            << opened.toStdString();
    }
    // Its data is gone with the file left out: listed, but nothing opens or shows.
    const int lost = IndexOf(frame.lbxImages, "lost.png");
    ASSERT_GE(lost, 0);
    const QRect lostItem = frame.lbxImages->visualRect(frame.lbxImages->model()->index(lost, 0));
    QTest::mouseClick(frame.lbxImages->viewport(), Qt::LeftButton, {}, lostItem.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame.imgPreview->IsDecoding(); }));
    EXPECT_FALSE(frame.imgPreview->HasPicture());
    LaunchRecorder launches;
    QTest::mouseDClick(frame.lbxImages->viewport(), Qt::LeftButton, {}, lostItem.center());
    // Double-clicking an entry whose body is gone launches nothing, and the next check shows it
    // raises no error box either.
    EXPECT_TRUE(launches.requests.empty());
    EXPECT_TRUE(errors.boxes.empty());

    // Save a Copy writes the body as served, decoded from its gzip encoding.
    {
        const zz_test::TempFolder out("zz-browser-save");
        const QString destination = QString::fromStdString((out.path() / "saved.png").string());
        // The popup acts on the selected item, so the avatar is selected first. The two recorders
        // then answer the save dialog with `destination` and choose the Save a Copy entry.
        frame.lbxImages->SetItemIndex(avatar);
        SaveDialogRecorder dialog(destination);
        MenuRecorder menus(QStringLiteral("&Save a Copy..."));
        bool handled = false;
        frame.lbxImagesContextPopup(frame.lbxImages, QPoint(5, 5), handled);
        QFile saved(destination);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        // The saved bytes equal the freshly encoded PNG, not the gzip-encoded form the profile
        // stores.
        EXPECT_EQ(saved.readAll().toStdString(), PngBytes());
    }

    // Each item says which browser and browser profile it came from, and a body that is gone
    // says so.
    const QString first = frame.lbxImages->TooltipText(avatar);
    // Both layout cases name their first browser's profile Default, so the same profile line is
    // expected in either case.
    const LayoutCase& c = GetParam();
    EXPECT_TRUE(first.contains(
        QStringLiteral("Browser: %1").arg(QString::fromStdString(c.browsers[0].browser))))
        << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("Browser profile: Default"))) << first.toStdString();
    EXPECT_FALSE(first.contains(QStringLiteral("Cached data missing")));
    EXPECT_TRUE(
        frame.lbxImages->TooltipText(lost).contains(QStringLiteral("Cached data missing: yes")));
    // The history item's tooltip names the third browser, the one that was given the visit.
    EXPECT_TRUE(frame.lbxHistory->TooltipText(0).contains(
        QStringLiteral("Browser: %1").arg(QString::fromStdString(c.browsers[2].browser))));
}

// Runs the whole test once per layout. The Windows profile has Edge first and the Linux home has
// Chromium first; both have Chrome second and Firefox third.
INSTANTIATE_TEST_SUITE_P(Profiles, BrowserItems,
                         testing::Values(LayoutCase{"WindowsProfile",
                                                    bpw::Layout::Windows,
                                                    {{"Edge", "Default"},
                                                     {"Chrome", "Default"},
                                                     {"Firefox", "f.default"}}},
                                         LayoutCase{"LinuxHome",
                                                    bpw::Layout::LinuxHome,
                                                    {{"Chromium", "Default", true},
                                                     {"Chrome", "Default"},
                                                     {"Firefox", "f.default-release"}}}),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             // The case's name becomes the suffix of the test's name, such as
                             // WindowsProfile.
                             return info.param.name;
                         });

} // namespace
