/*
 * Checks how a profile root is chosen from the environment and how paths are translated between
 * Windows spelling and the host file system under it. CurrentProfile takes ZEZUVUR_PROFILE first,
 * then WINEPREFIX with USER, then HOME's .wine folder. HostPathFromWindows and WindowsPathFromHost
 * map only paths that stay inside the profile folder, or inside the drive root when one is set,
 * and give nullopt for anything else. Lookups against real folders match each name ignoring case,
 * and RebaseOnProfile moves another Windows user's folder onto the profile's.
 */
#include "platform/PathMapper.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::HostPathFromWindows;
using platform::ProfileRoot;
using platform::WindowsPathFromHost;

// Sets or clears environment variables for one test and puts them back afterwards.
class EnvironmentOverride {
public:
    void set(const char* name, const char* value) {
        // try_emplace builds a ScopedEnv only the first time a name is set, so each variable keeps
        // one guard, made before the test changed it; later sets of that name go through Set on
        // that guard.
        const auto [variable, added] = overrides_.try_emplace(name, name, value);
        if (!added)
            variable->second.Set(value);
    }

private:
    // One guard per variable name, all destroyed with the EnvironmentOverride at the end of the
    // test.
    std::map<std::string, zz_test::ScopedEnv> overrides_;
};

TEST(PathMapper, ProfileComesFromTheEnvironment) {
    EnvironmentOverride env;
    // The Windows folder is built from the last component of the host folder, with the trailing
    // slash dropped; no drive root is set because the folder is not laid out as
    // drive_c/users/<name>.
    env.set("ZEZUVUR_PROFILE", "/mnt/disk/Users/Alice/");
    ProfileRoot fromProfile = platform::CurrentProfile();
    EXPECT_EQ(fromProfile.hostFolder, fs::path("/mnt/disk/Users/Alice/"));
    EXPECT_EQ(fromProfile.windowsFolder, "C:\\Users\\Alice");
    EXPECT_TRUE(fromProfile.driveRoot.empty());
    // A Wine prefix's user folder named as the profile reads as the prefix would.
    env.set("ZEZUVUR_PROFILE", "/opt/game/drive_c/users/steamuser");
    ProfileRoot fromPrefixUser = platform::CurrentProfile();
    EXPECT_EQ(fromPrefixUser.hostFolder, fs::path("/opt/game/drive_c/users/steamuser"));
    EXPECT_EQ(fromPrefixUser.windowsFolder, "C:\\users\\steamuser");
    EXPECT_EQ(fromPrefixUser.driveRoot, fs::path("/opt/game/drive_c"));
    // A relative profile is read against the working directory, so its Windows name is that
    // directory's own name.
    env.set("ZEZUVUR_PROFILE", ".");
    EXPECT_EQ(platform::CurrentProfile().windowsFolder,
              "C:\\Users\\" + fs::current_path().filename().string());

    // Setting nullptr clears the variable, so the lookup falls through to WINEPREFIX, giving
    // prefix/drive_c/users/$USER.
    env.set("ZEZUVUR_PROFILE", nullptr);
    env.set("WINEPREFIX", "/opt/prefix");
    env.set("USER", "bob");
    ProfileRoot fromPrefix = platform::CurrentProfile();
    EXPECT_EQ(fromPrefix.hostFolder, fs::path("/opt/prefix/drive_c/users/bob"));
    EXPECT_EQ(fromPrefix.windowsFolder, "C:\\users\\bob");
    EXPECT_EQ(fromPrefix.driveRoot, fs::path("/opt/prefix/drive_c"));

    // With neither variable set, HOME/.wine stands in as the prefix.
    env.set("WINEPREFIX", nullptr);
    env.set("HOME", "/home/bob");
    EXPECT_EQ(platform::CurrentProfile().hostFolder, fs::path("/home/bob/.wine/drive_c/users/bob"));
}

