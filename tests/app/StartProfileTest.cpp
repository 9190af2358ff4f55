/*
 * Tests how the start profile is chosen and how the window shows it. FakeHome builds a temporary
 * home of prefixes whose user folders hold a cache index or not, with the index's write time set
 * some hours back. Asker stands in for the question put to the user: it records each list of
 * candidate folders and answers with an index, or cancels when it has none. Chosen turns a
 * StartChoice into one string, so cancelled, default and chosen outcomes compare in a single
 * assertion. The later tests check that UseStartProfile sets the process's profile without an
 * environment variable, and that the profile line shortens, escapes and names the browsers read.
 */
#include "app/StartProfile.h"
#include "app/ZezuvurMain.h"
#include "browser-profile-writer/BrowserProfileWriter.h"
#include "platform/PathMapper.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "support/TempProfile.h"
#include "ui/ProfileLine.h"

#include <QApplication>

#include <gmock/gmock.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using profiles::DiscoveryRoots;
using profiles::Profile;

// A home with Wine prefixes, each user holding a cache or not, and no other place.
class FakeHome {
public:
    // Home and user are the only roots set; the user "bob" matches the users/bob folder that
    // prefixUser creates.
    FakeHome() {
        roots.home = folder_.path();
        roots.user = "bob";
    }

    // The container folder is created either way, so a prefix without a cache still has
    // Content.IE5, only without index.dat. The user folder returned is what candidate folders are
    // compared with.
    fs::path prefixUser(const std::string& prefix, bool cache, int hoursAgo = 0) {
        const fs::path user =
            folder_.path() / ".local/share/wineprefixes" / prefix / "drive_c/users/bob";
        const fs::path container = user / "AppData/Local/Microsoft/Windows/INetCache/Content.IE5";
        fs::create_directories(container);
        if (cache) {
            std::ofstream(container / "index.dat") << "x";
            // The write time orders the candidates: "newer", 1 hour old, is offered before
            // "older", 48 hours old.
            fs::last_write_time(container / "index.dat",
                                fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
        }
        return user;
    }

    DiscoveryRoots roots;

private:
    zz_test::TempFolder folder_{"zz-start"};
};

// Records the question and answers it with the candidate at `answer` (none: cancels).
struct Asker {
    // An index into the offered candidates; when empty, the question returns nullopt and the
    // choice is cancelled.
    std::optional<std::size_t> answer;
    std::vector<std::vector<fs::path>> asked;

