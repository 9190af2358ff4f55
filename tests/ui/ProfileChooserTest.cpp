/*
 * Tests for the profile chooser dialog: it is built from a list of candidate profiles and shows
 * one row per profile in five columns. The tests drive its OK, Cancel and Browse buttons with
 * simulated clicks and then read the resulting rows, the current row and ChosenFolder. Folder
 * picking is replaced through SetFolderBrowser and SetFolderLook, so no real file dialog opens and
 * a slow folder look can be simulated.
 */
#include "ui/ProfileChooser.h"
#include "support/TempFolder.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using profiles::Profile;
using profiles::ProfileKind;

// Returns two profiles of different kinds whose cache sizes and counts give known column-3 texts:
// 3 containers of 3 * 32768 = 98304 bytes show as 96.0 KiB, and 25 << 20 = 26214400 bytes show as
// 25.0 MiB.
std::vector<Profile> TwoCandidates() {
    Profile proton;
    proton.kind = ProfileKind::WinePrefix;
    proton.origin = "Steam Proton 440";
    proton.user = "steamuser";
    proton.folder =
        "/home/bob/.local/share/Steam/steamapps/compatdata/440/pfx/drive_c/users/steamuser";
    proton.cache.indexContainers = 3;
    proton.cache.indexBytes = 3 * 32768;
    proton.cache.newestChange = 1700000000;
    Profile volume;
    volume.kind = ProfileKind::WindowsVolume;
    volume.origin = "volume WIN10";
    volume.user = "alice";
    volume.folder = "/media/bob/WIN10/Users/alice";
    volume.cache.webCache = true;
    volume.cache.webCacheBytes = 25 << 20;
    volume.cache.newestChange = 1600000000;
    return {proton, volume};
}

// Collects one column's text from every top-level row, top to bottom, so a whole column can be
// compared with a single QStringList.
QStringList Column(const QTreeWidget* list, int column) {
    QStringList texts;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        texts << list->topLevelItem(row)->text(column);
    return texts;
}

// The rows keep the order of the list passed to the constructor, and the dialog makes the first
// row current without any user action.
TEST(ProfileChooser, ListsTheCandidatesInOrderWithTheFirstSelected) {
    TdlgChooseProfile dialog(TwoCandidates());
    EXPECT_EQ(dialog.lvwProfiles->columnCount(), 5);
    EXPECT_EQ(Column(dialog.lvwProfiles, 0),
              (QStringList{"Wine prefix (Steam Proton 440)", "Windows volume (volume WIN10)"}));
    EXPECT_EQ(Column(dialog.lvwProfiles, 1), (QStringList{"steamuser", "alice"}));
    EXPECT_EQ(Column(dialog.lvwProfiles, 2)[1], QStringLiteral("/media/bob/WIN10/Users/alice"));
    EXPECT_EQ(Column(dialog.lvwProfiles, 3),
              (QStringList{"3 index.dat containers (96.0 KiB)", "WebCache database (25.0 MiB)"}));
    // Only the length of the formatted time is checked, so the test does not depend on the display
    // format's exact text.
    EXPECT_EQ(Column(dialog.lvwProfiles, 4)[0].size(), 16); // 2023-11-14 22:13 in UTC
    EXPECT_EQ(dialog.lvwProfiles->currentItem(), dialog.lvwProfiles->topLevelItem(0));
    // ChosenFolder stays empty until OK accepts the dialog, even though a row is already current.
    EXPECT_FALSE(dialog.ChosenFolder()) << "nothing chosen before OK";
}

TEST(ProfileChooser, OkGivesTheSelectedProfileAndCancelNone) {
    {
        TdlgChooseProfile dialog(TwoCandidates());
        dialog.lvwProfiles->setCurrentItem(dialog.lvwProfiles->topLevelItem(1));
        QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.ChosenFolder(), fs::path("/media/bob/WIN10/Users/alice"));
    }
    {
        TdlgChooseProfile dialog(TwoCandidates());
        // The Cancel button is not used as a member here, so it is found by its object name; the
        // ASSERT stops the test before a null pointer would be clicked.
        auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("btnCancel"));
        ASSERT_NE(cancel, nullptr);
        QTest::mouseClick(cancel, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.ChosenFolder());
    }
}

