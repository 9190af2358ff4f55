#pragma once
// A folder of a profile as a store of files for the format readers: the folder is opened once
// inside the profile boundary, and every file below it through the read-only file service
// without leaving the folder, so a link that leads out of it, a FIFO or a device reads as a
// missing file, and nothing in the folder changes.

#include "formats/StoreFiles.h"
#include "platform/PathMapper.h"
#include "platform/ProfileBoundary.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::urlcache {

class ProfileStoreFiles final : public formats::StoreFiles {
public:
    ProfileStoreFiles(ProfileRoot profile, std::filesystem::path folder);

    formats::SharedContents read(std::string_view name, std::uint64_t maxBytes) const override;
    std::optional<std::uint64_t> size(std::string_view name) const override;
    std::vector<std::string> list(std::string_view folder, std::size_t maxNames) const override;
    std::string describe() const override { return folder_.string(); }
    std::unique_ptr<const formats::StoreFiles> below(std::string_view folder) const override;

    const std::filesystem::path& folder() const { return folder_; }

private:
    // The host path of a name of the store: nullopt for an absolute name, an empty or "."
    // or ".." component, or a NUL, so that no name leads out of the store's folder.
    std::optional<std::filesystem::path> pathOf(std::string_view name) const;

    ProfileRoot profile_;
    std::filesystem::path folder_;
    // The store's folder, opened once inside the profile: every name is opened below it.
    UniqueFd folderFd_;
};

} // namespace platform::urlcache