    // The lambda captures this, so the Asker must outlive every call; each call appends one list,
    // so asked.size() counts the questions put.
    ProfileQuestion question() {
        return [this](std::vector<Profile> candidates) -> std::optional<fs::path> {
            std::vector<fs::path> folders;
            for (const Profile& candidate : candidates)
                folders.push_back(candidate.folder);
            asked.push_back(folders);
            if (!answer)
                return std::nullopt;
            return folders.at(*answer);
        };
    }
};

// Cancelled is checked before the folder; no folder and not cancelled reads as "(default)".
std::string Chosen(const StartChoice& choice) {
    if (choice.cancelled)
        return "(cancelled)";
    return choice.folder ? choice.folder->string() : "(default)";
}

TEST(StartProfile, AsksOnlyWhenSeveralProfilesHoldACache) {
    FakeHome home;
    home.prefixUser("empty", false);
    Asker asker;
    EXPECT_EQ(Chosen(SelectStartProfile(home.roots, asker.question())), "(default)")
        << "none: the default prefix, as before";

    const fs::path older = home.prefixUser("older", true, 48);
    EXPECT_EQ(Chosen(SelectStartProfile(home.roots, asker.question())), older.string())
        << "one: taken without asking";
    EXPECT_TRUE(asker.asked.empty());

    const fs::path newer = home.prefixUser("newer", true, 1);
    // The list asked is {newer, older}, so answer 1 picks older.
    asker.answer = 1;
    EXPECT_EQ(Chosen(SelectStartProfile(home.roots, asker.question())), older.string());
    ASSERT_EQ(asker.asked.size(), 1u);
    EXPECT_THAT(asker.asked[0], testing::ElementsAre(newer, older));

    asker.answer.reset();
    EXPECT_EQ(Chosen(SelectStartProfile(home.roots, asker.question())), "(cancelled)");

    // A profile named in the environment is shown without looking further.
    home.roots.profileVariable = older.string();
    // Asked stays at 2, the second being the cancelled question: a profile in the variable is
    // taken without asking.
    EXPECT_EQ(Chosen(SelectStartProfile(home.roots, asker.question())), older.string());
    EXPECT_EQ(asker.asked.size(), 2u);
}

// The choice becomes the one profile the process reads; no environment variable carries it.
TEST(StartProfile, TheChoiceIsTheProfileTheCacheCallsRead) {
    // Unset for the test, so the check below shows that UseStartProfile itself set no variable.
    const zz_test::ScopedEnv unset("ZEZUVUR_PROFILE", nullptr);
    zz_test::TempFolder folder("zz-start");
    UseStartProfile({false, folder.path() / "ann"});
    EXPECT_EQ(platform::CurrentProfile().hostFolder, folder.path() / "ann");
    // The host folder named ann maps to the Windows path C:\Users\ann.
    EXPECT_EQ(platform::CurrentProfile().windowsFolder, "C:\\Users\\ann");
    EXPECT_EQ(std::getenv("ZEZUVUR_PROFILE"), nullptr);
    // An empty choice falls back to the profile the environment gives.
    UseStartProfile({});
    EXPECT_EQ(platform::CurrentProfile().hostFolder, platform::ProfileFromEnvironment().hostFolder);
    // Clears the process-wide profile so later tests do not start with this one.
    platform::ClearCurrentProfile();
}

TEST(StartProfile, TheWindowShowsWhichProfileIsOpen) {
    // 150 letters make the path longer than the window is wide.
    const std::string user = "carol-" + std::string(150, 'x') + "-end";
    zz_test::TempProfile profile(user);
    TfrmZezuvurMain window;
    auto* line = window.findChild<TProfileLine*>(QStringLiteral("lblProfile"));
    ASSERT_NE(line, nullptr);
    const QString expected =
        QStringLiteral("Profile: ") + QString::fromStdString(profile.folder().string());
    EXPECT_EQ(line->FullText(), expected);
    // The tooltip wraps the full text in <qt>, so Qt reads it as rich text.
    EXPECT_EQ(line->toolTip(), QStringLiteral("<qt>%1</qt>").arg(expected));
    const int designedWidth = window.width();
    window.show();
    // Lets the layout run, so the line has its width and its shortened text.
    QApplication::processEvents();
    // Too long for the window: shortened in the middle, the window not widened.
    EXPECT_EQ(window.width(), designedWidth);
    EXPECT_TRUE(line->isVisible());
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("Profile: /")));
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("x-end")));
    // Shorter than the full text yet keeping both its start and its end: shortened in the middle.
    EXPECT_LT(line->text().size(), expected.size());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Zezuvur 1.11 FREEWARE"));
}

// The browsers whose stores were read are named after the folder.
TEST(StartProfile, TheProfileLineNamesTheBrowsersRead) {
    zz_test::TempProfile profile("dana");
    // Store 0 is Chrome and store 1 Firefox; one visit in each gives both a store to read.
    browser_profile_writer::ProfileWriter writer(
        profile.folder(), browser_profile_writer::Layout::LinuxHome,
        {{"Chrome", "Default"}, {"Firefox", "x1.default-release"}});
    writer.add(0, browser_profile_writer::Visit{"https://a.example/", ""});
    writer.add(1, browser_profile_writer::Visit{"https://b.example/", ""});
    std::string error;
    ASSERT_TRUE(writer.write(&error)) << error;
    TfrmZezuvurMain window;
    auto* line = window.findChild<TProfileLine*>(QStringLiteral("lblProfile"));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->FullText().endsWith(
        QStringLiteral(" \u2014 browsers: Chrome (Default), Firefox (x1.default-release)")))
        << line->FullText().toStdString();
}

} // namespace

// The folder's name comes from the examined disk: markup in it stays text, control characters
// show escaped.
TEST(StartProfile, TheProfileLineShowsAHostileFolderNameAsText) {
    zz_test::TempProfile profile("<b>bold</b><img src=x>\x1b");
    TfrmZezuvurMain window;
    auto* line = window.findChild<TProfileLine*>(QStringLiteral("lblProfile"));
    ASSERT_NE(line, nullptr);
    // Plain text, so the tags in the name are not rendered.
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    EXPECT_TRUE(line->FullText().endsWith(QStringLiteral("/<b>bold</b><img src=x>\\x1B")))
        << line->FullText().toStdString();
    // The tooltip is rich text, so the markup is escaped there as entities.
    EXPECT_TRUE(
        line->toolTip().contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;&lt;img src=x&gt;")));
}
