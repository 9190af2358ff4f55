/*
 * Checks the settings unit's start and shutdown against a settings file in a temporary config
 * folder. Each test hooks the registry store's write observer, which records every value the store
 * writes, by name and value in order. These records are compared with the two default lists.
 * InitOptionsUnit seeds missing values and creates the global Options; DoneOptionsUnit saves them
 * and leaves Options null. Tests cover a first run, stored values taken or cut down, a load that
 * stops at a value that is no number, window pane sizes, and settings files the store must neither
 * read nor write.
 */
#include "settings/OptionsUnit.h"

#include "platform/desktop/RegistryStore.h"
#include "support/TempConfigFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing::ElementsAreArray;
using Write = std::pair<std::string, win::DWORD>;
using Writes = std::vector<Write>;

// Values seeded at start are written in this order, each only when it is missing from the file.
const Writes DefaultsInLoadOrder = {
    {"HistoryRemoveSecLevel", 2},  {"SecLevel", 2},    {"IEDetectPeriod", 5},
    {"AutoCleanOnProgStartUp", 0}, {"RemoveAll", 0},   {"IEAutoDetection", 0},
    {"ShowConfirms", 1},           {"AutoStart", 1},   {"ClearOnStartUp", 0},
    {"RemoveHistory", 1},          {"UnloadShell", 0},
};
// The order of the writes at exit: the same eleven names, some in other places.
const Writes DefaultsInSaveOrder = {
    {"HistoryRemoveSecLevel", 2}, {"SecLevel", 2},     {"IEDetectPeriod", 5},
    {"IEAutoDetection", 0},       {"ShowConfirms", 1}, {"AutoStart", 1},
    {"ClearOnStartUp", 0},        {"RemoveAll", 0},    {"AutoCleanOnProgStartUp", 0},
    {"RemoveHistory", 1},         {"UnloadShell", 0},
};

// Keeps the order of `writes`, not of `names`. Only(DefaultsInLoadOrder, {"IEDetectPeriod",
// "AutoCleanOnProgStartUp"}) gives those two in load order, third then fourth.
Writes Only(const Writes& writes, const std::vector<std::string>& names) {
    Writes kept;
    for (const auto& write : writes) {
        if (std::find(names.begin(), names.end(), write.first) != names.end())
            kept.push_back(write);
    }
    return kept;
}

class OptionsUnitTest : public testing::Test {
protected:
    void SetUp() override {
        // Every write the store makes lands in `writes`, from start through shutdown.
        desktop::SetRegistryWriteObserver(
            [this](std::string_view name, win::DWORD value) { writes.emplace_back(name, value); });
    }
    void TearDown() override {
        desktop::SetRegistryWriteObserver(nullptr);
        // Options is null after Shutdown, so this deletes only a record a test left running.
        delete Options;
        Options = nullptr;
    }

    // Runs the program's shutdown of the settings unit; returns what it put on stderr.
    std::string Shutdown() {
        // Captures stderr only across DoneOptionsUnit, so text printed at start is not counted.
        testing::internal::CaptureStderr();
        DoneOptionsUnit();
        return testing::internal::GetCapturedStderr();
    }

    TempConfigFolder config;
    // Writes seen since SetUp or the last clear().
    Writes writes;
};

TEST_F(OptionsUnitTest, FirstRunSeedsEveryDefaultAtStartAndWritesThemAgainAtExit) {
    InitOptionsUnit();
    ASSERT_NE(Options, nullptr);
    // Nothing is stored yet, so all eleven defaults are seeded at start.
    EXPECT_THAT(writes, ElementsAreArray(DefaultsInLoadOrder));
    writes.clear();

    // An empty stderr means the save went through.
    EXPECT_EQ(Shutdown(), "");
    EXPECT_EQ(Options, nullptr);
    // At exit every value is written again, in save order, though none changed.
    EXPECT_THAT(writes, ElementsAreArray(DefaultsInSaveOrder));
    // The file holds the eleven values and nothing more.
    EXPECT_EQ(config.StoredValues().size(), 11u);
    EXPECT_EQ(config.StoredValues()["ShowConfirms"], "1");
}