// A folder named with a line break and escape sequences is one row, shown escaped, and gives
// the folder itself when chosen.
TEST(ProfileChooser, ControlCharactersInNamesAreShownEscaped) {
    Profile odd = TwoCandidates()[0];
    // The user name and the folder hold a newline, a tab and an escape byte; each must reach the
    // list as \xNN hex text rather than breaking the row apart.
    odd.user = "eve\nmallory";
    odd.folder = "/home/eve/\x1b[2Jx\tdrive_c/users/eve\nmallory";
    TdlgChooseProfile dialog({odd});
    ASSERT_EQ(dialog.lvwProfiles->topLevelItemCount(), 1);
    // The newline in the user name is shown as \x0A, so the name stays on a single line of one
    // row.
    EXPECT_EQ(Column(dialog.lvwProfiles, 1), QStringList{"eve\\x0Amallory"});
    EXPECT_EQ(Column(dialog.lvwProfiles, 2),
              QStringList{"/home/eve/\\x1B[2Jx\\x09drive_c/users/eve\\x0Amallory"});
    QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
    // The escaping applies only to the displayed text; OK returns the folder path with its
    // original bytes.
    EXPECT_EQ(dialog.ChosenFolder(), odd.folder);
}

TEST(ProfileChooser, BrowseAddsTheProfilesOfThePickedFolderOnTop) {
    // Builds a folder laid out like a prefix, with users carol (holding a cache file) and Public
    // (empty); only carol is expected as a new row.
    const zz_test::TempFolder picked("zz-chooser");
    const fs::path prefixUsers = picked.path() / "drive_c/users";
    fs::create_directories(prefixUsers / "carol/Cookies");
    std::ofstream(prefixUsers / "carol/Cookies/index.dat") << "x";
    fs::create_directories(prefixUsers / "Public");

    TdlgChooseProfile dialog(TwoCandidates());
    int asked = 0;
    QString answer; // first the user gives up, then picks the prefix
    dialog.SetFolderBrowser([&](QWidget* parent) {
        EXPECT_EQ(parent, &dialog);
        ++asked;
        return answer;
    });
    // The first answer is an empty string, which the dialog treats as giving up, so no row is
    // added.
    QTest::mouseClick(dialog.btnBrowse, Qt::LeftButton);
    EXPECT_EQ(dialog.lvwProfiles->topLevelItemCount(), 2);
    answer = QString::fromStdString(picked.path().string());
    QTest::mouseClick(dialog.btnBrowse, Qt::LeftButton);
    EXPECT_EQ(asked, 2);
    // Profiles found in the picked folder go above the existing ones, and the new top row becomes
    // current.
    EXPECT_EQ(Column(dialog.lvwProfiles, 1), (QStringList{"carol", "steamuser", "alice"}));
    EXPECT_EQ(dialog.lvwProfiles->currentItem(), dialog.lvwProfiles->topLevelItem(0));
    // Picking the same folder again selects its row and adds none.
    dialog.lvwProfiles->setCurrentItem(dialog.lvwProfiles->topLevelItem(2));
    // The same folder is picked a third time; the row count stays at 3 and the current row moves
    // back to that folder's row.
    QTest::mouseClick(dialog.btnBrowse, Qt::LeftButton);
    EXPECT_EQ(dialog.lvwProfiles->topLevelItemCount(), 3);
    EXPECT_EQ(dialog.lvwProfiles->currentItem(), dialog.lvwProfiles->topLevelItem(0));
    QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
    EXPECT_EQ(dialog.ChosenFolder(), prefixUsers / "carol");
}

// A picked folder on a mount that never answers: the dialog stays live and, at the time limit,
// says the folder was left out and keeps its rows; the look is left behind.
TEST(ProfileChooser, APickedFolderThatNeverAnswersIsLeftOutAtTheTimeLimit) {
    // Holds the folder look blocked until the end of the test, standing in for a mount that never
    // answers.
    struct Gate {
        std::mutex lock;
        std::condition_variable wake;
        bool open = false;
    };
    // The gate is held in a shared_ptr and captured by value, so it lives as long as any copy of
    // the look, even after the test returns.
    auto gate = std::make_shared<Gate>();
    TdlgChooseProfile dialog(TwoCandidates());
    dialog.SetFolderBrowser([](QWidget*) { return QStringLiteral("/media/dead"); });
    // The look waits on the gate and has a 300 ms limit; it only returns once the gate is opened
    // below.
    dialog.SetFolderLook(
        [gate](const fs::path&) {
            std::unique_lock guard(gate->lock);
            gate->wake.wait(guard, [&] { return gate->open; });
            return std::vector<profiles::Profile>(TwoCandidates());
        },
        std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(dialog.btnBrowse, Qt::LeftButton);
    // The click must return not long after the 300 ms limit; it cannot be waiting for the look,
    // because the gate is still closed at this point.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1300));
    // When the look times out, the existing rows are kept as they were.
    EXPECT_EQ(dialog.lvwProfiles->topLevelItemCount(), 2);
    EXPECT_TRUE(dialog.lblQuestion->text().contains(
        QStringLiteral("/media/dead did not answer in time and was left out")))
        << dialog.lblQuestion->text().toStdString();
    {
        // Opening the gate lets the look that was left running finish, so no thread stays blocked
        // after the test.
        std::lock_guard guard(gate->lock);
        gate->open = true;
    }
    gate->wake.notify_all();
}

} // namespace
