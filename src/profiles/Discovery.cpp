#include "profiles/Discovery.h"

#include "platform/AsciiCase.h"
#include "platform/PathMapper.h"
#include "profiles/LauncherFiles.h"
#include "profiles/ProfileRules.h"
#include "profiles/QuickLook.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <utility>

namespace profiles {

namespace {

namespace fs = std::filesystem;
using platform::HomeFolder;
using platform::UserName;

// The probes of one discovery. Every place is probed in a detached worker that holds this state
// through a shared pointer, so a worker stuck on a dead mount outlives the discovery harmlessly;
// the discovery takes what has come in by its deadline.
class ProbeState {
public:
    using Key = std::vector<int>; // the place's position among the places, for a stable order

    ProbeState(DiscoveryRoots roots, std::shared_ptr<const FolderList> containerFolders)
        : roots_(std::move(roots)), containerFolders_(std::move(containerFolders)) {}

    const DiscoveryRoots& roots() const { return roots_; }
    const FolderList& ContainerFolders() const { return *containerFolders_; }

    void start(Key key, fs::path place) {
        std::lock_guard guard(lock_);
        pending_.emplace(std::move(key), std::move(place));
    }

    // Finds are kept as they come: a probe that hangs later on keeps what it found before.
    void deliver(const Key& key, std::vector<Found> found) {
        std::lock_guard guard(lock_);
        auto& kept = found_[key];
        std::move(found.begin(), found.end(), std::back_inserter(kept));
    }

    // A worker's thread, when fewer than the most allowed are busy.
    bool reserveWorker() {
        int busy = busyWorkers_.load();
        while (busy < kMaxBusyWorkers) {
            if (busyWorkers_.compare_exchange_weak(busy, busy + 1))
                return true;
        }
        return false;
    }
    // The places themselves always get a thread: the discovery's own thread must not wait.
    void addWorker() { busyWorkers_.fetch_add(1); }
    void releaseWorker() { busyWorkers_.fetch_sub(1); }

    void finish(const Key& key) {
        std::lock_guard guard(lock_);
        pending_.erase(key);
        changed_.notify_all();
    }

    // What came in by the deadline, in place order, and the places still busy then.
    std::pair<std::vector<Found>, std::vector<fs::path>>
    wait(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock guard(lock_);
        changed_.wait_until(guard, deadline, [this] { return pending_.empty(); });
        std::vector<Found> found;
        for (const auto& [key, some] : found_)
            found.insert(found.end(), some.begin(), some.end());
        std::vector<fs::path> unanswered;
        for (const auto& [key, place] : pending_)
            unanswered.push_back(place);
        return {std::move(found), std::move(unanswered)};
    }

private:
    const DiscoveryRoots roots_;
    const std::shared_ptr<const FolderList> containerFolders_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<Key, fs::path> pending_;
    std::map<Key, std::vector<Found>> found_;
    static constexpr int kMaxBusyWorkers = 64;
    std::atomic<int> busyWorkers_{0};
};

// One place's probe: what it finds, and further places it hands to workers of their own.
class Probe {
public:
    Probe(std::shared_ptr<ProbeState> state, ProbeState::Key key)
        : state_(std::move(state)), key_(std::move(key)) {}

    const DiscoveryRoots& roots() const { return state_->roots(); }
    const FolderList& ContainerFolders() const { return state_->ContainerFolders(); }

    // The own finds sort before the children's: key + {0} precedes key + {1}.
    void add(std::vector<Found> found) {
        if (found.empty())
            return;
        ProbeState::Key own = key_;
        own.push_back(0);
        state_->deliver(own, std::move(found));
    }
    void add(std::optional<Found> found) {
        if (found)
            add(std::vector<Found>{std::move(*found)});
    }

    using Work = std::function<void(Probe&)>;

    // Probes `place` in a worker of its own; its finds come after this probe's own. With many
    // workers busy already (a folder of thousands of prefixes), it is probed here instead.
    void spawn(fs::path place, Work work) {
        ProbeState::Key key = key_;
        key.push_back(++children_);
        state_->start(key, place);
        if (state_->reserveWorker()) {
            try {
                startWorker(state_, key, place, work);
                return;
            } catch (const std::system_error&) {
                state_->releaseWorker();
            }
        }
        run(state_, key, place, work);
    }

    static void Launch(const std::shared_ptr<ProbeState>& state, ProbeState::Key key,
                       fs::path place, Work work) {
        state->start(key, place);
        state->addWorker();
        try {
            startWorker(state, key, place, std::move(work));
        } catch (const std::system_error&) {
            state->releaseWorker();
            state->finish(key); // no thread to be had: the place is left out
        }
    }

private:
    static void run(const std::shared_ptr<ProbeState>& state, const ProbeState::Key& key,
                    const fs::path& place, const Work& work) {
        Probe probe(state, key);
        if (state->roots().probeStarted)
            state->roots().probeStarted(place);
        try {
            work(probe);
        } catch (...) {
            // A place that cannot be looked at (out of memory, a name the library refuses)
            // contributes what it found so far.
        }
        state->finish(key);
    }

