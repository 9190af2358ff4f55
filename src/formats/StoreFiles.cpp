/*
 * FolderOfStore forwards each call to the outer store with its folder and '/' put before the name,
 * and MemoryStoreFiles answers from its map of names to shared contents, taking a folder's members
 * from the names that begin with that folder.
 */
#include "formats/StoreFiles.h"

#include <algorithm>

namespace formats {

FolderOfStore::FolderOfStore(const StoreFiles& outer, std::string_view folder)
    : outer_(outer), prefix_(std::string(folder) + '/') {}

SharedContents FolderOfStore::read(std::string_view name, std::uint64_t maxBytes) const {
    return outer_.read(outerName(name), maxBytes);
}

std::optional<std::uint64_t> FolderOfStore::size(std::string_view name) const {
    return outer_.size(outerName(name));
}

std::vector<std::string> FolderOfStore::list(std::string_view folder, std::size_t maxNames) const {
    if (folder.empty())
        return outer_.list(std::string_view(prefix_).substr(0, prefix_.size() - 1), maxNames);
    return outer_.list(outerName(folder), maxNames);
}

std::string FolderOfStore::describe() const {
    return outer_.describe() + '/' + prefix_.substr(0, prefix_.size() - 1);
}

std::unique_ptr<const StoreFiles> StoreFiles::below(std::string_view folder) const {
    return std::make_unique<FolderOfStore>(*this, folder);
}

SharedContents MemoryStoreFiles::read(std::string_view name, std::uint64_t maxBytes) const {
    auto found = files_.find(name);
    // A file over maxBytes reads as missing; the same contents object is handed to every reader.
    if (found == files_.end() || found->second->bytes().size() > maxBytes)
        return nullptr;
    return found->second;
}

std::optional<std::uint64_t> MemoryStoreFiles::size(std::string_view name) const {
    auto found = files_.find(name);
    if (found == files_.end())
        return std::nullopt;
    return found->second->bytes().size();
}

std::vector<std::string> MemoryStoreFiles::list(std::string_view folder,
                                                std::size_t maxNames) const {
    // The '/' keeps folder "a" from matching a file "ab/x".
    const std::string prefix = folder.empty() ? std::string() : std::string(folder) + '/';
    std::vector<std::string> names;
    for (const auto& [name, contents] : files_) {
        if (!std::string_view(name).starts_with(prefix))
            continue;
        std::string rest = name.substr(prefix.size());
        // With folder "a", "a/b/c" gives "b" and "a/d" gives "d"; several files under "a/b" give
        // "b" only once.
        if (auto slash = rest.find('/'); slash != std::string::npos)
            rest.resize(slash); // a folder below
        if (rest.empty() || std::find(names.begin(), names.end(), rest) != names.end())
            continue;
        // Checked only for a name not yet listed, so maxNames counts distinct names, and 0 gives
        // none.
        if (names.size() == maxNames)
            break;
        names.push_back(std::move(rest));
    }
    return names;
}

} // namespace formats
