#pragma once
// Which line a matching entry copy gives in a per-site result, shared by the one-site queries
// and the many-sites sweep so that both always give the same lines.

#include "analysis/CacheAnalyzer.h"
#include "analysis/Categories.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace site_lines {

// A media file of this size or less holds nothing worth showing (or is missing: -1).
constexpr std::int32_t kMinMediaFileSize = 2;

// Appends the line of entry `index` of a category list to `text` (the address for the history,
// the local file otherwise) and gives true; gives false, appending nothing, when the entry gives
// no line: an empty one, or a media file that holds no more than a stub.
inline bool AppendLineOf(const TCacheAnalyzer& analyzer, TCategory category, std::size_t index,
                         ::TLineRule rule, std::string& text) {
    if (rule.HistoryLine) {
        const std::string_view url = analyzer.Url(category, index);
        if (url.empty())
            return false;
        AppendLine(text, {url});
        return true;
    }
    const auto [folder, name] = analyzer.LocalFileParts(category, index);
    if (folder.empty() && name.empty())
        return false;
    if (rule.NeedsMediaSize &&
        GetLocalFileSize(analyzer.LocalFile(category, index)) <= kMinMediaFileSize)
        return false;
    AppendLine(text, {folder, name});
    return true;
}

} // namespace site_lines
