#pragma once
// Queries about one file named by a Windows-form path, answered through the path mapper.
// Never blocks on a dialog; a file that cannot be found is reported as such.

#include "WinTypes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace platform {

// The size of the file (or folder entry) that the Windows-form path names, or nullopt when
// there is none or it lies outside the profile once symbolic links are resolved.
std::optional<std::uint64_t> FileSizeOfWindowsPath(std::string_view windowsPath);

// Sizes known beforehand, for a thread that must never wait on a profile's file system (the
// window's): while one is in force on a thread, FileSizeOfWindowsPath there answers from it
// alone, and a path it does not hold answers nullopt and is noted as asked for, so that a worker
// can find its size and the question be asked again with the answer in.
struct TKnownFileSizes {
    std::map<std::string, std::optional<std::uint64_t>, std::less<>> Sizes;
    std::set<std::string, std::less<>> Unknown; // asked for and not held
};

// Puts `known` in force on this thread for the life of the object (null: none), restoring what
// was in force before.
class TAnswerSizesFrom {
public:
    explicit TAnswerSizesFrom(TKnownFileSizes* known);
    ~TAnswerSizesFrom();
    TAnswerSizesFrom(const TAnswerSizesFrom&) = delete;
    TAnswerSizesFrom& operator=(const TAnswerSizesFrom&) = delete;

private:
    TKnownFileSizes* previous_;
};

} // namespace platform
