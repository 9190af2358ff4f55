/*
 * Checks profile discovery against a fake machine built inside a temporary folder. FakeMachine
 * lays out a home, mount roots and user folders, and sets their cache files' modification times
 * hours back, so the newest-cache-first order of DiscoverProfiles is known in advance. Each test
 * fills the layout and sets fields of the DiscoveryRoots it holds: another prefix, a time limit,
 * or a probeStarted hook called with each place. It then calls DiscoverProfiles once and checks
 * the candidates in order and the places left unanswered. The hook is how tests make one place
 * slow, hung or blocked for good; the last test calls ProfilesInFolder on single folders instead.
 */
#include "profiles/Discovery.h"
#include "support/HungMount.h"
#include "support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace profiles;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

// Cache locations relative to a user folder: user() puts an index.dat inside any of the first
// three, and tests put a WebCache database file inside the last.
constexpr const char* kWine8Content = "AppData/Local/Microsoft/Windows/INetCache/Content.IE5";
constexpr const char* kVistaHistory = "AppData/Local/Microsoft/Windows/History/History.IE5";
constexpr const char* kXpCookies = "Cookies";
constexpr const char* kWebCache = "AppData/Local/Microsoft/Windows/WebCache";

// A fake machine under a temporary folder: a home, mount roots, and files whose times are set
// so that the order of the caches is known.
class FakeMachine {
public:
    // Everything discovery is shown lies under the temporary root. Only the home is made here; a
    // mount root exists only once a test puts something below it.
    FakeMachine() {
        roots.home = root() / "home/bob";
        roots.user = "bob";
        roots.mountRoots = {root() / "media/bob", root() / "mnt"};
        fs::create_directories(roots.home);
    }

    fs::path root() const { return folder_.path(); }

    // A file of `bytes` bytes changed `hoursAgo` hours ago; its folders are made.
    void file(const fs::path& path, std::size_t bytes, int hoursAgo) {
        // Parent folders are made first, so a deep path needs no setup; the content is `bytes`
        // copies of one character.
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
        // Times go back from the file clock's now, so hoursAgo 30 and 40 give the first file the
        // newer cache by ten hours, whatever the real time is.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
    }

    // A user folder below `users` with an index.dat in `container` (none: an empty profile).
    fs::path user(const fs::path& users, const std::string& name, const char* container = nullptr,
                  int hoursAgo = 0) {
        // The Documents folder is made even without a container, so an empty profile is still a
        // folder discovery can find. The profile path is returned so that callers can add more
        // files to it.
        const fs::path profile = users / name;
        fs::create_directories(profile / "Documents");
        if (container != nullptr)
            file(profile / container / "index.dat", 32768, hoursAgo);
        return profile;
    }

    // The folder below a prefix where its user folders sit.
    fs::path prefixUsers(const fs::path& prefix) { return prefix / "drive_c/users"; }

    // Handed to DiscoverProfiles as it stands at the call, so a test changes it first.
    DiscoveryRoots roots;

private:
    zz_test::TempFolder folder_{"zz-discovery"};
};

// The pairs keep the result's order, so ElementsAre checks both which profiles were found and how
// they rank.
std::vector<std::pair<std::string, std::string>> OriginsAndUsers(const DiscoveryResult& result) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const Profile& candidate : result.candidates)
        found.emplace_back(candidate.origin, candidate.user);
    return found;
}

// Returns the first candidate with that origin, or nullptr. Several candidates can share one
// origin, as the users of one volume do below. The pointer is into result and is valid only while
// result lives.
const Profile* Find(const DiscoveryResult& result, const std::string& origin) {
    for (const Profile& candidate : result.candidates)
        if (candidate.origin == origin)
            return &candidate;
    return nullptr;
}

