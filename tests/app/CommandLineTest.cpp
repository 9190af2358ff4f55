// The program's answers on the terminal, through the built binary with no display at all.

#include "app/CommandLine.h"
#include "support/ToolRunner.h"

#include "Version.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::IsEmpty;
using zz_test::ToolResult;

// zezuvur with the display variables removed and the environment given (NAME=VALUE, or NAME
// alone to remove it), so that nothing can reach a window system.
ToolResult RunZezuvur(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment = {}) {
    // The command goes to env, where each -u removes a variable, so the tool sees no display
    // variables whatever the test runner's own environment holds and has to answer without a
    // window system.
    std::vector<std::string> command = {"-u", "DISPLAY",        "-u", "WAYLAND_DISPLAY",
                                        "-u", "QT_QPA_PLATFORM"};
    // A setting with no '=' is a name to remove. For example, {"HOME=/h", "USER"} becomes -u USER
    // HOME=/h, whatever order the caller wrote them in.
    for (const std::string& setting : environment) { // env takes every -u before the settings
        if (setting.find('=') == std::string::npos)
            command.insert(command.end(), {"-u", setting});
    }
    // Assignments go after all removals and before the program path, which is where env reads
    // NAME=VALUE words.
    for (const std::string& setting : environment) {
        if (setting.find('=') != std::string::npos)
            command.push_back(setting);
    }
    // The tool's path ends env's own words, so everything after it reaches the tool unchanged as
    // its arguments.
    command.push_back(zz_test::ToolPath("zezuvur").string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return zz_test::RunProgram("/usr/bin/env", command);
}

// Help and version must answer with status 0 even though no display variable is set. The empty
// stderr check shows that nothing was reported along the way.
TEST(CommandLine, HelpAndVersionAnswerWithoutADisplay) {
    const ToolResult help = RunZezuvur({"--help"});
    EXPECT_EQ(help.status, 0);
    // The usage line must be the very first output, byte for byte, including its line break.
    EXPECT_THAT(help.out, testing::StartsWith("usage: zezuvur [--profile DIR]\n"));
    // Each option, the profile variable and the exit-status section only have to appear somewhere
    // in the help text; their order is not checked.
    for (const char* option : {"--profile DIR", "--list-profiles", "--all", "--version",
                               "ZEZUVUR_PROFILE", "Exit status:"})
        EXPECT_THAT(help.out, HasSubstr(option));
    EXPECT_THAT(help.err, IsEmpty());

    const ToolResult version = RunZezuvur({"--version"});
    EXPECT_EQ(version.status, 0);
    // The whole output is compared with the build's kVersion, so any extra text or a missing line
    // break fails the test.
    EXPECT_EQ(version.out, std::string("zezuvur ") + zezuvur::kVersion + "\n");
}

// Each row is a command line the tool must refuse: an unknown option, a stray word, --profile with
// no value or an empty one, a missing folder in both spellings, --profile given twice, --all
// alone, and --list-profiles together with --profile.
TEST(CommandLine, ABadCommandLineIsRefusedWithStatusTwo) {
    const zz_test::TempFolder folder("zz-cli");
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"profile"},
        {"--profile"},
        {"--profile", ""},
        {"--profile", (folder.path() / "missing").string()},
        {"--profile=" + (folder.path() / "missing").string()},
        {"--profile", folder.path().string(), "--profile", folder.path().string()},
        {"--all"},
        {"--list-profiles", "--profile", folder.path().string()},
    };
    for (const auto& arguments : cases) {
        const ToolResult result = RunZezuvur(arguments);
        // The first argument labels a failing row in the test output, and an empty row would get
        // an empty label.
        const std::string shown = arguments.empty() ? "" : arguments[0];
        EXPECT_EQ(result.status, 2) << shown;
        // A refusal must go to stderr with the program prefix and leave stdout empty, so nothing
        // reading stdout ever gets partial output.
        EXPECT_THAT(result.err, testing::StartsWith("zezuvur: ")) << shown;
        EXPECT_THAT(result.out, IsEmpty()) << shown;
    }
    // The missing-folder case runs again so its message is checked, not just its status.
    EXPECT_THAT(RunZezuvur({"--profile", (folder.path() / "missing").string()}).err,
                HasSubstr("no such profile folder"));
}

