/*
 * Reads what game launchers write about their Wine prefixes: each file is fetched whole with
 * ReadSmallFile, cut into lines by linesOf, and each line is either split into quoted tokens
 * (Steam's key-value files) or trimmed and matched on a "prefix:" key (Lutris game files). Only
 * absolute paths are returned; a missing or unreadable file gives nothing.
 */
#include "profiles/LauncherFiles.h"

#include "platform/AsciiCase.h"
#include "profiles/QuickLook.h"

#include <string>
#include <string_view>

namespace profiles {

namespace {

namespace fs = std::filesystem;
using platform::EqualsIgnoringAsciiCase;

// The lines are views into `text`, which must outlive them; a trailing newline adds no empty last
// line ("a\nb\n" gives "a" and "b"), and a "\r" before it is kept for trimmed to strip.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The quoted tokens of one line of a Steam key-value file, with \\ and \" undone.
std::vector<std::string> quotedTokens(std::string_view line) {
    std::vector<std::string> tokens;
    std::size_t at = 0;
    // Each pass takes one token from its opening quote to the next unescaped quote.
    while ((at = line.find('"', at)) != std::string_view::npos) {
        std::string token;
        std::size_t i = at + 1;
        for (; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size())
                ++i;
            token += line[i];
        }
        // A quote left open at the end of the line drops that token and every one after it.
        if (i >= line.size())
            break;
        tokens.push_back(std::move(token));
        at = i + 1;
    }
    return tokens;
}

} // namespace

std::vector<fs::path> SteamLibraries(const fs::path& steam) {
    std::vector<fs::path> libraries;
    // Both files are read and their paths appended in this order, so a library listed in both
    // comes twice.
    for (const char* relative : {"steamapps/libraryfolders.vdf", "config/libraryfolders.vdf"}) {
        const std::string text = ReadSmallFile(steam / relative);
        for (std::string_view line : linesOf(text)) {
            auto tokens = quotedTokens(line);
            // Only a line of exactly two tokens whose key is "path" in any case counts, and only
            // when the path is absolute: "path" "/mnt/games/Steam" gives /mnt/games/Steam.
            if (tokens.size() == 2 && EqualsIgnoringAsciiCase(tokens[0], "path") &&
                fs::path(tokens[1]).is_absolute())
                libraries.emplace_back(tokens[1]);
        }
    }
    return libraries;
}

std::optional<fs::path> LutrisPrefix(const fs::path& gameFile) {
    const std::string text = ReadSmallFile(gameFile);
    for (std::string_view line : linesOf(text)) {
        const std::string_view item = trimmed(line);
        if (!item.starts_with("prefix:"))
            continue;
        // 7 is the length of "prefix:"; one pair of matching quotes around the value is removed,
        // so prefix: '/home/bob/x' gives /home/bob/x.
        std::string_view value = trimmed(item.substr(7));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // An empty or relative value is passed over and the search goes on, so the first absolute
        // prefix in the file wins.
        if (!value.empty() && value.front() == '/')
            return fs::path(std::string(value));
    }
    return std::nullopt;
}

} // namespace profiles