TEST_F(OptionsUnitTest, StoredValuesAreReadWithoutWritingAndNormalisedAtExit) {
    // Values out of range, a negative one, a non-boolean one, and one the unit does not own.
    config.WriteSettings("[General]\n"
                         "HistoryRemoveSecLevel=4294967295\nSecLevel=300\nIEDetectPeriod=-7\n"
                         "AutoStart=5\nShowConfirms=0\nIEAutoDetection=1\nClearOnStartUp=1\n"
                         "RemoveAll=1\nAutoCleanOnProgStartUp=1\nRemoveHistory=0\nUnloadShell=1\n"
                         "Unrelated=keep me\n");
    const std::string before = config.SettingsBytes();
    const auto modifiedBefore = std::filesystem::last_write_time(config.settingsFile());

    InitOptionsUnit();
    // Every value is present, so start writes nothing and the file keeps both its bytes and its
    // time.
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(config.SettingsBytes(), before);
    EXPECT_EQ(std::filesystem::last_write_time(config.settingsFile()), modifiedBefore);
    // Cut to the low byte: 4294967295 keeps 255, and 300 becomes 300 - 256 = 44.
    EXPECT_EQ(Options->HistoryRemoveSecLevel, 255);
    EXPECT_EQ(Options->SecLevel, 44);
    // A negative period is kept as it is.
    EXPECT_EQ(Options->IEDetectPeriod, -7);
    // Any non-zero number reads as true, here 5.
    EXPECT_TRUE(Options->AutoStart);
    EXPECT_FALSE(Options->ShowConfirms);

    EXPECT_EQ(Shutdown(), "");
    // At exit all eleven are written in their cut or normalised form, so 5 is saved as 1.
    EXPECT_EQ(writes.size(), 11u);
    const auto stored = config.StoredValues();
    EXPECT_EQ(stored.at("AutoStart"), "1");
    EXPECT_EQ(stored.at("SecLevel"), "44");
    EXPECT_EQ(stored.at("HistoryRemoveSecLevel"), "255");
    EXPECT_EQ(stored.at("IEDetectPeriod"), "4294967289"); // -7 as a 32-bit value
    EXPECT_EQ(stored.at("UnloadShell"), "1");
    // A value the unit does not own survives the rewrite.
    EXPECT_EQ(stored.at("Unrelated"), "keep me");
}

TEST_F(OptionsUnitTest, StartSeedsExactlyTheMissingValuesAndKeepsForeignOnes) {
    // Three owned values, one foreign value in the same section, and another section.
    config.WriteSettings("[General]\nSecLevel=7\nRemoveAll=1\nUnloadShell=1\nOther=abc\n"
                         "[Elsewhere]\nx=1\n");
    const std::vector<std::string> missing = {
        "HistoryRemoveSecLevel", "IEDetectPeriod", "AutoCleanOnProgStartUp", "IEAutoDetection",
        "ShowConfirms",          "AutoStart",      "ClearOnStartUp",         "RemoveHistory"};

    InitOptionsUnit();
    // Only the eight missing values are seeded, still in load order.
    EXPECT_THAT(writes, ElementsAreArray(Only(DefaultsInLoadOrder, missing)));
    EXPECT_EQ(Options->SecLevel, 7);

    Shutdown();
    const std::string bytes = config.SettingsBytes();
    // The eleven owned values plus Other make twelve. The other section's x is not among them, yet
    // it stays in the file.
    EXPECT_EQ(config.StoredValues().size(), 12u);
    EXPECT_EQ(config.StoredValues()["SecLevel"], "7");
    EXPECT_EQ(config.StoredValues()["Other"], "abc");
    EXPECT_NE(bytes.find("[Elsewhere]\nx=1"), std::string::npos) << bytes;
}

