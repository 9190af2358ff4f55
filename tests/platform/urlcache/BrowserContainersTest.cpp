// Today's browsers through the URL cache calls: which containers a profile gives and in which
// order, what their entries carry, bodies read back through private decoded copies, missing data,
// links out of the profile, and that reading changes nothing in the profile.

#include "browser-db-writer/BrowserDbWriter.h"
#include "browser-profile-writer/BrowserProfileWriter.h"
#include "platform/CachedBodies.h"
#include "platform/FileSystem.h"
#include "platform/urlcache/BrowserLocations.h"
#include "platform/urlcache/ContainerTable.h"
#include "platform/urlcache/SkippedContainers.h"
#include "support/TempFolder.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace bpw = browser_profile_writer;
using platform::urlcache::ContainerLocation;

// Body given to each image response; the explicit length keeps all sixteen bytes, which
// constructing from the literal alone would cut short, and the first test compares a decoded copy
// against it byte for byte.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// One container as ListProfile sees it: its prefix, a "browser/profile" label, and per entry its
// URL and file path, urls[i] and files[i] coming from the same entry.
struct Listed {
    std::string prefix;
    std::string browser;
    std::vector<std::string> urls;
    std::vector<std::string> files;
};

// Every container of the profile with its entries, in the calls' order.
std::vector<Listed> ListProfile(const platform::ProfileRoot& profile) {
    std::vector<Listed> listed;
    for (const ContainerLocation& location : platform::urlcache::FindContainers(profile)) {
        Listed one{location.prefix, location.browser + "/" + location.browserProfile, {}, {}};
        // A container that fails to open is still pushed, with no entries, so the order and count
        // checks see every location FindContainers gave.
        if (auto container = platform::urlcache::OpenContainer(location)) {
            platform::urlcache::CacheEntry entry;
            // nextEntry refills the one reused entry and returns false at the end.
            while (container->nextEntry(entry)) {
                one.urls.emplace_back(entry.url.value_or("<none>"));
                // Folder and name are joined with no separator added, so the path reads exactly as
                // fileFolder gives it; an entry without a file name leaves only the folder.
                one.files.push_back(std::string(entry.fileFolder) +
                                    std::string(entry.fileName.value_or("")));
            }
        }
        listed.push_back(std::move(one));
    }
    return listed;
}

// The bytes of a file, read without touching its access time.
std::string BytesOf(const fs::path& file) {
    std::string bytes;
    // O_NOATIME keeps this read from moving the access time that Snapshot records; if the open
    // fails the result is an empty string, not an error.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
    char buffer[65536];
    // Reads 64 KiB at a time until end of file or a read error.
    for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(got));
    if (fd >= 0)
        ::close(fd);
    return bytes;
}

// Names, sizes, modification times and bytes of everything below `folder`, and the access times
// of its files (the listing here changes those of its folders).
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> state;
    // Entries are keyed by path relative to folder in a sorted map, so two snapshots compare equal
    // whatever order the iterator walked in.
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        // lstat describes a symbolic link itself rather than what it points to.
        struct stat info {};
        ::lstat(item.path().c_str(), &info);
        std::ostringstream line;
        line << info.st_mode << ' ' << info.st_size << ' ' << info.st_mtim.tv_sec << '.'
             << info.st_mtim.tv_nsec;
        // Only regular files add their access time and a hash of their bytes; folders leave out
        // access time because walking them changes it.
        if (S_ISREG(info.st_mode))
            line << ' ' << info.st_atim.tv_sec << '.' << info.st_atim.tv_nsec << ' '
                 << std::hash<std::string>{}(BytesOf(item.path()));
        state[fs::relative(item.path(), folder).string()] = line.str();
    }
    return state;
}

class BrowserContainers : public testing::Test {
protected:
    // Removes the decoded copies a test made so none outlive it.
    void TearDown() override { platform::ForgetCachedBodies(); }

