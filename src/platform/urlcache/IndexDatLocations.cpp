/*
 * Finds every index.dat container of a profile by walking a fixed table of profile-relative
 * folders, one per layout and kind. Each path component is matched ignoring case, and a folder
 * already reached by an earlier layout is skipped. The folder's index.dat is added with its kind's
 * prefix. Each history folder also has its periodic containers listed: sub-folders whose names
 * parse as periodic history, ordered by name, with only the latest kMaxPeriodicContainers kept and
 * the rest noted as skipped. A file becomes a ContainerLocation only if its folder maps to a
 * Windows path of the profile.
 */
#include "platform/urlcache/IndexDatLocations.h"

#include "platform/AccessTimes.h"
#include "platform/AsciiCase.h"
#include "platform/urlcache/SkippedContainers.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace platform::urlcache {

namespace {

namespace fs = std::filesystem;

constexpr const char* kIndexFileName = "index.dat";

// The entry of `folder` named `name` ignoring case: the exact name first, else the first match
// in name order. A search looks for containers twice, and a cookie folder may hold a hundred
// thousand files beside its index.dat: the folder's listing is read once while it is unchanged.
std::optional<fs::path> childIgnoringCase(const fs::path& folder, std::string_view name) {
    auto found = ChildNameIgnoringCase(folder, std::string(name));
    if (!found)
        return std::nullopt;
    return folder / *found;
}

// Walks `relative` one '/'-separated component at a time, matching each to a sub-folder of the
// current folder ignoring case. If any component is not found, the result is nullopt. For example,
// "Cookies/Low" becomes base, then the folder's own spelling of "cookies", then of "low".
std::optional<fs::path> resolveFolder(const fs::path& base, std::string_view relative) {
    fs::path current = base;
    std::size_t start = 0;
    while (start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        auto next =
            ChildFolderNameIgnoringCase(current, std::string(relative.substr(start, end - start)));
        if (!next)
            return std::nullopt;
        current /= *next;
        start = end + 1;
    }
    // Confirms the result is a folder. An empty `relative` returns `base` itself, which is checked
    // only here. An error while checking counts as not a folder.
    std::error_code error;
    if (!fs::is_directory(current, error))
        return std::nullopt;
    return current;
}

// A folder, link target or other non-regular entry named index.dat yields nothing, as does an
// error while checking it.
std::optional<fs::path> indexFileIn(const fs::path& folder) {
    auto index = childIgnoringCase(folder, kIndexFileName);
    std::error_code error;
    if (!index || !fs::is_regular_file(*index, error))
        return std::nullopt;
    return index;
}

// History and periodic history share "Visited:" here. The actual prefix of a periodic container
// comes from PeriodicHistoryPrefix, not from this switch. Content and Other both give an empty
// prefix.
const char* prefixOf(ContainerKind kind) {
    switch (kind) {
    case ContainerKind::Content:
        return "";
    case ContainerKind::Cookies:
        return "Cookie:";
    case ContainerKind::History:
    case ContainerKind::PeriodicHistory:
        return "Visited:";
    case ContainerKind::Other:
        break;
    }
    return "";
}

bool isDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Accepts exactly 24 characters: the 8-character stem, in any case, followed by 16 characters that
// are all digits. Those 16 digits are returned between ":" and ": ". The digits are not checked as
// real dates.
std::optional<std::string> PeriodicHistoryPrefix(std::string_view folderName) {
    constexpr std::string_view kStem = "mshist01";
    if (folderName.size() != kStem.size() + 16 ||
        !EqualsIgnoringAsciiCase(folderName.substr(0, kStem.size()), kStem))
        return std::nullopt;
    const std::string_view dates = folderName.substr(kStem.size());
    if (!isDigits(dates))
        return std::nullopt;
    return ":" + std::string(dates) + ": ";
}

namespace {

// An unreadable folder gives an empty listing, so the loop never runs. Entries that do not parse,
// are not folders, or hold no regular index.dat are skipped.
std::vector<std::pair<std::string, fs::path>> periodicContainersIn(const fs::path& historyFolder) {
    std::vector<std::pair<std::string, fs::path>> found;
    const FolderListing entries = OpenFolderListing(historyFolder);
    while (const dirent* entry = entries ? ::readdir(entries.get()) : nullptr) {
        auto prefix = PeriodicHistoryPrefix(entry->d_name);
        const fs::path folder = historyFolder / entry->d_name;
        std::error_code kindError;
        if (!prefix || !fs::is_directory(folder, kindError))
            continue;
        if (auto index = indexFileIn(folder))
            found.emplace_back(*prefix, *index);
    }
    // Sorts by the containing folder's name. With the stem spelled alike, the digits decide the
    // order, so the latest containers come last.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.second.parent_path().filename() < b.second.parent_path().filename();
    });
    // Names hold the dates they cover: past the bound, the earliest ones are left out.
    if (found.size() > kMaxPeriodicContainers) {
        // `kept` is the first of the last kMaxPeriodicContainers entries. For example, with 70
        // found, the first 6 are noted as skipped and erased, and 64 remain.
        const auto kept = found.end() - kMaxPeriodicContainers;
        for (auto it = found.begin(); it != kept; ++it)
            NoteSkippedContainer(it->second,
                                 "is one of more than " + std::to_string(kMaxPeriodicContainers) +
                                     " periodic history containers; the " +
                                     std::to_string(kMaxPeriodicContainers) + " latest are read");
        found.erase(found.begin(), kept);
    }
    return found;
}