    static void startWorker(const std::shared_ptr<ProbeState>& state, const ProbeState::Key& key,
                            const fs::path& place, Work work) {
        std::thread([state, key, place, work = std::move(work)] {
            run(state, key, place, work);
            state->releaseWorker();
        }).detach();
    }

    std::shared_ptr<ProbeState> state_;
    ProbeState::Key key_;
    int children_ = 0;
};

std::string prefixOrigin(std::string_view source, const fs::path& prefix) {
    return std::string(source) + ": " + prefix.filename().string();
}

// Every prefix in `folder` (wineprefixes, PlayOnLinux, Bottles), each named after its folder and
// probed on its own: a prefix on a dead mount does not hide its neighbours.
void probePrefixFolder(Probe& probe, const fs::path& folder, std::string_view source) {
    for (const fs::path& prefix : Subfolders(folder)) {
        probe.spawn(prefix, [prefix, origin = prefixOrigin(source, prefix)](Probe& inner) {
            inner.add(WinePrefixUsers(prefix, origin, inner.ContainerFolders()));
        });
    }
}

void probeSteamLibrary(Probe& probe, const fs::path& library) {
    auto compatdata = FolderAt(library, "steamapps/compatdata");
    if (!compatdata)
        return;
    for (const fs::path& game : Subfolders(*compatdata)) {
        if (auto prefix = ChildNamed(game, "pfx"))
            probe.add(WinePrefixUsers(*prefix, "Steam Proton " + game.filename().string(),
                                      probe.ContainerFolders()));
    }
}

// A library listed twice, or the installation's own folder listed as a library, is probed again;
// the duplicates are dropped with the others at the end.
void probeSteam(Probe& probe, const fs::path& steam) {
    probeSteamLibrary(probe, steam);
    for (const fs::path& library : SteamLibraries(steam)) {
        probe.spawn(library, [library](Probe& inner) { probeSteamLibrary(inner, library); });
    }
}

void probeLutris(Probe& probe, const fs::path& games) {
    for (const fs::path& game : FilesEndingIn(games, ".yml")) {
        auto prefix = LutrisPrefix(game);
        if (!prefix)
            continue;
        const std::string origin = "Lutris " + game.stem().string();
        probe.spawn(*prefix, [prefix = *prefix, origin](Probe& inner) {
            inner.add(WinePrefixUsers(prefix, origin, inner.ContainerFolders()));
        });
    }
}

void probeVolume(Probe& probe, const fs::path& volume) {
    probe.add(
        VolumeUsers(volume, "volume " + volume.filename().string(), probe.ContainerFolders()));
}

// A mount root may itself be a volume (a disk mounted on /mnt), or hold volumes, each probed on
// its own so that one dead mount does not hide the others.
void probeMountRoot(Probe& probe, const fs::path& root) {
    probeVolume(probe, root);
    for (const fs::path& volume : Subfolders(root))
        probe.spawn(volume, [volume](Probe& inner) { probeVolume(inner, volume); });
}

fs::path dataHomeOf(const DiscoveryRoots& roots) {
    return roots.dataHome.empty() ? roots.home / ".local/share" : fs::path(roots.dataHome);
}

fs::path configHomeOf(const DiscoveryRoots& roots) {
    return roots.configHome.empty() ? roots.home / ".config" : fs::path(roots.configHome);
}

struct Place {
    fs::path path;
    Probe::Work work;
};

// Every place, in the order their profiles are listed when their caches are equally old.
std::vector<Place> placesOf(const DiscoveryRoots& roots) {
    std::vector<Place> places;
    const auto add = [&](fs::path path, Probe::Work work) {
        places.push_back({std::move(path), std::move(work)});
    };
    if (!roots.profileVariable.empty()) {
        std::error_code error;
        const fs::path folder = fs::absolute(roots.profileVariable, error);
        add(folder, [folder](Probe& probe) {
            probe.add(ProfileAt(folder, ProfileKind::Folder, "ZEZUVUR_PROFILE",
                                probe.ContainerFolders(), true));
        });
    }
    // The user's own home: the browsers of this computer. Other users' homes are not looked at.
    if (!roots.home.empty()) {
        const fs::path home = roots.home;
        add(home, [home, user = roots.user](Probe& probe) {
            // Listed only with a browser in it: every user has a home.
            auto found =
                ProfileAt(home, ProfileKind::ThisComputer, "~", probe.ContainerFolders(), true);
            if (!found || !found->profile.cache.holdsCache())
                return;
            if (!user.empty())
                found->profile.user = user; // the login, not the home folder's name
            probe.add(std::move(found));
        });
    }
    const auto addPrefix = [&](const fs::path& prefix, std::string origin) {
        add(prefix, [prefix, origin](Probe& probe) {
            probe.add(WinePrefixUsers(prefix, origin, probe.ContainerFolders()));
        });
    };
    if (!roots.winePrefix.empty())
        addPrefix(roots.winePrefix, "WINEPREFIX");
    addPrefix(roots.home / ".wine", "~/.wine");

    const fs::path data = dataHomeOf(roots);
    const auto addPrefixFolder = [&](const fs::path& folder, std::string source) {
        add(folder, [folder, source](Probe& probe) { probePrefixFolder(probe, folder, source); });
    };
    addPrefixFolder(data / "wineprefixes", "wineprefixes");
    addPrefixFolder(roots.home / ".PlayOnLinux/wineprefix", "PlayOnLinux");
    addPrefixFolder(data / "bottles/bottles", "Bottles");
    addPrefixFolder(roots.home / ".var/app/com.usebottles.bottles/data/bottles/bottles",
                    "Bottles (Flatpak)");

    for (const fs::path& steam :
         {roots.home / ".steam/steam", roots.home / ".steam/root", data / "Steam",
          roots.home / ".var/app/com.valvesoftware.Steam/.local/share/Steam",
          roots.home / ".var/app/com.valvesoftware.Steam/data/Steam"})
        add(steam, [steam](Probe& probe) { probeSteam(probe, steam); });

    for (const fs::path& games : {configHomeOf(roots) / "lutris/games", data / "lutris/games"})
        add(games, [games](Probe& probe) { probeLutris(probe, games); });

    const fs::path own = ProfilesFolder(roots);
    add(own, [own](Probe& probe) {
        for (const fs::path& folder : Subfolders(own))
            probe.add(ProfileAt(folder, ProfileKind::Folder, "profiles folder",
                                probe.ContainerFolders(), false));
    });

    for (const fs::path& root : roots.mountRoots)
        add(root, [root](Probe& probe) { probeMountRoot(probe, root); });
    return places;
}

// One candidate per folder (the same prefix is reached through WINEPREFIX and ~/.wine, a
// volume through /media and /media/$USER), at its first place; then the newest cache first.
std::vector<Profile> ordered(std::vector<Found> found) {
    std::vector<Profile> candidates;
    std::set<FileId> seen;
    for (Found& one : found) {
        if (seen.insert(one.id).second)
            candidates.push_back(std::move(one.profile));
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Profile& a, const Profile& b) {
        if (a.cache.holdsCache() != b.cache.holdsCache())
            return a.cache.holdsCache();
        return a.cache.newestChange > b.cache.newestChange;
    });
    return candidates;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace

DiscoveryRoots RootsFromEnvironment() {
    DiscoveryRoots roots;
    roots.home = HomeFolder();
    roots.user = UserName();
    roots.profileVariable = environment("ZEZUVUR_PROFILE");
    roots.winePrefix = environment("WINEPREFIX");
    roots.dataHome = environment("XDG_DATA_HOME");
    roots.configHome = environment("XDG_CONFIG_HOME");
    if (!roots.user.empty()) {
        roots.mountRoots.push_back(fs::path("/media") / roots.user);
        roots.mountRoots.push_back(fs::path("/run/media") / roots.user);
    }
    roots.mountRoots.push_back("/media");
    roots.mountRoots.push_back("/mnt");
    return roots;
}

fs::path ProfilesFolder(const DiscoveryRoots& roots) {
    return dataHomeOf(roots) / "zezuvur/profiles";
}

DiscoveryResult DiscoverProfiles(const DiscoveryRoots& roots) {
    const auto deadline = std::chrono::steady_clock::now() + roots.timeLimit;
    auto state = std::make_shared<ProbeState>(roots, ContainerFolders());
    int index = 0;
    for (Place& place : placesOf(roots))
        Probe::Launch(state, {++index}, std::move(place.path), std::move(place.work));
    auto [found, unanswered] = state->wait(deadline);
    return {ordered(std::move(found)), std::move(unanswered)};
}

std::vector<Profile> ProfilesInFolder(const fs::path& folder) {
    const auto folders = ContainerFolders();
    std::vector<Found> found;
    if (IsWinePrefix(folder))
        found = WinePrefixUsers(folder, "chosen Wine prefix", *folders);
    if (found.empty())
        found = VolumeUsers(folder, "chosen volume", *folders);
    if (found.empty()) {
        if (auto profile = ProfileAt(folder, ProfileKind::Folder, "chosen folder", *folders, true))
            found.push_back(std::move(*profile));
    }
    return ordered(std::move(found));
}

} // namespace profiles
