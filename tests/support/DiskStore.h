#pragma once
// A folder on disk (a sample of real files) loaded into a store in memory, for the readers'
// tests; nullopt when the folder is absent, so the test can skip with a message.

#include "formats/StoreFiles.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zz_test {

inline std::optional<formats::MemoryStoreFiles> LoadDiskStore(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return std::nullopt;
    formats::MemoryStoreFiles store(folder.string());
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file())
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        store.add(fs::relative(it->path(), folder).generic_string(), bytes.str());
    }
    return store;
}

} // namespace zz_test