TEST(PathMapper, MapsInsideTheMappedFoldersOnly) {
    // Fields are hostFolder, windowsFolder and driveRoot; an empty drive root maps only the
    // profile folder, while the second root maps the whole drive_c.
    const ProfileRoot profile{"/p/alice", "C:\\Users\\alice", {}};
    const ProfileRoot wine{"/w/drive_c/users/bob", "C:\\users\\bob", "/w/drive_c"};
    struct Case {
        const ProfileRoot* root;
        const char* windows;
        std::optional<fs::path> host;
    };
    // The drive letter and folder names are compared ignoring case and both separators are
    // accepted; "." is dropped and ".." is resolved before the boundary check, so a\..\b stays
    // inside while ..\bob leaves. Relative, network, drive-relative and other-drive paths are
    // refused.
    const Case cases[] = {
        {&profile, "C:\\Users\\alice\\AppData\\f.txt", fs::path("/p/alice/AppData/f.txt")},
        {&profile, "c:/users/ALICE/a\\.\\b", fs::path("/p/alice/a/b")},
        {&profile, "C:\\Users\\alice", fs::path("/p/alice")},
        {&profile, "C:\\Users\\alice\\a\\..\\b", fs::path("/p/alice/b")},
        {&profile, "C:\\Users\\bob\\a", std::nullopt},
        {&profile, "C:\\Users\\alice\\..\\bob\\a", std::nullopt},
        {&profile, "C:\\Users\\alice\\a\\..\\..\\..\\..\\etc\\passwd", std::nullopt},
        {&profile, "C:\\..\\..\\etc", std::nullopt},
        {&profile, "D:\\Users\\alice\\a", std::nullopt},
        {&profile, "Users\\alice\\a", std::nullopt},
        {&profile, "\\\\server\\share\\a", std::nullopt},
        {&profile, "C:Users\\alice", std::nullopt},
        {&wine, "C:\\windows\\win.ini", fs::path("/w/drive_c/windows/win.ini")},
        {&wine, "C:\\users\\bob\\x", fs::path("/w/drive_c/users/bob/x")},
        {&wine, "C:\\users\\..\\..\\x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windows);
        EXPECT_EQ(HostPathFromWindows(*c.root, c.windows), c.host);
    }
    EXPECT_EQ(WindowsPathFromHost(profile, "/p/alice/AppData/Local/x y.gif"),
              "C:\\Users\\alice\\AppData\\Local\\x y.gif");
    EXPECT_EQ(WindowsPathFromHost(profile, "/p/alice/../bob/x"), std::nullopt);
    // Shares the profile's text as a prefix but not a whole component, so it is refused.
    EXPECT_EQ(WindowsPathFromHost(profile, "/p/alicex/y"), std::nullopt);
    // With a drive root, any host path under drive_c maps back to C:, not just the user folder.
    EXPECT_EQ(WindowsPathFromHost(wine, "/w/drive_c/windows/x"), "C:\\windows\\x");
    EXPECT_EQ(WindowsPathFromHost(wine, "/w/drive_c/users/bob/x"), "C:\\users\\bob\\x");
}

TEST(PathMapper, FallsBackToCaseInsensitiveComponents) {
    const zz_test::TempFolder scratch("zz-mapper");
    const fs::path& base = scratch.path();
    fs::create_directories(base / "Carol" / "AppData" / "Local");
    std::ofstream(base / "Carol" / "AppData" / "Local" / "File[1].TXT") << "x";
    const ProfileRoot profile{base / "Carol", "C:\\Users\\Carol", {}};

    // Each component is matched against the folder's entries ignoring case, and the result carries
    // the spelling on disk; the brackets are taken as literal characters.
    EXPECT_EQ(HostPathFromWindows(profile, "C:\\Users\\carol\\appdata\\LOCAL\\file[1].txt"),
              base / "Carol" / "AppData" / "Local" / "File[1].TXT");
    // A missing component keeps the given spelling from there on.
    EXPECT_EQ(HostPathFromWindows(profile, "C:\\Users\\Carol\\APPDATA\\Roaming\\x"),
              base / "Carol" / "AppData" / "Roaming" / "x");
    // A folder that changes is read again.
    fs::rename(base / "Carol" / "AppData" / "Local" / "File[1].TXT",
               base / "Carol" / "AppData" / "Local" / "FILE[1].txt");
    EXPECT_EQ(HostPathFromWindows(profile, "C:\\Users\\carol\\appdata\\LOCAL\\file[1].txt"),
              base / "Carol" / "AppData" / "Local" / "FILE[1].txt");
}

// A subfolder is found ignoring case; a folder with no subfolders, or only a file of that name,
// has none to give.
TEST(PathMapper, FindsSubfoldersIgnoringCase) {
    const zz_test::TempFolder scratch("zz-mapper");
    const fs::path& base = scratch.path();
    fs::create_directories(base / "Cookies" / "LOW");
    fs::create_directories(base / "Files");
    // A file named low is not a folder, so Files has no subfolder to give.
    std::ofstream(base / "Files" / "low") << "a file, not a folder";
    std::ofstream(base / "Cookies" / "low.txt") << "x";

    using platform::ChildFolderNameIgnoringCase;
    EXPECT_EQ(ChildFolderNameIgnoringCase(base / "Cookies", "Low"), "LOW");
    EXPECT_EQ(ChildFolderNameIgnoringCase(base / "Cookies", "LOW"), "LOW");
    EXPECT_EQ(ChildFolderNameIgnoringCase(base / "Files", "Low"), std::nullopt);
    // A parent that does not exist gives nullopt rather than an error.
    EXPECT_EQ(ChildFolderNameIgnoringCase(base / "Missing", "Low"), std::nullopt);
    // A subfolder made later is seen.
    fs::create_directories(base / "Files" / "Sub");
    EXPECT_EQ(ChildFolderNameIgnoringCase(base / "Files", "sub"), "Sub");
}

// A database names folders by the Windows user who wrote it; they lead into the profile folder
// whatever that is called.
TEST(PathMapper, RebasesTheWindowsUserFolderOntoTheProfile) {
    const ProfileRoot profile{"/mnt/disk/Users/Jane", "C:\\Users\\Jane", {}};
    // Only the folder after Users or Documents and Settings is replaced; the rest is kept byte for
    // byte, so c:/users/john/AppData becomes C:\Users\Jane/AppData. A missing user name, a ".." in
    // its place, other folders and non-paths come back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\Users\\John\\AppData\\Local\\IE\\", "C:\\Users\\Jane\\AppData\\Local\\IE\\"},
        {"c:/users/john/AppData", "C:\\Users\\Jane/AppData"},
        {"D:\\Documents and Settings\\John\\Cookies", "C:\\Users\\Jane\\Cookies"},
        {"C:\\Users\\John", "C:\\Users\\Jane"},
        {"C:\\Users\\", "C:\\Users\\"},
        {"C:\\Users\\..\\Windows", "C:\\Users\\..\\Windows"},
        {"C:\\Windows\\Temp\\x", "C:\\Windows\\Temp\\x"},
        {"Cookie:john@example.com/", "Cookie:john@example.com/"},
        {"", ""},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(platform::RebaseOnProfile(profile, path), expected) << path;
    // A cookie held in the database names itself where a file would be: no file answers to it.
    EXPECT_EQ(HostPathFromWindows(profile, "Cookie:John@github.com/"), std::nullopt);
    // A profile path appears after the @, but the whole string is not a drive path, so it maps to
    // nothing.
    EXPECT_EQ(HostPathFromWindows(profile, "Cookie:John@C:\\Users\\Jane\\x"), std::nullopt);
}

} // namespace
