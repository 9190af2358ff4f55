#pragma once
// The program's command line, read before anything of the window starts: the answers that need
// no display (help, version, the list of profiles) and the profile the window is to show.

#include "profiles/Discovery.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

struct TStartOptions {
    enum class Action { RunWindow, ListProfiles, Help, Version, UsageError };
    Action action = Action::RunWindow;
    std::optional<std::string> profile;  // --profile DIR
    std::filesystem::path profileFolder; // that folder made absolute, once it was found to exist
    bool all = false;                    // --list-profiles --all
    std::string error;                   // what was wrong, for UsageError
};

TStartOptions ParseCommandLine(int argc, char** argv);

extern const char* const kZezuvurHelp;

// One line per candidate, tab-separated: kind (where found), user, folder, what it holds. Only
// those that hold a cache unless `all`. Places that gave no answer in time are named on `notes`.
void PrintProfiles(const profiles::DiscoveryResult& found, bool all, std::FILE* out,
                   std::FILE* notes);

// Everything that is answered on the terminal: help, version, the list, a bad command line, a
// --profile folder that does not exist. Nullopt when the window is to start; a --profile folder
// is then in options.profileFolder.
std::optional<int> AnswerOnTerminal(TStartOptions& options);

constexpr int kExitUsage = 2;
