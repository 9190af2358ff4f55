// Reading a profile leaves its access times as they were where the system allows it, and where it
// does not (the files are another user's), the reading goes on and the refusal is remembered.

#include "platform/AccessTimes.h"

#include "platform/PathMapper.h"
#include "platform/ProfileBoundary.h"
#include "platform/urlcache/IndexDatLocations.h"
#include "platform/urlcache/ProfileStoreFiles.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class AccessTimes : public testing::Test {
protected:
    AccessTimes() {
        for (const fs::path& folder : {content, history / "MSHist012009010120090102"}) {
            fs::create_directories(folder);
            std::ofstream(folder / "index.dat", std::ios::binary) << "Client UrlCache MMF Ver 5.2";
        }
    }
    ~AccessTimes() override { platform::SimulateAccessTimesRefusedForTesting(false); }

    // Every folder and file below the profile made last read two days ago: old enough that a
    // read would move it even with relatime. Listed once beforehand, as a listing is a read.
    void AgeAccessTimes() {
        all = {profile.hostFolder};
        for (const auto& entry : fs::recursive_directory_iterator(profile.hostFolder))
            all.push_back(entry.path());
        const timespec times[2] = {{::time(nullptr) - 2 * 86400, 0}, {0, UTIME_OMIT}};
        for (const fs::path& path : all)
            ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    std::map<std::string, std::int64_t> AccessTimesOfAll() const {
        std::map<std::string, std::int64_t> times;
        for (const fs::path& path : all) {
            struct stat info {};
            ::lstat(path.c_str(), &info);
            times[path.string()] = info.st_atim.tv_sec;
        }
        return times;
    }

    // What a reading of the profile looks at: the folders on the way to its containers, the
    // periodic history folders, a listing and a head read through the boundary.
    void ReadProfile() const {
        const auto containers = platform::urlcache::FindIndexDatContainers(profile, nullptr);
        EXPECT_EQ(containers.size(), 2u);
        const platform::urlcache::ProfileStoreFiles files(profile, content);
        EXPECT_EQ(files.list("", 10), std::vector<std::string>{"index.dat"});
        const auto head = platform::ReadHeadInsideProfile(profile, content / "index.dat", 6);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->bytes, "Client");
    }

    zz_test::TempFolder base{"zz-atime"};
    platform::ProfileRoot profile = platform::ProfileRootOf(base.path() / "alice");
    fs::path content = profile.hostFolder / "AppData/Local/Microsoft/Windows/INetCache/Content.IE5";
    fs::path history = profile.hostFolder / "AppData/Local/Microsoft/Windows/History/History.IE5";
    std::vector<fs::path> all;
};

TEST_F(AccessTimes, ReadingAProfileLeavesItsFoldersAndFilesAccessTimes) {
    AgeAccessTimes();
    const auto before = AccessTimesOfAll();
    ReadProfile();
    EXPECT_EQ(AccessTimesOfAll(), before);
    EXPECT_TRUE(platform::AccessTimesKept());
}

TEST_F(AccessTimes, WhenTheSystemRefusesTheReadingGoesOnAndTheRefusalIsKept) {
    platform::SimulateAccessTimesRefusedForTesting(true);
    ReadProfile();
    EXPECT_FALSE(platform::AccessTimesKept());
    platform::SimulateAccessTimesRefusedForTesting(false);
    EXPECT_TRUE(platform::AccessTimesKept());
}

} // namespace