    // folder is built from base and profile from folder, so the three must stay declared in this
    // order; the "john" in the expected Cookie: and Visited: addresses matches this folder name.
    zz_test::TempFolder base{"zz-browsers"};
    fs::path folder = base.path() / "john";
    platform::ProfileRoot profile = platform::ProfileRootOf(folder);
};

TEST_F(BrowserContainers, ComeAfterTheSystemsOwnBrowserByBrowserWithTheirEntries) {
    // The first argument of each add below indexes this list: 0 is Edge "Profile 1", 1 is Edge
    // "Default", 2 is Firefox.
    bpw::ProfileWriter writer(
        folder, bpw::Layout::Windows,
        {{"Edge", "Profile 1", true}, {"Edge", "Default"}, {"Firefox", "x.default"}});
    writer.add(1, bpw::Response{"https://a.example/avatar?id=3", "image/png", kPng, true});
    writer.add(1, bpw::Response{"https://a.example/", "text/html", "<html>hi</html>"});
    writer.add(1, bpw::Visit{"https://a.example/", "A", 1'700'000'000, 4});
    writer.add(1, bpw::Cookie{".a.example", "/"});
    // A second cookie with the same domain and path but its own name; the checks below still find
    // a single Cookie: entry.
    writer.add(1, bpw::Cookie{".a.example", "/", "second"});
    writer.add(0, bpw::Response{"https://b.example/x.css", "text/css", "b{}"});
    writer.add(2, bpw::Response{"https://c.example/c.js", "application/javascript", "1"});
    writer.add(2, bpw::Visit{"https://c.example/", "C"});
    std::string error;
    ASSERT_TRUE(writer.write(&error)) << error;

    // Each profile gives three containers, the content one with an empty prefix, then Cookie: and
    // Visited:, so three profiles make nine.
    const auto listed = ListProfile(profile);
    std::vector<std::string> order;
    for (const Listed& one : listed)
        order.push_back(one.browser + " " + one.prefix);
    // Default before Profile 1; a store with nothing written is still a container.
    EXPECT_THAT(order,
                testing::ElementsAre(
                    "Edge/Default ",
                    "Edge/Default Cookie:", "Edge/Default Visited:", "Edge/Profile 1 ",
                    "Edge/Profile 1 Cookie:", "Edge/Profile 1 Visited:", "Firefox/x.default ",
                    "Firefox/x.default Cookie:", "Firefox/x.default Visited:"));
    // Stops the test before listed[8] is indexed if fewer containers came back, which the EXPECT
    // above would not do.
    ASSERT_EQ(listed.size(), 9u);
    // Both responses of index 1 land in Edge/Default's content container; its cookies and visit
    // land in listed[1] and listed[2].
    EXPECT_THAT(listed[0].urls, testing::UnorderedElementsAre("https://a.example/avatar?id=3",
                                                              "https://a.example/"));
    // Named as a browser would save it, by its type: an image served as /avatar?id=3.
    EXPECT_THAT(listed[0].files, testing::Contains(testing::EndsWith("\\avatar.png")));
    // Two cookies of one domain and path give one entry, named from the profile folder's user, the
    // domain and the path.
    EXPECT_THAT(listed[1].urls, testing::ElementsAre("Cookie:john@a.example/"));
    EXPECT_THAT(listed[2].urls, testing::ElementsAre("Visited: john@https://a.example/"));
    // listed[6] and listed[8] are Firefox's content and Visited: containers; listed[3], Edge
    // "Profile 1", holds the b.example stylesheet.
    EXPECT_THAT(listed[6].urls, testing::ElementsAre("https://c.example/c.js"));
    EXPECT_THAT(listed[8].urls, testing::ElementsAre("Visited: john@https://c.example/"));

    // The body of the image: gzip-encoded in the cache, a PNG in its private copy.
    const auto image = std::find_if(listed[0].files.begin(), listed[0].files.end(),
                                    [](const std::string& f) { return f.ends_with(".png"); });
    ASSERT_NE(image, listed[0].files.end());
    // The body is looked up by the same Windows path the entry gave; storedSize must equal the
    // size of the file that path reaches, before any decoding.
    const auto body = platform::FindCachedBody(*image);
    ASSERT_TRUE(body.has_value());
    EXPECT_FALSE(body->missing);
    EXPECT_EQ(platform::FileSizeOfWindowsPath(*image), body->storedSize);
    // DecodedCopyOf writes the decoded body to a separate file that keeps the entry's name, here
    // avatar.png.
    const auto copy = platform::DecodedCopyOf(*image, &error);
    ASSERT_TRUE(copy.has_value()) << error;
    EXPECT_EQ(copy->filename(), "avatar.png");
    std::ifstream in(*copy, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kPng);
    struct stat info {};
    // The copies' folder must carry mode 0700.
    ASSERT_EQ(::stat(copy->parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "only the user reads the copies";
    // Forgetting the bodies deletes their copies; TearDown calls it again and finds nothing left.
    platform::ForgetCachedBodies();
    EXPECT_FALSE(fs::exists(*copy)) << "the copies go when the program ends";
}

TEST_F(BrowserContainers, AnEntryWhoseDataIsMissingIsListedAndActsOnNothing) {
    // Index 0 is the only profile, Chrome "Default".
    bpw::ProfileWriter writer(folder, bpw::Layout::Windows, {{"Chrome", "Default"}});
    writer.add(0, bpw::Response{"https://a.example/big.js", "text/javascript",
                                std::string(40000, 'x')}); // over 16 KiB: a file of its own
    writer.add(0, bpw::Response{"https://a.example/small.css", "text/css", "b{}"});
    // Deletes the separate file of the 40000-byte body after the index names it, so big.js stays
    // listed with no data; the small body, not in a file of its own, stays readable.
    writer.leaveOut(0, "f_000001");
    std::string error;
    ASSERT_TRUE(writer.write(&error)) << error;
    // Empties the notes left by earlier reads so the count taken at the end is of this listing
    // alone.
    platform::urlcache::TakeSkippedContainers();

    const auto listed = ListProfile(profile);
    ASSERT_FALSE(listed.empty());
    ASSERT_THAT(listed[0].urls, testing::UnorderedElementsAre("https://a.example/big.js",
                                                              "https://a.example/small.css"));
    // Each entry, missing or not, has a body record; only big.js is marked missing, has no size
    // and gives no decoded copy.
    for (const std::string& file : listed[0].files) {
        const auto body = platform::FindCachedBody(file);
        ASSERT_TRUE(body.has_value()) << file;
        const bool big = file.ends_with("big.js");
        EXPECT_EQ(body->missing, big) << file;
        EXPECT_EQ(platform::FileSizeOfWindowsPath(file).has_value(), !big) << file;
        EXPECT_EQ(platform::DecodedCopyOf(file).has_value(), !big) << file;
    }
    // One note for the container, marked partly read because one entry's data could not be found.
    const auto notes = platform::urlcache::TakeSkippedContainers();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].partlyRead);
}

TEST_F(BrowserContainers, ALinuxHomeGivesItsBrowsersAndALinkOutOfTheProfileGivesNothing) {
    // Index 0 is Chromium, 1 is Firefox, laid out as a Linux home.
    bpw::ProfileWriter writer(folder, bpw::Layout::LinuxHome,
                              {{"Chromium", "Default", true}, {"Firefox", "k3.default-release"}});
    writer.add(0, bpw::Response{"https://a.example/a.png", "image/png", kPng});
    writer.add(1, bpw::Response{"https://b.example/b.png", "image/png", kPng});
    std::string error;
    ASSERT_TRUE(writer.write(&error)) << error;
    // A Chrome install elsewhere on the disk, linked in: not the profile's own.
    zz_test::TempFolder outside{"zz-outside"};
    bpw::ProfileWriter elsewhere(outside.path(), bpw::Layout::LinuxHome, {{"Chrome", "Default"}});
    elsewhere.add(0, bpw::Response{"https://secret.example/", "text/html", "x"});
    ASSERT_TRUE(elsewhere.write(&error)) << error;
    // Both Chrome folders of the profile become links into the outside tree, which holds one real
    // entry.
    fs::create_symlink(outside.path() / ".config/google-chrome", folder / ".config/google-chrome");
    fs::create_symlink(outside.path() / ".cache/google-chrome", folder / ".cache/google-chrome");

    std::vector<std::string> urls;
    for (const Listed& one : ListProfile(profile))
        urls.insert(urls.end(), one.urls.begin(), one.urls.end());
    // Exactly the entries of the profile's own browsers, in container order; nothing from
    // secret.example comes through the links.
    EXPECT_THAT(urls, testing::ElementsAre("https://a.example/a.png", "https://b.example/b.png"));
}

TEST_F(BrowserContainers, ReadingChangesNothingARunningBrowsersNewestRowsIncluded) {
    bpw::ProfileWriter writer(folder, bpw::Layout::Windows, {{"Chrome", "Default"}});
    writer.add(0, bpw::Response{"https://a.example/a.png", "image/png", kPng, true});
    std::string error;
    ASSERT_TRUE(writer.write(&error)) << error;
    // The browser runs: its history is open in write-ahead-log mode, the newest visit only in
    // the -wal.
    const fs::path history = writer.dataFolder(0) / "History";
    fs::remove(history);
    auto live = browser_db_writer::FixtureDatabase::Create(
        history, browser_db_writer::Kind::ChromiumHistory, 69, true, &error);
    ASSERT_NE(live, nullptr) << error;
    ASSERT_TRUE(
        live->add(browser_db_writer::Visit{"https://old.example/", "", 13'300'000'000'000'000}));
    // The checkpoint moves the old visit into the main file; the new visit added after it stays
    // only in the -wal, whose presence the assertion below checks so the test covers it.
    ASSERT_TRUE(live->checkpoint());
    ASSERT_TRUE(
        live->add(browser_db_writer::Visit{"https://new.example/", "", 13'300'000'000'000'000}));
    ASSERT_TRUE(fs::exists(fs::path(history.string() + "-wal")));

    // Must equal the snapshot taken after reading and copying: no file of the profile added,
    // removed, resized, rewritten or with a moved access time.
    const auto before = Snapshot(folder);
    std::vector<std::string> urls;
    for (const Listed& one : ListProfile(profile)) {
        urls.insert(urls.end(), one.urls.begin(), one.urls.end());
        for (const std::string& file : one.files) {
            // Makes a decoded copy of each body found, so writing copies is part of what must
            // leave the profile unchanged.
            if (platform::FindCachedBody(file)) {
                ASSERT_TRUE(platform::DecodedCopyOf(file).has_value());
            }
        }
    }
    // Both visits must appear, the newer one read from the -wal; IsSupersetOf allows the content
    // entry and any others.
    EXPECT_THAT(urls, testing::IsSupersetOf({"Visited: john@https://old.example/",
                                             "Visited: john@https://new.example/"}));
    EXPECT_EQ(Snapshot(folder), before);
}

// The real files of the samples' README, laid out as a browser keeps them.
TEST_F(BrowserContainers, TheRealSamplesDeliverEveryEntry) {
    // The samples folder comes from the ZEZUVUR_SAMPLES_DIR macro; without it the test is skipped,
    // not failed.
    const fs::path samples = fs::path(ZEZUVUR_SAMPLES_DIR) / "browsers";
    if (!fs::is_directory(samples))
        GTEST_SKIP() << "no samples at " << samples;
    const fs::path chrome = folder / "AppData/Local/Google/Chrome/User Data/Default";
    fs::create_directories(chrome / "Cache");
    fs::copy(samples / "libis-win-chrome134", chrome, fs::copy_options::recursive);
    // The copied Cache_Data is moved under Cache, where this Windows Chrome profile keeps it.
    fs::rename(chrome / "Cache_Data", chrome / "Cache/Cache_Data");
    // The Linux Chromium profile takes its cache from one sample and its History from another.
    const fs::path linux = folder / ".cache/chromium/Default/Cache";
    fs::create_directories(linux);
    fs::create_directories(folder / ".config/chromium/Default");
    fs::copy(samples / "simplecache-golang-2016", linux / "Cache_Data",
             fs::copy_options::recursive);
    fs::copy(samples / "hindsight-chrome60-history/History",
             folder / ".config/chromium/Default/History");
    const fs::path firefox = folder / ".mozilla/firefox/a.default";
    fs::create_directories(firefox);
    fs::copy(samples / "plaso-firefox-sqlite/places.sqlite", firefox / "places.sqlite");
    fs::copy(samples / "plaso-firefox-sqlite/firefox_2_cookies.sqlite", firefox / "cookies.sqlite");
    fs::create_directories(folder / ".cache/mozilla/firefox/a.default");
    fs::copy(samples / "lshtech-firefox-cache2-2021/cache2",
             folder / ".cache/mozilla/firefox/a.default/cache2", fs::copy_options::recursive);

    // Counts are keyed "browser/profile prefix"; a container never listed reads as 0 through
    // operator[], so the Chrome Cookie: check passes whether that container is empty or absent.
    std::map<std::string, std::size_t> counts;
    for (const Listed& one : ListProfile(profile))
        counts[one.browser + " " + one.prefix] += one.urls.size();
    // All 75 entries count, including those whose body file is missing.
    EXPECT_EQ(counts["Chrome/Default "], 75u) << "every entry, its data missing or not";
    EXPECT_EQ(counts["Chrome/Default Visited:"], 2u);
    EXPECT_EQ(counts["Chrome/Default Cookie:"], 0u);
    EXPECT_EQ(counts["Chromium/Default "], 19u);
    EXPECT_EQ(counts["Chromium/Default Visited:"], 31u);
    EXPECT_EQ(counts["Firefox/a.default "], 7u);
    EXPECT_EQ(counts["Firefox/a.default Visited:"], 1u);
    EXPECT_EQ(counts["Firefox/a.default Cookie:"], 46u);
}

} // namespace

namespace {

// Every install the layouts know is found by its own folders: a history file is enough.
TEST(BrowserLocations, FindsEachInstallOfAWindowsProfileAndALinuxHome) {
    // Each case holds a path relative to the profile folder and the browser name expected for it.
    struct Case {
        const char* history; // relative to the profile folder
        const char* browser;
    } cases[] = {
        {"AppData/Local/Microsoft/Edge/User Data/Default/History", "Edge"},
        {"AppData/Local/BraveSoftware/Brave-Browser/User Data/Profile 2/History", "Brave"},
        {"AppData/Roaming/Opera Software/Opera Stable/History", "Opera"},
        {"AppData/Roaming/Mozilla/Firefox/Profiles/a.default/places.sqlite", "Firefox"},
        {".config/vivaldi/Default/History", "Vivaldi"},
        {"snap/chromium/common/chromium/Default/History", "Chromium (snap)"},
        {".var/app/com.google.Chrome/config/google-chrome/Default/History", "Chrome (flatpak)"},
        {"snap/firefox/common/.mozilla/firefox/b.default/places.sqlite", "Firefox (snap)"},
        {".var/app/org.mozilla.firefox/.mozilla/firefox/c.default/places.sqlite",
         "Firefox (flatpak)"},
        // Programs that embed Chromium keep one profile in a folder of their own.
        {"AppData/Roaming/discord/Network/Cookies", "discord"},
        {".config/Code/History", "Code"},
    };
    for (const Case& c : cases) {
        // A fresh profile per case holding one file whose content is "x", so the install is found
        // from its path alone, not from a readable database.
        zz_test::TempFolder base{"zz-locations"};
        const fs::path file = base.path() / "ann" / c.history;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
        const auto found =
            platform::urlcache::FindBrowserProfiles(platform::ProfileRootOf(base.path() / "ann"));
        // Exactly one profile must be found, so no other layout claims the same file.
        ASSERT_EQ(found.size(), 1u) << c.history;
        EXPECT_EQ(found[0].browser, c.browser) << c.history;
    }
}

} // namespace
