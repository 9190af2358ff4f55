#pragma once
// Runs a program in a process of its own and measures what it took: its peak resident memory
// (the kernel's accounting of that process alone) and its wall-clock time. Output is discarded.

#include "support/ScopedEnv.h"
#include "support/ToolRunner.h"

#include <cstdint>
#include <filesystem>
#include <list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zz_test {

struct ChildUsage {
    int status = -1;             // the exit status; -1 when it did not exit normally
    std::uint64_t peakBytes = 0; // the most memory it held at once
    double seconds = 0;
};

// Through zz-measure, a small process between this one and the program: see MeasureChild.cpp.
// `environment` holds (name, value) pairs set for the program.
inline ChildUsage RunMeasured(const std::filesystem::path& program,
                              const std::vector<std::string>& arguments,
                              const std::vector<std::pair<std::string, std::string>>& environment) {
    std::list<ScopedEnv> settings;
    for (const auto& [name, value] : environment)
        settings.emplace_back(name, value);
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const ToolResult result = RunTool("zz-measure", all);
    ChildUsage usage;
    long peakKiB = 0;
    std::istringstream(result.out) >> usage.status >> peakKiB >> usage.seconds;
    usage.peakBytes = static_cast<std::uint64_t>(peakKiB) * 1024;
    return usage;
}

// The sanitizers' shadow memory and checks multiply what a program takes: bounds set for the
// program itself are scaled by these under them.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::uint64_t kSanitizerMemoryFactor = 4;
inline constexpr double kSanitizerTimeFactor = 6;
#else
inline constexpr std::uint64_t kSanitizerMemoryFactor = 1;
inline constexpr double kSanitizerTimeFactor = 1;
#endif

} // namespace zz_test
