// A profile whose cache files are symbolic links to another user's: an index.dat, a WebCache
// database, or the whole AppData folder linked out of the profile. Whatever they lead to is none
// of this profile's, and reads as a missing file.

#include "UrlCacheTestSupport.h"
#include "ese-writer/EseWriter.h"
#include "support/TempFolder.h"
#include "urlcache-writer/UrlCacheWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace urlcache_writer;

constexpr const char* kContentIndex =
    "AppData/Local/Microsoft/Windows/Temporary Internet Files/Content.IE5/index.dat";
constexpr const char* kWebCache = "AppData/Local/Microsoft/Windows/WebCache/WebCacheV01.dat";

// Another user's profile with a content container and a WebCache database, each holding one
// address.
void WriteOtherProfile(const fs::path& folder) {
    ProfileWriter writer(folder, Layout::Vista);
    Entry page;
    page.url = "http://index.other.example/secret.htm";
    page.fileName = "secret[1].htm";
    page.fileContent = "<p>secret</p>";
    writer.add(ContainerKind::Content, page);
    writer.write();

    ese_writer::Table containers = ese_writer::WebCacheContainersTable();
    containers.rows.push_back(ese_writer::WebCacheContainerRow(
        2, "History", "C:\\Users\\bob\\AppData\\Local\\Microsoft\\Windows\\History\\History.IE5\\",
        ""));
    ese_writer::Table visits = ese_writer::WebCacheContainerTable(2);
    ese_writer::Row visit;
    visit["EntryId"] = ese_writer::Int64(1);
    visit["UrlHash"] = ese_writer::Int64(1);
    visit["Type"] = ese_writer::UInt32(0x00200001);
    visit["Url"] = ese_writer::Utf16("Visited: bob@http://ese.other.example/secret");
    visits.rows.push_back(visit);
    fs::create_directories((folder / kWebCache).parent_path());
    ese_writer::Write(folder / kWebCache, {containers, visits});
}

std::vector<std::string> UrlsRead() {
    std::vector<std::string> urls;
    for (const auto& entry : zz_test::EnumerateCache(nullptr).entries)
        urls.push_back(entry.url);
    return urls;
}

void Link(const fs::path& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

TEST(LinksOutOfTheProfile, ReadNothingWhereCopiesWouldBeRead) {
    zz_test::TempFolder others("zz-other");
    const fs::path bob = others.path() / "bob";
    WriteOtherProfile(bob);
    struct Case {
        const char* name;
        std::function<void(const fs::path& profile)> place;
        std::vector<std::string> urls;
    };
    const std::vector<std::string> both = {"Visited: bob@http://ese.other.example/secret",
                                           "http://index.other.example/secret.htm"};
    const Case cases[] = {
        // The same files copied in are read: the links alone make the difference.
        {"copies",
         [&](const fs::path& p) {
             fs::copy(bob / "AppData", p / "AppData", fs::copy_options::recursive);
         },
         both},
        {"index.dat linked",
         [&](const fs::path& p) { Link(bob / kContentIndex, p / kContentIndex); },
         {}},
        {"WebCacheV01.dat linked",
         [&](const fs::path& p) { Link(bob / kWebCache, p / kWebCache); },
         {}},
        {"AppData linked", [&](const fs::path& p) { Link(bob / "AppData", p / "AppData"); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zz_test::TempProfile profile;
        c.place(profile.folder());
        std::vector<std::string> urls = UrlsRead();
        std::sort(urls.begin(), urls.end());
        EXPECT_EQ(urls, c.urls);
    }
}

} // namespace
