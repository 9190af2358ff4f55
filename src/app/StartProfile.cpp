/*
 * Picks the profile folder the window is to show and then installs it for the process: the choice
 * is made first and applied afterwards.
 */
#include "app/StartProfile.h"

#include "platform/PathMapper.h"

StartChoice SelectStartProfile(const profiles::DiscoveryRoots& roots, const ProfileQuestion& ask) {
    // A non-empty variable wins without any discovery and without a question.
    if (!roots.profileVariable.empty())
        return {false, std::filesystem::path(roots.profileVariable)};
    std::vector<profiles::Profile> holding;
    for (profiles::Profile& candidate : profiles::DiscoverProfiles(roots).candidates) {
        if (candidate.cache.holdsCache())
            holding.push_back(std::move(candidate));
    }
    if (holding.empty())
        return {};
    // A single holding candidate is taken as discovery ordered it; only two or more reach the
    // question.
    std::optional<std::filesystem::path> chosen = holding.front().folder;
    if (holding.size() > 1)
        chosen = ask(std::move(holding));
    if (!chosen)
        return {true, std::nullopt};
    return {false, std::move(chosen)};
}

void UseStartProfile(const StartChoice& choice) {
    platform::SetCurrentProfile(choice.folder ? platform::ProfileRootOf(*choice.folder)
                                              : platform::ProfileFromEnvironment());
}