TEST(ProfileDiscovery, FindsEveryKindOfPlaceNewestCacheFirst) {
    FakeMachine m;
    const fs::path home = m.roots.home;
    const fs::path data = home / ".local/share";

    // The default prefix, and WINEPREFIX naming another.
    m.user(m.prefixUsers(home / ".wine"), "bob", kWine8Content, 30);
    // With a one-hour-old cache this folder would rank first if it counted, yet it is absent from
    // the list below.
    m.user(m.prefixUsers(home / ".wine"), "Public", kWine8Content, 1); // never a user
    const fs::path other = m.root() / "games/prefix";
    // A 1 MiB WebCache file two hours old and no index.dat: this prefix holds the newest cache of
    // all and must come first.
    m.file(m.user(m.prefixUsers(other), "bob") / kWebCache / "WebCacheV01.dat", 1 << 20, 2);
    // The prefix lies outside the home and is named only through this field.
    m.roots.winePrefix = other.string();
    // winetricks prefixes, one empty, and PlayOnLinux.
    m.user(m.prefixUsers(data / "wineprefixes/empty"), "bob");
    m.user(m.prefixUsers(data / "wineprefixes/office"), "bob", kVistaHistory, 40);
    m.user(m.prefixUsers(home / ".PlayOnLinux/wineprefix/Photo"), "bob");
    // Steam, reached through ~/.steam/steam too, with a second library named in its list.
    const fs::path steam = data / "Steam";
    // A prefix whose user folder is not named after the home's user.
    m.user(m.prefixUsers(steam / "steamapps/compatdata/292030/pfx"), "steamuser", kWine8Content,
           50);
    fs::create_directories(home / ".steam");
    // The link makes the same library reachable by two paths, yet its prefix appears only once in
    // the list below.
    fs::create_directory_symlink(steam, home / ".steam/steam");
    const fs::path library = m.root() / "disk2/SteamLibrary";
    // A second library outside the home, found only because the list written next names it.
    m.user(m.prefixUsers(library / "steamapps/compatdata/440/pfx"), "steamuser", kWine8Content, 60);
    // file() makes the folders and an empty file; the stream then replaces that content with a
    // list naming both libraries.
    m.file(steam / "steamapps/libraryfolders.vdf", 0, 0);
    std::ofstream(steam / "steamapps/libraryfolders.vdf")
        << "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" << steam.string()
        << "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" << library.string() << "\"\n\t}\n}\n";
    // A bottle, and a Lutris game whose prefix lies elsewhere.
    m.user(m.prefixUsers(data / "bottles/bottles/Gaming"), "bob", kWine8Content, 70);
    // A prefix outside every searched folder, reachable only through the game file that names it.
    // The candidate's origin takes that file's name without its extension.
    const fs::path lutrisPrefix = m.root() / "Games/overwatch";
    m.user(m.prefixUsers(lutrisPrefix), "bob", kWine8Content, 80);
    m.file(home / ".config/lutris/games/overwatch-1.yml", 0, 0);
    std::ofstream(home / ".config/lutris/games/overwatch-1.yml")
        << "game:\n  exe: x.exe\n  prefix: " << lutrisPrefix.string() << "\nwine:\n  version: 8\n";
    // The program's own profiles folder.
    m.user(data / "zezuvur/profiles", "demo", kVistaHistory, 90);
    // A mounted Windows 10 disk with three users and the system's folders, and an XP disk.
    const fs::path win10 = m.root() / "media/bob/WIN10/Users";
    m.user(win10, "alice", kWine8Content, 10);
    m.file(m.user(win10, "carol") / kWebCache / "WebCacheV24.dat", 4096, 100);
    m.user(win10, "dave");
    // System folders with one-hour caches; none of them appears in the result.
    for (const char* system : {"Public", "Default", "Default User", "All Users"})
        m.user(win10, system, kWine8Content, 1);
    // A users folder straight under a mount root: its origin takes the mount root's own name.
    m.user(m.root() / "mnt/Documents and Settings", "erin", kXpCookies, 110);

    const DiscoveryResult result = DiscoverProfiles(m.roots);
    EXPECT_THAT(result.unanswered, IsEmpty());
    // Cached profiles come first, by hours old: 2, 10, 30, 40, 50, 60, 70, 80, 90, 100, 110.
    // Profiles with no cache follow. None of the one-hour-old system or shared folders appears.
    EXPECT_THAT(OriginsAndUsers(result),
                ElementsAre(Pair("WINEPREFIX", "bob"), Pair("volume WIN10", "alice"),
                            Pair("~/.wine", "bob"), Pair("wineprefixes: office", "bob"),
                            Pair("Steam Proton 292030", "steamuser"),
                            Pair("Steam Proton 440", "steamuser"), Pair("Bottles: Gaming", "bob"),
                            Pair("Lutris overwatch-1", "bob"), Pair("profiles folder", "demo"),
                            Pair("volume WIN10", "carol"), Pair("volume mnt", "erin"),
                            // holding nothing, in the order of the places
                            Pair("wineprefixes: empty", "bob"), Pair("PlayOnLinux: Photo", "bob"),
                            Pair("volume WIN10", "dave")));

    const Profile* wine = Find(result, "~/.wine");
    ASSERT_NE(wine, nullptr);
    EXPECT_EQ(wine->kind, ProfileKind::WinePrefix);
    EXPECT_EQ(wine->folder, home / ".wine/drive_c/users/bob");
    // One index.dat of 32768 bytes counts as one container of 32768 bytes, with no WebCache.
    EXPECT_EQ(wine->cache.indexContainers, 1);
    EXPECT_EQ(wine->cache.indexBytes, 32768u);
    EXPECT_FALSE(wine->cache.webCache);
    // The front is the candidate named by winePrefix, whose only cache is the WebCache file.
    const Profile& newest = result.candidates.front();
    EXPECT_TRUE(newest.cache.webCache);
    EXPECT_EQ(newest.cache.webCacheBytes, 1u << 20);
    EXPECT_EQ(newest.cache.indexContainers, 0);
    // 1 << 20 bytes is shown as 1.0 MiB; the 32768 bytes below are shown as 32.0 KiB.
    EXPECT_THAT(DescribeCache(newest.cache),
                testing::StartsWith("WebCache database (1.0 MiB), newest "));
    EXPECT_THAT(DescribeCache(wine->cache),
                testing::StartsWith("1 index.dat container (32.0 KiB), "));
    EXPECT_EQ(Find(result, "volume mnt")->kind, ProfileKind::WindowsVolume);
    EXPECT_EQ(Find(result, "profiles folder")->kind, ProfileKind::Folder);
    // The last candidate is a volume user with no cache at all.
    EXPECT_EQ(DescribeCache(result.candidates.back().cache), "no cache");
}

