#pragma once
// Answers of the sqlite3 command-line tool, the independent reader the tests check against, and
// the loading of a database file into a store.

#include "formats/StoreFiles.h"
#include "support/ToolRunner.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zz_test {

// The output lines of `sql` run by sqlite3 on `database` (opened immutable, so that nothing is
// written beside a sample); nullopt when sqlite3 is not installed or fails.
inline std::optional<std::vector<std::string>> SqliteCliLines(const std::filesystem::path& database,
                                                              const std::string& sql) {
    const auto program = FindOnPath("sqlite3");
    if (!program)
        return std::nullopt;
    const ToolResult result =
        RunProgram(*program, {"-readonly", "file:" + database.string() + "?immutable=1", sql});
    if (result.status != 0)
        return std::nullopt;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < result.out.size()) {
        std::size_t end = result.out.find('\n', start);
        if (end == std::string::npos)
            end = result.out.size();
        lines.push_back(result.out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A store holding the one file `database` under the name `name` (and nothing else).
inline formats::MemoryStoreFiles StoreOfFile(const std::filesystem::path& database,
                                             const std::string& name) {
    formats::MemoryStoreFiles store(database.parent_path().string());
    store.add(name, ReadFile(database));
    return store;
}

} // namespace zz_test
