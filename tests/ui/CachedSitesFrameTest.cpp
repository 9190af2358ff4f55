/*
 * Checks the cached-sites frame against small profiles from the test support: an empty one, and
 * one with two sites, alpha.example and beta.example. LoadedFrame starts the frame in a fixed
 * order: resize to the designed 523×369, lay out, InitFrame, then LoadSites. It calls DoneFrame
 * when it goes, and Show maps the window for the tests that send keys or clicks. The tests cover
 * the state after start, moving through sites by keyboard, a site selection that user input cannot
 * clear, the FileNamePart helper, the names and geometry of the widgets, and splitters that keep
 * their proportions when the window doubles in size.
 */
#include "ui/CachedSitesFrame.h"

#include "ui/FrameTestSupport.h"
#include "ui/ListBox.h"
#include "ui/widgets/ImagePreview.h"
#include "ui/widgets/LayoutNow.h"

#include <QSplitter>
#include <QTabWidget>
#include <QTest>

#include <gmock/gmock.h>

#include <functional>

namespace {

using testing::ElementsAre;

// A frame at its designed size, started the way the main window starts it.
class LoadedFrame {
public:
    // The frame is sized and laid out before InitFrame and LoadSites. The proportional-growth test
    // at the end of the file follows the same order by hand.
    LoadedFrame() {
        frame.resize(523, 369);
        widgets::LayOutNow(&frame);
        frame.InitFrame();
        frame.LoadSites();
    }
    ~LoadedFrame() { frame.DoneFrame(); }

    // Kept apart from the constructor because only the tests that send keys or clicks need a
    // mapped window. The placement test also compares the preview's height before and after
    // showing.
    void Show() {
        frame.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&frame));
    }

    // Listed in the same order as the counts in lblCurrent, so BoxCounts can be compared with
    // CountsOf(lblCurrent) element by element.
    std::vector<TListBox*> CategoryBoxes() const {
        return {frame.lbxImages, frame.lbxPages,   frame.lbxMedia,
                frame.lbxOther,  frame.lbxCookies, frame.lbxHistory};
    }

    // Counts in lblCurrent order: images, pages, media, other, cookies, history.
    std::vector<int> BoxCounts() const {
        std::vector<int> counts;
        for (TListBox* box : CategoryBoxes())
            counts.push_back(box->Count());
        return counts;
    }

    TframeCachedSites frame;
};