// Links never lead discovery out of its places, loops end, and a mount that has gone or a
// folder that names itself costs nothing.
TEST(ProfileDiscovery, FollowsNoLinkBelowAPlace) {
    FakeMachine m;
    const fs::path elsewhere = m.root() / "elsewhere";
    // A real profile outside every place, with a fresh cache, reachable below only through links.
    const fs::path outside = m.user(elsewhere / "Users", "mallory", kWine8Content, 1);
    const fs::path users = m.root() / "media/bob/DISK/Users";
    m.user(users, "alice", kWine8Content, 5);
    // A user folder that is a link out of the volume is not listed.
    fs::create_directory_symlink(outside, users / "mallory");
    // A mount entry that is itself a link out is not followed.
    fs::create_directory_symlink(elsewhere, m.root() / "media/bob/linked");
    // A link to itself, a link to nothing, a link from inside a user back to that user, and a
    // default prefix that loops: discovery must end and add nothing for them.
    fs::create_directory_symlink(m.root() / "media/bob/loop", m.root() / "media/bob/loop");
    fs::create_directory_symlink(m.root() / "nowhere", m.root() / "media/bob/gone");
    fs::create_directory_symlink(users / "alice", users / "alice/AppData/Local/Microsoft/again");
    fs::create_directory_symlink(m.roots.home / ".wine", m.roots.home / ".wine");
    // A mount root that does not exist is neither a candidate nor unanswered.
    m.roots.mountRoots.push_back(m.root() / "run/media/bob"); // does not exist

    const DiscoveryResult result = DiscoverProfiles(m.roots);
    EXPECT_THAT(OriginsAndUsers(result), ElementsAre(Pair("volume DISK", "alice")));
    EXPECT_THAT(result.unanswered, IsEmpty());
}