// A container whose folder has no Windows form for the profile is dropped without a note.
void addContainer(std::vector<ContainerLocation>& out, const ProfileRoot& profile,
                  ContainerKind kind, std::string prefix, fs::path index) {
    auto windowsFolder = WindowsPathFromHost(profile, index.parent_path());
    if (!windowsFolder)
        return;
    ContainerLocation location;
    location.kind = kind;
    location.prefix = std::move(prefix);
    location.file = std::move(index);
    location.windowsFolder = std::move(*windowsFolder);
    location.format = ContainerFormat::IndexDat;
    location.profile = profile;
    out.push_back(std::move(location));
}

// Whether a folder of that kind can hold a container the pattern selects. Periodic history
// containers live in the history folders, under prefixes that start with ':'.
bool mayHoldPrefix(ContainerKind kind, const char* pattern) {
    // Without a pattern, every kind is searched.
    if (pattern == nullptr)
        return true;
    const std::string_view wanted(pattern);
    if (prefixOf(kind) == wanted)
        return true;
    // For example, "Cookie:" matches only cookie folders, while "Visited:" or any pattern starting
    // with ':' matches history folders. The table never lists PeriodicHistory, so those containers
    // are reached only through their history folder.
    return kind == ContainerKind::History && wanted.starts_with(':');
}

} // namespace

// The order of this table is the order of the search: each kind's layouts come together, and a
// duplicate folder keeps its first place.
const std::vector<LayoutFolder>& KnownContainerFolders() {
    static const std::vector<LayoutFolder> folders = {
        {ContainerKind::Content, "AppData/Local/Microsoft/Windows/INetCache/Content.IE5"},
        {ContainerKind::Content,
         "AppData/Local/Microsoft/Windows/Temporary Internet Files/Content.IE5"},
        {ContainerKind::Content,
         "AppData/Local/Microsoft/Windows/Temporary Internet Files/Low/Content.IE5"},
        {ContainerKind::Content, "Local Settings/Temporary Internet Files/Content.IE5"},
        {ContainerKind::Cookies, "AppData/Local/Microsoft/Windows/INetCookies"},
        {ContainerKind::Cookies, "AppData/Roaming/Microsoft/Windows/Cookies"},
        {ContainerKind::Cookies, "AppData/Roaming/Microsoft/Windows/Cookies/Low"},
        {ContainerKind::Cookies, "Cookies"},
        {ContainerKind::History, "AppData/Local/Microsoft/Windows/History/History.IE5"},
        {ContainerKind::History, "AppData/Local/Microsoft/Windows/History/Low/History.IE5"},
        {ContainerKind::History, "Local Settings/History/History.IE5"},
    };
    return folders;
}

std::vector<ContainerLocation> FindIndexDatContainers(const ProfileRoot& profile,
                                                      const char* pattern) {
    std::vector<ContainerLocation> containers;
    // Folders already taken, compared by their lexically normalised paths. Normalisation resolves
    // no links, so two links to one folder count as different folders.
    std::vector<fs::path> seen;
    for (const LayoutFolder& layout : KnownContainerFolders()) {
        // A cookie folder holds a file per cookie: listing it for a content search is waste.
        if (!mayHoldPrefix(layout.kind, pattern))
            continue;
        auto folder = resolveFolder(profile.hostFolder, layout.relativeFolder);
        if (!folder)
            continue;
        auto normal = folder->lexically_normal();
        if (std::find(seen.begin(), seen.end(), normal) != seen.end())
            continue;
        seen.push_back(normal);
        // A history folder without its own index.dat still has its periodic containers looked for
        // below.
        if (auto index = indexFileIn(*folder))
            addContainer(containers, profile, layout.kind, prefixOf(layout.kind), *index);
        if (layout.kind != ContainerKind::History)
            continue;
        // The periodic containers are added right after their history folder's own container.
        for (auto& [prefix, index] : periodicContainersIn(*folder))
            addContainer(containers, profile, ContainerKind::PeriodicHistory, prefix, index);
    }
    return containers;
}

} // namespace platform::urlcache
