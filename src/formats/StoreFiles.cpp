#include "formats/StoreFiles.h"

#include <algorithm>

namespace formats {

namespace {

// The folder of another store, by putting the folder's name before every name.
class FolderOfStore final : public StoreFiles {
public:
    FolderOfStore(const StoreFiles& outer, std::string_view folder)
        : outer_(outer), prefix_(std::string(folder) + '/') {}

    SharedContents read(std::string_view name, std::uint64_t maxBytes) const override {
        return outer_.read(prefix_ + std::string(name), maxBytes);
    }
    std::optional<std::uint64_t> size(std::string_view name) const override {
        return outer_.size(prefix_ + std::string(name));
    }
    std::vector<std::string> list(std::string_view folder, std::size_t maxNames) const override {
        if (folder.empty())
            return outer_.list(std::string_view(prefix_).substr(0, prefix_.size() - 1), maxNames);
        return outer_.list(prefix_ + std::string(folder), maxNames);
    }
    std::string describe() const override {
        return outer_.describe() + '/' + prefix_.substr(0, prefix_.size() - 1);
    }

private:
    const StoreFiles& outer_;
    const std::string prefix_;
};

} // namespace

std::unique_ptr<const StoreFiles> StoreFiles::below(std::string_view folder) const {
    return std::make_unique<FolderOfStore>(*this, folder);
}

SharedContents MemoryStoreFiles::read(std::string_view name, std::uint64_t maxBytes) const {
    auto found = files_.find(name);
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
    const std::string prefix = folder.empty() ? std::string() : std::string(folder) + '/';
    std::vector<std::string> names;
    for (const auto& [name, contents] : files_) {
        if (!std::string_view(name).starts_with(prefix))
            continue;
        std::string rest = name.substr(prefix.size());
        if (auto slash = rest.find('/'); slash != std::string::npos)
            rest.resize(slash); // a folder below
        if (rest.empty() || std::find(names.begin(), names.end(), rest) != names.end())
            continue;
        if (names.size() == maxNames)
            break;
        names.push_back(std::move(rest));
    }
    return names;
}

} // namespace formats