TEST(ProfileDiscovery, UnreadableFoldersAreLeftOut) {
    FakeMachine m;
    const fs::path users = m.root() / "media/bob/DISK/Users";
    m.user(users, "alice", kWine8Content, 5);
    const fs::path locked = m.user(users, "locked", kWine8Content, 1);
    m.user(m.root() / "media/bob/SEALED/Users", "zed", kWine8Content, 1);
    // Every permission is removed from one user folder and from a whole volume.
    fs::permissions(locked, fs::perms::none);
    fs::permissions(m.root() / "media/bob/SEALED", fs::perms::none);
    // Checked before discovery, while the folder is still locked. A user such as root can read it
    // anyway, and the test is then skipped.
    const bool binding = ::access(locked.c_str(), R_OK) != 0;
    const DiscoveryResult result = DiscoverProfiles(m.roots);
    // Restored before any early return, so the tree is left as it was made.
    fs::permissions(locked, fs::perms::owner_all);
    fs::permissions(m.root() / "media/bob/SEALED", fs::perms::owner_all);
    if (!binding)
        GTEST_SKIP() << "permissions do not bind this user";
    // The locked user is listed (its folder can be seen) but holds nothing that can be seen.
    EXPECT_THAT(OriginsAndUsers(result),
                ElementsAre(Pair("volume DISK", "alice"), Pair("volume DISK", "locked")));
    // Index 1 is the locked user in the list above.
    EXPECT_FALSE(result.candidates[1].cache.holdsCache());
}

TEST(ProfileDiscovery, ASlowPlaceIsLeftOutAtTheTimeLimit) {
    FakeMachine m;
    m.user(m.root() / "media/bob/FAST/Users", "alice", kWine8Content, 5);
    const fs::path slow = m.root() / "media/bob/SLOW";
    m.user(slow / "Users", "sam", kWine8Content, 1);
    m.roots.timeLimit = std::chrono::milliseconds(300);
    // The hook runs with each place's path; only the slow volume's folder sleeps, for ten times
    // the limit.
    m.roots.probeStarted = [slow](const fs::path& place) {
        if (place == slow)
            std::this_thread::sleep_for(std::chrono::seconds(3));
    };
    const auto start = std::chrono::steady_clock::now();
    const DiscoveryResult result = DiscoverProfiles(m.roots);
    const auto took = std::chrono::steady_clock::now() - start;
    // 1500 ms is half the sleep, so discovery returned without waiting for that probe.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_THAT(OriginsAndUsers(result), ElementsAre(Pair("volume FAST", "alice")));
    // The slow place is reported by its folder, and its user is left out.
    EXPECT_THAT(result.unanswered, ElementsAre(slow));
}

// The home holds this computer's browsers: native, snap and flatpak installs are one profile,
// shown with each browser once, and a home full of folders still answers in time.
TEST(ProfileDiscovery, TheHomeIsAProfileWhenABrowserKeepsSomethingThere) {
    FakeMachine m;
    // Twenty thousand empty folders where applications keep data. The home probe must still finish
    // within the default limit, as the empty unanswered list below shows.
    for (int i = 0; i < 10000; ++i) {
        fs::create_directories(m.roots.home / ".cache" / ("app" + std::to_string(i)));
        fs::create_directories(m.roots.home / ".config" / ("app" + std::to_string(i)));
    }
    // Four stores: one in each of two browsers' own folders, and the second browser again in two
    // packaged-app folders.
    m.file(m.roots.home / ".config/chromium/Default/History", 100, 2);
    m.file(m.roots.home / ".mozilla/firefox/a.default/places.sqlite", 100, 3);
    m.file(m.roots.home / "snap/firefox/common/.mozilla/firefox/b.default/places.sqlite", 100, 4);
    m.file(m.roots.home / ".var/app/org.mozilla.firefox/.mozilla/firefox/c.default/cookies.sqlite",
           100, 5);
    m.user(m.prefixUsers(m.roots.home / ".wine"), "bob", kWine8Content, 1);
    const DiscoveryResult result = DiscoverProfiles(m.roots);
    EXPECT_TRUE(result.unanswered.empty());
    const Profile* home = Find(result, "~");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->kind, ProfileKind::ThisComputer);
    EXPECT_EQ(home->user, "bob");
    // Each browser appears once per kind of install, in the order shown.
    EXPECT_EQ(DescribeStores(home->cache), "Chromium, Firefox, Firefox (snap), Firefox (flatpak)");
    // The prefix's cache is one hour old and the home's newest store two, so the prefix ranks
    // first.
    EXPECT_THAT(OriginsAndUsers(result), ElementsAre(Pair("~/.wine", "bob"), Pair("~", "bob")))
        << "the newest cache first";
}