// With no sites, nothing is selected (index -1). Both labels keep what they had before, an empty
// total and the design caption Label2, so the labels are written only when a site is shown.
TEST(CachedSitesFrame, EmptyCacheShowsNothingAndKeepsDesignCaptions) {
    zz_test::TempProfile profile;
    LoadedFrame loaded;
    EXPECT_EQ(loaded.frame.lbxSites->Count(), 0);
    EXPECT_EQ(loaded.frame.lbxSites->ItemIndex(), -1);
    EXPECT_THAT(loaded.BoxCounts(), ElementsAre(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(loaded.frame.lblTotal->text(), QString());
    EXPECT_EQ(loaded.frame.lblCurrent->text(), QStringLiteral("Label2"));
}

TEST(CachedSitesFrame, StartShowsFirstSiteOnImagesTab) {
    TwoSiteProfile profile;
    LoadedFrame loaded;
    TframeCachedSites& frame = loaded.frame;
    EXPECT_THAT(frame.lbxSites->Items(), ElementsAre("alpha.example", "beta.example"));
    // LoadSites selects and shows the first site and leaves the Images tab current.
    EXPECT_EQ(frame.lbxSites->ItemIndex(), 0);
    EXPECT_EQ(frame.pgcSiteInfo->currentWidget(), frame.tabImages);
    // Two cached files of the same name stay two items.
    EXPECT_THAT(frame.lbxImages->Items(), ElementsAre("logo.gif", "logo.gif"));
    EXPECT_THAT(frame.lbxPages->Items(), ElementsAre("index[1].htm"));
    EXPECT_THAT(frame.lbxCookies->Items(), ElementsAre("alice@alpha[1].txt"));
    EXPECT_THAT(frame.lbxHistory->Items(),
                ElementsAre("Visited: alice@http://www.alpha.example/index.html"));
    EXPECT_EQ(CountsOf(frame.lblCurrent), loaded.BoxCounts());
    // The totals cover every site, not just the one shown: 3 images are alpha's two logo.gif plus
    // beta's pic[1].png, and 2 history entries are one per site. The string is compared whole,
    // spacing included.
    EXPECT_EQ(frame.lblTotal->text(),
              QStringLiteral("Total: 3 images, 1 pages, 1 media files, 1 unknown files,1 cookies, "
                             "2 history entires"));
}

TEST(CachedSitesFrame, ArrowKeysThroughSitesRefreshTabsAndLabelsButKeepTheTab) {
    TwoSiteProfile profile;
    LoadedFrame loaded;
    loaded.Show();
    TframeCachedSites& frame = loaded.frame;
    // Any tab but the first: moving to another site must leave it current.
    frame.pgcSiteInfo->setCurrentWidget(frame.TabSheet3);
    const QString total = frame.lblTotal->text();
    // Cleared so the check below proves the total is written again when the site changes, rather
    // than left over from start.
    frame.lblTotal->setText(QString());

    // Keys go to the focused widget, so the site list must have focus first.
    frame.lbxSites->setFocus();
    QTest::keyClick(frame.lbxSites, Qt::Key_Down);
    EXPECT_EQ(frame.lbxSites->ItemIndex(), 1);
    EXPECT_THAT(frame.lbxImages->Items(), ElementsAre("pic[1].png"));
    EXPECT_THAT(frame.lbxHistory->Items(), ElementsAre("Visited: alice@http://beta.example/"));
    // beta.example has one image and one history entry and nothing else.
    EXPECT_THAT(CountsOf(frame.lblCurrent), ElementsAre(1, 0, 0, 0, 0, 1));
    EXPECT_EQ(CountsOf(frame.lblCurrent), loaded.BoxCounts());
    EXPECT_EQ(frame.lblTotal->text(), total); // written again for every site
    EXPECT_EQ(frame.pgcSiteInfo->currentWidget(), frame.TabSheet3);

    QTest::keyClick(frame.lbxSites, Qt::Key_Up);
    EXPECT_EQ(frame.lbxSites->ItemIndex(), 0);
    EXPECT_THAT(frame.lbxImages->Items(), ElementsAre("logo.gif", "logo.gif"));
    EXPECT_EQ(CountsOf(frame.lblCurrent), loaded.BoxCounts());
}

TEST(CachedSitesFrame, TheUserCannotLeaveTheSiteListWithoutASelection) {
    TwoSiteProfile profile;
    LoadedFrame loaded;
    loaded.Show();
    TframeCachedSites& frame = loaded.frame;
    TListBox* sites = frame.lbxSites;
    const QPoint first = sites->visualRect(sites->model()->index(0, 0)).center();
    // Two pixels above the viewport's bottom, in the empty space below the rows.
    const QPoint belowItems(first.x(), sites->viewport()->height() - 2);
    const QString current = frame.lblCurrent->text();
    // Each attempt is a gesture that would clear or toggle a selection in a plain list: Ctrl+click
    // or Ctrl+Space on the selected row, a click on empty space, and a drag that ends there.
    const std::vector<std::pair<const char*, std::function<void()>>> attempts = {
        {"Ctrl+click",
         [&] { QTest::mouseClick(sites->viewport(), Qt::LeftButton, Qt::ControlModifier, first); }},
        {"Ctrl+Space", [&] { QTest::keyClick(sites, Qt::Key_Space, Qt::ControlModifier); }},
        {"click below the items",
         [&] { QTest::mouseClick(sites->viewport(), Qt::LeftButton, {}, belowItems); }},
        {"drag off the items",
         [&] {
             QTest::mousePress(sites->viewport(), Qt::LeftButton, {}, first);
             QTest::mouseMove(sites->viewport(), belowItems);
             QTest::mouseRelease(sites->viewport(), Qt::LeftButton, {}, belowItems);
         }},
    };
    sites->setFocus();
    for (const auto& [name, attempt] : attempts) {
        // Each round starts from alpha selected and shown, so one attempt's outcome cannot carry
        // into the next.
        sites->SetItemIndex(0);
        frame.lbxSitesClick(sites);
        attempt();
        EXPECT_EQ(sites->ItemIndex(), 0) << name;
        EXPECT_THAT(frame.lbxImages->Items(), ElementsAre("logo.gif", "logo.gif")) << name;
        EXPECT_EQ(frame.lblCurrent->text(), current) << name;
    }
}

TEST(CachedSitesFrame, SelectingFromCodeDoesNotShowTheSite) {
    TwoSiteProfile profile;
    LoadedFrame loaded;
    // A selection made from code changes the index but not the tabs, which still list alpha's
    // images; showing a site needs lbxSitesClick.
    loaded.frame.lbxSites->SetItemIndex(1);
    EXPECT_THAT(loaded.frame.lbxImages->Items(), ElementsAre("logo.gif", "logo.gif"));
}

TEST(CachedSitesFrame, FileNamePartIsWhatFollowsTheLastBackslashOrColon) {
    // The first path has a colon at position 1, but its last backslash comes later, so the name
    // starts after that backslash. A trailing backslash leaves an empty name, and an empty path
    // gives an empty one.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Users\\al\\Z989AIU1\\logo[1].gif", "logo[1].gif"},
        {"plain name.txt", "plain name.txt"},
        {"stream:name", "name"},
        {"C:\\dir\\", ""},
        {"", ""},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(FileNamePart(path), name) << path;
}

TEST(CachedSitesFrame, ComponentsAreNamedAndPlacedAsDesigned) {
    zz_test::TempProfile profile;
    LoadedFrame loaded;
    TframeCachedSites& frame = loaded.frame;
    // Looked up by object name, so renaming a widget breaks this check and anything else that
    // finds the widget by name.
    for (const char* name :
         {"lblTotal",    "lblCurrent", "pnl1",      "Label4",     "lbxSites",  "pnl2",
          "pgcSiteInfo", "tabImages",  "lbxImages", "TabSheet4",  "lbxPages",  "tbcMedia",
          "TabSheet1",   "lbxOther",   "TabSheet2", "lbxCookies", "TabSheet3", "lbxHistory",
          "Label1",      "Splitter1",  "lbxMedia",  "Splitter2",  "imgPreview"})
        EXPECT_NE(frame.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;

    QStringList captions;
    for (int i = 0; i < frame.pgcSiteInfo->count(); ++i)
        captions << frame.pgcSiteInfo->tabText(i);
    EXPECT_EQ(captions, QStringList({"Images", "Pages", "Media", "Other", "Cookies", "History"}));
    EXPECT_EQ(frame.pnl1->width(), 185);
    EXPECT_EQ(frame.lblTotal->height(), 21);
    // QRect's bottom is top + height - 1, so this puts the status label's last row on the frame's
    // last row.
    EXPECT_EQ(frame.lblCurrent->geometry().bottom(), frame.height() - 1);
    EXPECT_EQ(frame.imgPreview->height(), frame.tabImages->height() / 2);
    EXPECT_EQ(frame.lbxSites->toolTip(), QStringLiteral("Select site to view traces from it"));
    EXPECT_EQ(frame.lbxCookies->toolTip(), QStringLiteral("Double-click to view file"));
    // The image list has no tooltip of its own; its items carry theirs through TooltipText.
    EXPECT_TRUE(frame.lbxImages->toolTip().isEmpty());

    // Showing the window must not change the preview height that layout set.
    const int previewHeight = frame.imgPreview->height();
    loaded.Show();
    EXPECT_EQ(frame.imgPreview->height(), previewHeight);
}

} // namespace

// When the window grows, every pane grows in proportion: the site list and the preview too, not
// only the tab list.
TEST(CachedSitesFrame, PanesGrowInProportionWithTheWindow) {
    TwoSiteProfile profile;
    TframeCachedSites frame;
    frame.resize(523, 369);
    widgets::LayOutNow(&frame);
    frame.InitFrame();
    frame.LoadSites();
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // These are the pane sizes at the designed size. After the window doubles both ways, each pane
    // should about double. A pane 100 wide must end near 200, within 10 (5% of 200). A pane 100
    // high must end near 200, within 40 (10% of 200 plus 20).
    const QList<int> across = frame.Splitter1->sizes();
    const QList<int> down = frame.Splitter2->sizes();
    frame.resize(1046, 738);
    widgets::LayOutNow(&frame);
    const QList<int> wider = frame.Splitter1->sizes();
    const QList<int> taller = frame.Splitter2->sizes();
    // Each splitter holds exactly two panes, and the loop below reads both.
    ASSERT_EQ(wider.size(), 2);
    ASSERT_EQ(taller.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(wider[i], 2.0 * across[i], 0.05 * wider[i]) << i;
        EXPECT_NEAR(taller[i], 2.0 * down[i], 0.1 * taller[i] + 20) << i;
    }
    // Paired with the InitFrame above, as LoadedFrame's destructor does for the other tests.
    frame.DoneFrame();
}