TEST_F(OptionsUnitTest, ValueThatIsNoNumberEndsTheLoadAndItAndLaterValuesSurviveTheSave) {
    // Load order: HistoryRemoveSecLevel, SecLevel, IEDetectPeriod, AutoCleanOnProgStartUp,
    // RemoveAll, IEAutoDetection, ShowConfirms (not a number), AutoStart, ClearOnStartUp,
    // RemoveHistory, UnloadShell.
    config.WriteSettings("[General]\nHistoryRemoveSecLevel=9\nSecLevel=8\nRemoveAll=1\n"
                         "IEAutoDetection=1\nShowConfirms=yes\nAutoStart=0\nRemoveHistory=0\n"
                         "UnloadShell=7\n");

    InitOptionsUnit();
    // The two missing values before the stop are seeded. Those after it are not, though
    // ClearOnStartUp is missing too.
    EXPECT_THAT(writes, ElementsAreArray(Only(DefaultsInLoadOrder,
                                              {"IEDetectPeriod", "AutoCleanOnProgStartUp"})));
    // Values read before the stop are applied.
    EXPECT_EQ(Options->HistoryRemoveSecLevel, 9);
    EXPECT_TRUE(Options->IEAutoDetection);
    EXPECT_TRUE(Options->AutoStart) << "stored as 0, but after the value that ended the load";
    writes.clear();

    EXPECT_EQ(Shutdown(), "");
    // Only values the load reached are written at exit, in save order. ShowConfirms and every
    // value after it in load order are left out, so the stored yes, 0, 0 and 7 stay and
    // ClearOnStartUp is never written.
    EXPECT_THAT(writes, ElementsAreArray(Writes{{"HistoryRemoveSecLevel", 9},
                                                {"SecLevel", 8},
                                                {"IEDetectPeriod", 5},
                                                {"IEAutoDetection", 1},
                                                {"RemoveAll", 1},
                                                {"AutoCleanOnProgStartUp", 0}}));
    const auto stored = config.StoredValues();
    EXPECT_EQ(stored.at("ShowConfirms"), "yes");
    EXPECT_EQ(stored.at("AutoStart"), "0");
    EXPECT_EQ(stored.at("RemoveHistory"), "0");
    EXPECT_EQ(stored.at("UnloadShell"), "7");
    EXPECT_EQ(stored.count("ClearOnStartUp"), 0u);
}

// The window's splitters are written after the other values, only when it measured them, and
// come back at the next start.
TEST_F(OptionsUnitTest, PaneSizesFromTheWindowAreWrittenAtExitAndReadAtTheNextStart) {
    InitOptionsUnit();
    // No pane sizes are known until the window sets them.
    EXPECT_FALSE(Options->SitesPanes);
    EXPECT_FALSE(Options->PreviewPanes);
    writes.clear();
    Options->SitesPanes = TPaneSizes{200, 335};
    Options->PreviewPanes = TPaneSizes{0, 340}; // a pane no window has: not written

    EXPECT_EQ(Shutdown(), "");
    Writes expected = DefaultsInSaveOrder;
    // The two widths come after all eleven defaults.
    expected.insert(expected.end(), {{"SitesPaneWidth", 200}, {"TracesPaneWidth", 335}});
    EXPECT_THAT(writes, ElementsAreArray(expected));
    // Eleven values plus the two widths.
    EXPECT_EQ(config.StoredValues().size(), 13u);

    writes.clear();
    InitOptionsUnit();
    // Both widths are read back, and nothing is seeded.
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(Options->SitesPanes, (TPaneSizes{200, 335}));
    // The pair with a zero height was never written, so none is read.
    EXPECT_FALSE(Options->PreviewPanes);
}

// One case: the lines put between SecLevel and RemoveAll in the file, and the pane sizes the load
// must take from them, empty when none is taken.
struct StoredPanes {
    const char* name;
    std::string lines;
    std::optional<TPaneSizes> sites;
    std::optional<TPaneSizes> preview;
};

// gtest prints a case by its name, which also names the test.
void PrintTo(const StoredPanes& panes, std::ostream* out) {
    *out << panes.name;
}

class StoredPanesTest : public OptionsUnitTest, public testing::WithParamInterface<StoredPanes> {};