using zz_test::HungMount;

TEST(ProfileDiscovery, AHungPrefixLeavesItsNeighboursInTheResult) {
    FakeMachine m;
    const fs::path prefixes = m.root() / "home/bob/.local/share/wineprefixes";
    m.user(m.prefixUsers(prefixes / "before"), "ann", kWine8Content, 3);
    m.user(m.prefixUsers(prefixes / "hung"), "hal", kWine8Content, 1);
    m.user(m.prefixUsers(prefixes / "later"), "zed", kWine8Content, 2);
    m.roots.timeLimit = std::chrono::milliseconds(300);
    // Shared with the abandoned worker, which may outlive this test.
    auto mount = std::make_shared<HungMount>();
    const fs::path hung = prefixes / "hung";
    // Hang runs on the worker probing the middle prefix, which stays blocked until Release.
    m.roots.probeStarted = [mount, hung](const fs::path& place) {
        if (place == hung)
            mount->Hang();
    };
    const auto start = std::chrono::steady_clock::now();
    const DiscoveryResult result = DiscoverProfiles(m.roots);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    // The prefix two hours old ranks before the one three hours old. The hung prefix, newest at
    // one hour, appears only in unanswered.
    EXPECT_THAT(OriginsAndUsers(result), ElementsAre(Pair("wineprefixes: later", "zed"),
                                                     Pair("wineprefixes: before", "ann")));
    EXPECT_THAT(result.unanswered, ElementsAre(hung));
    // Lets the abandoned worker go on, so it is not left blocked after the test.
    mount->Release();
}

// More prefixes than there are workers to spare: the rest are probed by the worker that found
// them, and every one is listed.
TEST(ProfileDiscovery, AFolderOfManyPrefixesIsListedWhole) {
    FakeMachine m;
    const fs::path prefixes = m.root() / "home/bob/.local/share/wineprefixes";
    constexpr int kPrefixes = 150;
    for (int i = 0; i < kPrefixes; ++i)
        m.user(m.prefixUsers(prefixes / ("p" + std::to_string(i))), "u", kWine8Content, 1);
    // A generous limit: 150 probes of 10 ms take 1.5 s even one after another, so every prefix
    // should answer.
    m.roots.timeLimit = std::chrono::seconds(30);
    // Slow enough that the workers are all busy at once.
    m.roots.probeStarted = [](const fs::path&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    EXPECT_EQ(DiscoverProfiles(m.roots).candidates.size(), std::size_t{kPrefixes});
}

// A worker stuck for good on a place does not hold the process: it ends, running its exit
// handlers and static destructors as a program returning from main does, at the time limit.
TEST(ProfileDiscovery, AProcessWithAStuckProbeEndsAtTheTimeLimit) {
    FakeMachine m;
    m.user(m.root() / "media/bob/FAST/Users", "alice", kWine8Content, 5);
    const fs::path stuck = m.root() / "media/bob/STUCK";
    m.user(stuck / "Users", "sam", kWine8Content, 1);
    m.roots.timeLimit = std::chrono::milliseconds(500);
    // A pipe nobody writes to, so reading its read end blocks for good.
    int never[2];
    ASSERT_EQ(::pipe(never), 0);
    m.roots.probeStarted = [stuck, never](const fs::path& place) {
        char byte;
        if (place == stuck)
            (void)!::read(never[0], &byte, 1); // nobody ever writes
    };
    const auto start = std::chrono::steady_clock::now();
    // The stuck worker would hold this test's own process. Discovery therefore runs in a child,
    // and the parent only watches it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const DiscoveryResult result = DiscoverProfiles(m.roots);
        // Exit status 0 only if just the fast volume's user came back and one place is unanswered;
        // 3 otherwise.
        const bool kept = result.candidates.size() == 1 && result.candidates[0].user == "alice" &&
                          result.unanswered.size() == 1;
        // std::exit runs exit handlers and static destructors, so the child ends only if none of
        // them waits on the stuck worker.
        std::exit(kept ? 0 : 3);
    }
    int status = 0;
    pid_t ended = 0;
    // Polls every 10 ms for at most the limit plus one second, which is 1.5 s here.
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - start < m.roots.timeLimit + std::chrono::seconds(1))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the child is still running, it is killed and reaped so no process is left behind, and the
    // assertion below fails.
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(never[0]);
    ::close(never[1]);
    ASSERT_EQ(ended, child) << "still running a second past the time limit";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the places that answered were not kept";
}

