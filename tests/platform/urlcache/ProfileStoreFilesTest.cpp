/*
 * Checks that a view below one folder of a store reads each name exactly as the whole store reads
 * it under that folder's name. The store holds plain files, links in and out, a fifo and a folder.
 * Links that stay inside the store are followed, while links out, non-regular files and over-limit
 * reads come back as missing. Each name is read both ways, with the kernel boundary check on and
 * then off.
 */
#include "platform/urlcache/ProfileStoreFiles.h"

#include "platform/OpenBeneath.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Null contents read as "(none)"; otherwise the whole content is read at once, and value() throws
// if those bytes cannot be had.
std::string textOf(const formats::SharedContents& contents) {
    if (!contents)
        return "(none)";
    const auto reader = contents->reader();
    return std::string(reader.bytes(0, reader.size()).value());
}

// A folder of the store read as a store of its own reads every name as the store reads it under
// the folder's name, whichever way the file is reached: links that stay in the store are followed
// (even out of the folder), links out of it and what is no regular file read as missing.
TEST(ProfileStoreFiles, AFolderBelowReadsAsTheStoreReadsIt) {
    zz_test::TempFolder base("zz-store");
    const fs::path profileFolder = base.path() / "alice";
    const fs::path store = profileFolder / "cache2";
    write(store / "index", "the index");
    write(store / "entries/plain", "plain bytes");
    write(store / "entries/deeper/file", "deeper bytes");
    write(base.path() / "secret", "not the profile's");
    // to-index leaves entries but stays inside the store, so it reads; out and absolute-out both
    // end at the secret file beside the profile folder.
    fs::create_symlink("../index", store / "entries/to-index");
    fs::create_symlink("plain", store / "entries/to-plain");
    fs::create_symlink("../../../secret", store / "entries/out");
    fs::create_symlink((base.path() / "secret").string(), store / "entries/absolute-out");
    ASSERT_EQ(::mkfifo((store / "entries/fifo").c_str(), 0600), 0);
    fs::create_directories(store / "entries/folder");
    write(store / "elsewhere/linked/file", "linked folder bytes");
    // linked-entries is a folder link within the store, entries-out a link to the folder above the
    // profile.
    fs::create_symlink("elsewhere/linked", store / "linked-entries");
    fs::create_symlink((base.path()).string(), store / "entries-out");

    const platform::urlcache::ProfileStoreFiles files(platform::ProfileRootOf(profileFolder),
                                                      store);
    struct Case {
        const char* folder;
        const char* name;
        const char* expected;
    } cases[] = {
        {"entries", "plain", "plain bytes"},
        {"entries", "deeper/file", "deeper bytes"},
        {"entries", "to-index", "the index"},
        {"entries", "to-plain", "plain bytes"},
        {"entries", "out", "(none)"},
        {"entries", "absolute-out", "(none)"},
        {"entries", "fifo", "(none)"},
        {"entries", "folder", "(none)"},
        {"entries", "missing", "(none)"},
        {"entries", "..", "(none)"},
        {"entries", "../index", "(none)"},
        {"entries", "", "(none)"},
        {"linked-entries", "file", "linked folder bytes"},
        {"entries-out", "secret", "(none)"},
        {"missing-folder", "plain", "(none)"},
    };
    for (bool kernelChecks : {true, false}) {
        // Returns the former setting, which is restored after the pass so later tests keep their
        // own.
        const bool before = platform::SetKernelBoundaryCheckForTesting(kernelChecks);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.folder) + " / " + c.name +
                         (kernelChecks ? "" : " (checked name by name)"));
            const auto below = files.below(c.folder);
            // below() is dereferenced even for missing-folder, whose view then reads every name as
            // missing.
            EXPECT_EQ(textOf(below->read(c.name, 1000)), c.expected);
            EXPECT_EQ(textOf(files.read(std::string(c.folder) + '/' + c.name, 1000)), c.expected);
            // A limit of 3 is below the length of every expected text, so each readable file turns
            // missing once over it.
            EXPECT_EQ(textOf(below->read(c.name, 3)), "(none)") << "over the limit";
        }
        platform::SetKernelBoundaryCheckForTesting(before);
    }
    const auto entries = files.below("entries");
    // "plain bytes" is 11 bytes.
    EXPECT_EQ(entries->size("plain"), 11u);
    // Lists names as the folder holds them, links and non-regular entries included: plain, deeper,
    // to-index, to-plain, out, absolute-out, fifo and folder make 8.
    EXPECT_EQ(entries->list("", 100).size(), 8u);
    EXPECT_EQ(entries->describe(), (store / "entries").string());
}

} // namespace