// Sizes no window could have had are not applied, cost no other value, and stay in the file as
// they were when the window gives none in their place.
TEST_P(StoredPanesTest, OnlyPlausiblePairsAreTakenAndTheRestIsLeftAlone) {
    const StoredPanes& stored = GetParam();
    config.WriteSettings("[General]\nSecLevel=3\n" + stored.lines + "RemoveAll=1\n");
    const auto before = config.StoredValues();

    InitOptionsUnit();
    EXPECT_EQ(Options->SecLevel, 3);
    EXPECT_TRUE(Options->RemoveAll);
    EXPECT_EQ(Options->SitesPanes, stored.sites);
    EXPECT_EQ(Options->PreviewPanes, stored.preview);
    EXPECT_EQ(Shutdown(), "");

    // The window set no sizes, so every pane line is left as it was read: kept with its value, or
    // still absent.
    const auto after = config.StoredValues();
    for (const char* name :
         {"SitesPaneWidth", "TracesPaneWidth", "ListPaneHeight", "PreviewPaneHeight"}) {
        EXPECT_EQ(after.count(name), before.count(name)) << name;
        if (before.count(name)) {
            EXPECT_EQ(after.at(name), before.at(name)) << name;
        }
    }
}

// Taken: both members of a pair, each from 1 to 32767. Rejected: a negative, zero, 32768 or more,
// a lone member, or text. Each rejection costs only its own pair. The last case shows panes are
// still taken after a value that ended the load.
INSTANTIATE_TEST_SUITE_P(
    Values, StoredPanesTest,
    testing::Values(
        StoredPanes{"Plausible",
                    "SitesPaneWidth=185\nTracesPaneWidth=335\nListPaneHeight=1\n"
                    "PreviewPaneHeight=32767\n",
                    TPaneSizes{185, 335}, TPaneSizes{1, 32767}},
        StoredPanes{"Negative", "SitesPaneWidth=-185\nTracesPaneWidth=335\n", {}, {}},
        StoredPanes{"Zero", "ListPaneHeight=0\nPreviewPaneHeight=172\n", {}, {}},
        StoredPanes{"Huge",
                    "SitesPaneWidth=185\nTracesPaneWidth=32768\nListPaneHeight=4294967295\n"
                    "PreviewPaneHeight=172\n",
                    {},
                    {}},
        StoredPanes{"OnlyOneOfAPair", "SitesPaneWidth=185\nPreviewPaneHeight=172\n", {}, {}},
        StoredPanes{"NoNumber",
                    "SitesPaneWidth=wide\nTracesPaneWidth=335\nListPaneHeight=172\n"
                    "PreviewPaneHeight=4294967296\n",
                    {},
                    {}},
        StoredPanes{"AfterADesignValueThatEndedTheLoad",
                    "ShowConfirms=yes\nSitesPaneWidth=90\nTracesPaneWidth=430\n",
                    TPaneSizes{90, 430},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OptionsUnitTest, UnwritableFolderCostsOneLineOnStderrAndNothingElse) {
    // A file where a folder should be stops every user, root included.
    std::ofstream(config.root() / "plain-file") << "x";
    config.UseConfigFolder(config.root() / "plain-file" / "config");

    InitOptionsUnit();
    ASSERT_NE(Options, nullptr);
    // Start still gives a record of defaults.
    EXPECT_EQ(Options->SecLevel, 2);
    const std::string error = Shutdown();
    // One line, naming the first value in save order.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_NE(error.find("HistoryRemoveSecLevel"), std::string::npos) << error;
    EXPECT_EQ(Options, nullptr);
}

// How the settings path is spoiled: a file with given bytes, a folder, or a fifo.
enum class BadKind { File, Folder, Fifo };

struct BadFile {
    const char* name;
    BadKind kind;
    std::string bytes; // of a file
    // All permissions are removed after the path is made.
    bool unreadable;
};

void PrintTo(const BadFile& bad, std::ostream* out) {
    *out << bad.name;
}

// A well-formed record padded past the 64 KiB that a settings file may take.
std::string OversizedRecord() {
    // The first record is well-formed; only the size is wrong.
    std::string bytes = "[General]\nSecLevel=3\n";
    // Grows one line at a time until it passes 65536 bytes.
    while (bytes.size() <= 64 * 1024)
        bytes += "Padding" + std::to_string(bytes.size()) + "=0\n";
    return bytes;
}

class UntouchableSettingsFileTest : public OptionsUnitTest,
                                    public testing::WithParamInterface<BadFile> {};

TEST_P(UntouchableSettingsFileTest, IsNeitherReadNorWrittenAndTheProgramGoesOn) {
    const BadFile& bad = GetParam();
    switch (bad.kind) {
    case BadKind::File:
        config.WriteSettings(bad.bytes);
        break;
    case BadKind::Folder:
        std::filesystem::create_directories(config.settingsFile());
        break;
    case BadKind::Fifo:
        // Nothing ever writes into it: a reader that opens it blocking waits for ever.
        std::filesystem::create_directories(config.settingsFile().parent_path());
        ASSERT_EQ(mkfifo(config.settingsFile().c_str(), 0600), 0);
        break;
    }
    if (bad.unreadable) {
        std::filesystem::permissions(config.settingsFile(), std::filesystem::perms::none);
        if (access(config.settingsFile().c_str(), R_OK) == 0)
            GTEST_SKIP() << "permissions do not bind this user";
    }

    InitOptionsUnit();
    // The record falls back to defaults, as if there were no file.
    EXPECT_EQ(Options->SecLevel, 2);
    EXPECT_TRUE(Options->AutoStart);
    Shutdown();
    // Once more with a record that wants to write everything: the store has seen the file
    // before and must still refuse it.
    EXPECT_THROW(TOptions().SaveOptions(), ERegistryError);

    // No write reached the store, neither at start nor at either save.
    EXPECT_TRUE(writes.empty());
    switch (bad.kind) {
    case BadKind::File:
        // Read permission is added back only to compare the bytes, which must be unchanged.
        std::filesystem::permissions(config.settingsFile(), std::filesystem::perms::owner_read,
                                     std::filesystem::perm_options::add);
        EXPECT_EQ(config.SettingsBytes(), bad.bytes);
        break;
    case BadKind::Folder:
        EXPECT_TRUE(std::filesystem::is_directory(config.settingsFile()));
        break;
    case BadKind::Fifo:
        EXPECT_TRUE(std::filesystem::is_fifo(config.settingsFile()));
        break;
    }
    EXPECT_FALSE(std::filesystem::exists(config.settingsFile().string() + ".lock"));
}

// An unclosed section, stray bytes, the wrong kind of file, a file too large, and one that cannot
// be read.
INSTANTIATE_TEST_SUITE_P(
    Files, UntouchableSettingsFileTest,
    testing::Values(BadFile{"UnclosedSection", BadKind::File, "[General\nSecLevel=3\n", false},
                    BadFile{"ControlBytes", BadKind::File, "[General]\nSecLevel=3\n\x01\x02\xff\n",
                            false},
                    BadFile{"FolderInItsPlace", BadKind::Folder, "", false},
                    BadFile{"FifoInItsPlace", BadKind::Fifo, "", false},
                    BadFile{"Over64KiB", BadKind::File, OversizedRecord(), false},
                    BadFile{"NoReadPermission", BadKind::File, "[General]\nSecLevel=3\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole record goes to disk in one rewrite of the file, at start (the seeded values) and at
// exit, and the lock taken for the rewrite is gone afterwards.
TEST_F(OptionsUnitTest, EachSaveRewritesTheFileOnceAndLeavesNoLockFile) {
    const std::filesystem::path folder = config.settingsFile().parent_path();
    std::filesystem::create_directories(folder);
    // Non-blocking, so the read loop below ends once the queued events are drained instead of
    // waiting.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // A rewrite shows either as a create or as a rename onto the name.
    ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO | IN_CREATE), 0);
    const auto rewritesOfTheFile = [&] {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        // Reads until none are left; read returns -1 once the queue is empty.
        for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // A new file under that name: created, or written beside it and renamed over it.
                if (event->len > 0 && std::string(event->name) == "Duruvera.conf")
                    ++count;
                // Each record is the fixed header plus a name padded to `len` bytes.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    };

    InitOptionsUnit();
    // Seeding eleven values costs one rewrite, not eleven.
    EXPECT_EQ(rewritesOfTheFile(), 1);
    EXPECT_EQ(writes.size(), 11u);
    Shutdown();
    // The eleven writes at exit make one more rewrite: 22 writes, two rewrites.
    EXPECT_EQ(rewritesOfTheFile(), 1);
    EXPECT_EQ(writes.size(), 22u);
    EXPECT_EQ(config.StoredValues().size(), 11u);
    close(watch);
    // Only the settings file is in the folder, with no temporary or lock file left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename(), "Duruvera.conf");
}

} // namespace
