// WebCache databases built to cost minutes and gigabytes stay within four times their file and
// 64 MiB, and within 5 seconds, in every tool and in the window: each runs as a process of its
// own, measured by the kernel's accounting of that process.

#include "support/ChildUsage.h"
#include "support/CraftedWebCache.h"
#include "support/TempFolder.h"
#include "support/ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A case pairs a label for SCOPED_TRACE with a generator that returns the whole database file as
// bytes.
struct Crafted {
    const char* name;
    std::function<std::string()> make;
};

TEST(CraftedDatabases, StayWithinTheirBoundsInEveryToolAndTheWindow) {
    const Crafted cases[] = {
        {"long-value keys of 8 KiB", [] { return zz_crafted::LongValueKeys(); }},
        {"4096 tables naming one tree", [] { return zz_crafted::SharedTree(); }},
        {"rows sharing one expanding record", [] { return zz_crafted::ExpandingRows(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh scratch folder laid out as a profile, with the crafted file at
        // the WebCache path and an empty config folder.
        const zz_test::TempFolder scratch("zz-crafted");
        const fs::path profile = scratch.path() / "al";
        const fs::path folder = profile / "AppData/Local/Microsoft/Windows/WebCache";
        fs::create_directories(folder);
        fs::create_directories(scratch.path() / "config");
        const fs::path file = folder / "WebCacheV01.dat";
        const std::string bytes = c.make();
        std::ofstream(file, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The bound is computed per file. For a 1 MiB file, 4 MiB + 64 MiB = 68 MiB, then
        // multiplied by kSanitizerMemoryFactor; the time bound is scaled the same way.
        const std::uint64_t memoryBound =
            (4 * bytes.size() + (std::uint64_t{64} << 20)) * zz_test::kSanitizerMemoryFactor;
        const double secondsBound = 5 * zz_test::kSanitizerTimeFactor;
        // Every tool is sent to the crafted profile. The offscreen platform lets the window probe
        // run without a display, and config and home both point into the scratch folder.
        const std::vector<std::pair<std::string, std::string>> environment{
            {"ZEZUVUR_PROFILE", profile.string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_CONFIG_HOME", (scratch.path() / "config").string()},
            {"HOME", scratch.path().string()}};
        const struct {
            std::string program;
            std::vector<std::string> arguments;
        } runs[] = {
            {"zezuvur-ese-dump", {file.string()}},
            {"zezuvur-dump", {"--profile", profile.string()}},
            {"zezuvur-report", {"--profile", profile.string()}},
            {"zz-window-probe", {}},
        };
        for (const auto& run : runs) {
            SCOPED_TRACE(run.program);
            // RunMeasured reports the child's exit status, its peak memory and its elapsed
            // seconds, each for that child process alone.
            const auto usage =
                zz_test::RunMeasured(zz_test::ToolPath(run.program), run.arguments, environment);
            // Status 0 is required as well, so a tool that stays within the bounds by failing
            // still fails the test.
            EXPECT_EQ(usage.status, 0);
            EXPECT_LE(usage.peakBytes, memoryBound) << bytes.size() << "-byte file";
            EXPECT_LE(usage.seconds, secondsBound);
        }
    }
}

} // namespace