// Listed lines are tab-separated: where the profile was found, the user, the folder, then what its
// cache holds.
TEST(CommandLine, ListsTheProfilesThatHoldACache) {
    const zz_test::TempFolder home("zz-cli-home");
    const fs::path bob = home.path() / ".wine/drive_c/users/bob";
    // ASSERT stops the test if the profile could not be built, because every later expectation
    // depends on it.
    ASSERT_EQ(zz_test::RunTool("zezuvur-make-profile",
                               {"--entries", "20", "--layout", "wine8", bob.string()})
                  .status,
              0);
    // This user folder exists but has no cache at all, so it is the profile the plain listing must
    // leave out.
    const fs::path bottle = home.path() / ".local/share/bottles/bottles/Empty/drive_c/users/bob";
    fs::create_directories(bottle);
    // HOME and USER point discovery at the temporary home. Removing the other variables keeps the
    // runner's own profile and data folders from adding lines.
    const std::vector<std::string> environment = {"HOME=" + home.path().string(),
                                                  "USER=bob",
                                                  "ZEZUVUR_PROFILE",
                                                  "WINEPREFIX",
                                                  "XDG_DATA_HOME",
                                                  "XDG_CONFIG_HOME"};

    const ToolResult holding = RunZezuvur({"--list-profiles"}, environment);
    EXPECT_EQ(holding.status, 0);
    const std::string wineLine = "Wine prefix (~/.wine)\tbob\t" + bob.string() + "\t3 index.dat";
    EXPECT_THAT(holding.out, HasSubstr(wineLine));
    // Without --all, only profiles holding a cache are listed, so the empty folder's path must not
    // appear anywhere in the output.
    EXPECT_THAT(holding.out, testing::Not(HasSubstr(bottle.string())));

    const ToolResult all = RunZezuvur({"--list-profiles", "--all"}, environment);
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_THAT(all.out, HasSubstr(wineLine));
    // With --all, the empty profile is listed too, with "no cache" and "nothing" in its last two
    // columns, and it ends its line.
    EXPECT_THAT(all.out, HasSubstr("Wine prefix (Bottles: Empty)\tbob\t" + bottle.string() +
                                   "\tno cache\tnothing\n"));
    // The one that holds a cache comes first.
    EXPECT_LT(all.out.find(wineLine), all.out.find(bottle.string()));
}

// The home is a profile of its own once a browser of this computer keeps something there, and
// the last column names every store a profile holds.
TEST(CommandLine, ListsTheHomeWithItsBrowsers) {
    const zz_test::TempFolder home("zz-cli-home");
    // This layout is written straight into the home, which makes the home itself a profile.
    ASSERT_EQ(zz_test::RunTool("zezuvur-make-profile", {"--entries", "30", "--layout",
                                                        "browsers-linux", home.path().string()})
                  .status,
              0);
    const fs::path bob = home.path() / ".wine/drive_c/users/bob";
    ASSERT_EQ(zz_test::RunTool("zezuvur-make-profile",
                               {"--entries", "20", "--layout", "browsers-win", bob.string()})
                  .status,
              0);
    const ToolResult listed = RunZezuvur(
        {"--list-profiles"}, {"HOME=" + home.path().string(), "USER=bob", "ZEZUVUR_PROFILE",
                              "WINEPREFIX", "XDG_DATA_HOME", "XDG_CONFIG_HOME"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The home's line is matched only up to the tab after its folder; the following expectations
    // check the store column. A store with several profiles shows its count, as in "(2 profiles)".
    EXPECT_THAT(listed.out, HasSubstr("this computer (~)\tbob\t" + home.path().string() + "\t"));
    EXPECT_THAT(listed.out, HasSubstr("\tChrome, Chromium, Firefox\n"));
    EXPECT_THAT(listed.out, HasSubstr("\tWebCache, Edge (2 profiles), Chrome, Firefox\n"));
}

// Names from the disk reach the terminal escaped: a tab, a line break or an escape sequence in
// a folder or user name can neither forge a line nor retitle or clear the terminal.
TEST(CommandLine, ProfileListEscapesControlCharacters) {
    // The profile is built in memory and printed through PrintProfiles directly, so every byte of
    // each field is under the test's control and no file system is involved.
    profiles::DiscoveryResult found;
    profiles::Profile evil;
    evil.kind = profiles::ProfileKind::WinePrefix;
    evil.origin = "~/.wine\x1b]0;t\x07";
    evil.user = "eve\tfake\nWine prefix (~/.wine)";
    evil.folder = "/home/eve/\x1b[2Jdrive_c/users/eve\r";
    // One index container makes the last column read "1 index.dat".
    evil.cache.indexContainers = 1;
    found.candidates.push_back(evil);
    // A mount that did not answer belongs to the notes stream, not to the list.
    found.unanswered.push_back("/mnt/\x1b[2Jdead\nmount");
    char* outText = nullptr;
    char* noteText = nullptr;
    std::size_t outSize = 0;
    std::size_t noteSize = 0;
    // open_memstream gives FILE streams backed by growing buffers, so PrintProfiles writes to them
    // exactly as it would to stdout and stderr. The pointers and sizes are final only after
    // fclose.
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* notes = open_memstream(&noteText, &noteSize);
    PrintProfiles(found, true, out, notes);
    std::fclose(out);
    std::fclose(notes);
    // The sizes count the bytes written, so the strings are built with explicit lengths. The
    // buffers belong to the caller, which frees them once they are copied.
    const std::string listed(outText, outSize);
    const std::string noted(noteText, noteSize);
    std::free(outText);
    std::free(noteText);
    // Each control byte becomes \x followed by two upper-case hex digits (ESC \x1B, BEL \x07, tab
    // \x09, LF \x0A, CR \x0D), while the column separators stay real tabs.
    EXPECT_THAT(listed,
                testing::StartsWith("Wine prefix (~/.wine\\x1B]0;t\\x07)\teve\\x09fake\\x0AWine "
                                    "prefix (~/.wine)\t/home/eve/\\x1B[2Jdrive_c/users/eve\\x0D\t1 "
                                    "index.dat"));
    // A single line shows that the line break inside the user name did not forge a second row.
    EXPECT_EQ(zz_test::Lines(listed).size(), 1u);
    // The note carries the program prefix, the escaped path and the reason, on one line.
    EXPECT_EQ(noted,
              "zezuvur: /mnt/\\x1B[2Jdead\\x0Amount did not answer in time and was left out\n");
}

} // namespace