// Discovery looks at every prefix and volume of the machine: it leaves their access times as
// they were.
TEST(ProfileDiscovery, LeavesAccessTimesAlone) {
    FakeMachine m;
    m.user(m.prefixUsers(m.roots.home / ".wine"), "bob", kWine8Content, 5);
    m.user(m.root() / "media/bob/DISK/Users", "alice", kVistaHistory, 2);
    m.file(m.roots.home / ".config/lutris/games/game.yml", 10, 1);
    // Every path of the fake machine, its root included.
    std::vector<fs::path> all{m.root()};
    for (const auto& entry : fs::recursive_directory_iterator(m.root()))
        all.push_back(entry.path());
    // The access time is moved two days back and the modification time is left as it is. Older
    // than a day, it would be moved forward by any read, even under relatime, so a read would
    // show.
    const timespec aged[2] = {{::time(nullptr) - 2 * 86400, 0}, {0, UTIME_OMIT}};
    for (const fs::path& path : all)
        ::utimensat(AT_FDCWD, path.c_str(), aged, AT_SYMLINK_NOFOLLOW);
    const auto accessTimes = [&] {
        std::vector<std::int64_t> times;
        for (const fs::path& path : all) {
            // lstat reads a link's own times, matching the no-follow setting above.
            struct stat info {};
            ::lstat(path.c_str(), &info);
            times.push_back(info.st_atim.tv_sec);
        }
        return times;
    };
    const auto before = accessTimes();
    // The default prefix and the volume user; the game file names no prefix.
    EXPECT_EQ(DiscoverProfiles(m.roots).candidates.size(), 2u);
    EXPECT_EQ(accessTimes(), before);
}

TEST(ProfileDiscovery, APickedFolderGivesItsUsersOrItself) {
    FakeMachine m;
    const fs::path prefix = m.root() / "prefix";
    m.user(m.prefixUsers(prefix), "bob", kWine8Content, 5);
    m.user(m.prefixUsers(prefix), "steamuser", kWine8Content, 1);
    const fs::path volume = m.root() / "volume";
    m.user(volume / "Users", "alice", kWine8Content, 5);
    const fs::path copy = m.user(m.root() / "copies", "carol", kXpCookies, 5);

    const auto users = [](const std::vector<Profile>& found) {
        std::vector<std::string> names;
        for (const Profile& candidate : found)
            names.push_back(candidate.user);
        return names;
    };
    // A prefix's users come newest first: one hour old before five.
    EXPECT_THAT(users(ProfilesInFolder(prefix)), ElementsAre("steamuser", "bob"));
    EXPECT_EQ(ProfilesInFolder(prefix)[0].kind, ProfileKind::WinePrefix);
    // A folder holding Users gives the users below it.
    EXPECT_THAT(users(ProfilesInFolder(volume)), ElementsAre("alice"));
    // A user folder itself gives one profile, with its container counted.
    EXPECT_THAT(users(ProfilesInFolder(copy)), ElementsAre("carol"));
    EXPECT_EQ(ProfilesInFolder(copy)[0].cache.indexContainers, 1);
    // A missing folder gives an empty list.
    EXPECT_THAT(ProfilesInFolder(m.root() / "missing"), IsEmpty());
}

} // namespace
