#include "platform/CachedBodies.h"

#include "platform/AsciiCase.h"
#include "platform/PathMapper.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTokenMark = "~";

struct Registry {
    std::mutex lock;
    // By folder, ASCII case folded: Windows paths compare so.
    std::map<std::string, CachedBodyResolver> folders;
    std::map<std::string, fs::path> copies; // by the path they were made for
    fs::path copiesFolder;
    bool triedFolder = false;
    std::size_t made = 0;

    ~Registry() { removeCopies(); }

    void removeCopies() {
        std::error_code ignored;
        if (!copiesFolder.empty())
            fs::remove_all(copiesFolder, ignored);
        copies.clear();
        copiesFolder.clear();
        triedFolder = false;
    }
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// A folder of our own, 0700, under `parent` (made 0700 when missing); empty when it cannot be.
fs::path makePrivateFolder(const fs::path& parent) {
    if (parent.empty())
        return {};
    std::error_code error;
    fs::create_directories(parent, error);
    struct stat info {};
    if (::lstat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return {};
    std::string pattern = (parent / "zezuvur-copies-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    ::chmod(pattern.c_str(), 0700);
    return pattern;
}

fs::path copiesFolderLocked(Registry& all) {
    if (all.triedFolder)
        return all.copiesFolder;
    all.triedFolder = true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/')
        all.copiesFolder = makePrivateFolder(runtime);
    if (all.copiesFolder.empty()) {
        const char* cache = std::getenv("XDG_CACHE_HOME");
        const fs::path base = cache != nullptr && *cache == '/' ? fs::path(cache)
                                                                 : fs::path(HomeFolder()) / ".cache";
        all.copiesFolder = makePrivateFolder(base / "zezuvur");
    }
    return all.copiesFolder;
}

std::string folded(std::string_view text) {
    return AsciiLowerCase(text);
}

// Writes `bytes` to a new file `path`, readable by the user only.
bool writeNewFile(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += static_cast<std::size_t>(wrote);
    }
    const bool whole = done == bytes.size();
    return ::close(fd) == 0 && whole;
}

} // namespace

std::string CachedBodyPath(std::string_view windowsFolder, std::string_view token,
                           std::string_view name) {
    std::string path(windowsFolder);
    path += '\\';
    path += kTokenMark;
    path += token;
    path += '\\';
    path += name;
    return path;
}

void RegisterCachedBodies(const std::string& windowsFolder, CachedBodyResolver resolver) {
    Registry& all = registry();
    std::lock_guard guard(all.lock);
    all.folders[folded(windowsFolder)] = std::move(resolver);
}

std::optional<CachedBody> FindCachedBody(std::string_view windowsPath) {
    // <folder>\~<token>\<name>: the name is the last component, the token the one before.
    const std::size_t nameStart = windowsPath.rfind('\\');
    if (nameStart == std::string_view::npos || nameStart == 0)
        return std::nullopt;
    const std::size_t tokenStart = windowsPath.rfind('\\', nameStart - 1);
    if (tokenStart == std::string_view::npos)
        return std::nullopt;
    const std::string_view token = windowsPath.substr(tokenStart + 1, nameStart - tokenStart - 1);
    if (!token.starts_with(kTokenMark))
        return std::nullopt;
    CachedBodyResolver resolver;
    {
        Registry& all = registry();
        std::lock_guard guard(all.lock);
        auto found = all.folders.find(folded(windowsPath.substr(0, tokenStart)));
        if (found == all.folders.end())
            return std::nullopt;
        resolver = found->second;
    }
    auto body = resolver(token.substr(kTokenMark.size()));
    if (body)
        body->name = std::string(windowsPath.substr(nameStart + 1));
    return body;
}

std::optional<fs::path> DecodedCopyOf(std::string_view windowsPath, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<fs::path> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    const std::optional<CachedBody> body = FindCachedBody(windowsPath);
    if (!body)
        return fail("not a cached body");
    if (body->missing || !body->decoded)
        return fail("the cached data is missing");
    Registry& all = registry();
    {
        std::lock_guard guard(all.lock);
        auto made = all.copies.find(std::string(windowsPath));
        std::error_code gone;
        if (made != all.copies.end() && fs::is_regular_file(made->second, gone))
            return made->second;
    }
    std::string why;
    const std::optional<std::string> bytes = body->decoded(kMaxDecodedBody, &why);
    if (!bytes)
        return fail(why.empty() ? "the cached data cannot be read" : why);
    std::lock_guard guard(all.lock);
    const fs::path folder = copiesFolderLocked(all);
    if (folder.empty())
        return fail("no private folder for copies");
    // A folder per copy: two entries of one name stay two files, each under its own name.
    const fs::path own = folder / std::to_string(++all.made);
    std::error_code made;
    if (!fs::create_directory(own, made) || body->name.empty() || body->name == "." ||
        body->name == ".." || body->name.find('/') != std::string::npos)
        return fail("cannot make the copy");
    ::chmod(own.c_str(), 0700);
    const fs::path copy = own / body->name;
    if (!writeNewFile(copy, *bytes))
        return fail("cannot write the copy");
    all.copies[std::string(windowsPath)] = copy;
    return copy;
}

fs::path PrivateCopiesFolder() {
    Registry& all = registry();
    std::lock_guard guard(all.lock);
    return copiesFolderLocked(all);
}

void ForgetCachedBodies() {
    Registry& all = registry();
    std::lock_guard guard(all.lock);
    all.folders.clear();
    all.removeCopies();
}

} // namespace platform
