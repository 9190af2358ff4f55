#pragma once
// Which line a matching entry copy gives in a per-site result, shared by the one-site queries
// and the many-sites sweep so that both always give the same lines.

#include "analysis/CacheAnalyzer.h"
#include "analysis/Categories.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace site_lines {

// A media file of this size or less holds nothing worth showing (or is missing: -1).
constexpr std::int32_t kMinMediaFileSize = 2;

// The two parts of the line entry `index` of a category list gives (the address for the
// history, the local file's folder and name otherwise). Empty when it gives none: when it is
// empty, or a media file that holds no more than a stub.
struct LineParts {
    std::string_view first;
    std::string_view second;
    bool empty() const { return first.empty() && second.empty(); }
};

inline LineParts LineOf(const TCacheAnalyzer& analyzer, TCategory category, std::size_t index,
                        ::TLineRule rule) {
    if (rule.HistoryLine)
        return {analyzer.Url(category, index), {}};
    const auto [folder, name] = analyzer.LocalFileParts(category, index);
    const LineParts parts{folder, name};
    if (parts.empty() || !rule.NeedsMediaSize)
        return parts;
    std::string file;
    file.reserve(folder.size() + name.size());
    file.append(folder).append(name);
    return GetLocalFileSize(file) > kMinMediaFileSize ? parts : LineParts{};
}

// The lines of `entries` that give one, as CR LF text, made in one block of the right size (a
// site's lines can run to many megabytes); `given` receives the entries behind the lines. Each
// entry's texts are looked up once: on a large site, the lookups are most of the work.
template <typename Entries>
std::string LinesOf(const TCacheAnalyzer& analyzer, TCategory category, ::TLineRule rule,
                    const Entries& entries, std::vector<std::size_t>& given) {
    given.clear();
    std::vector<LineParts> lines;
    lines.reserve(entries.size());
    std::size_t bytes = 0;
    for (const auto index : entries) {
        const LineParts parts = LineOf(analyzer, category, index, rule);
        if (parts.empty())
            continue;
        given.push_back(index);
        lines.push_back(parts);
        bytes += parts.first.size() + parts.second.size() + 2;
    }
    std::string text;
    text.reserve(bytes);
    for (const LineParts& parts : lines)
        AppendLine(text, {parts.first, parts.second});
    return text;
}

} // namespace site_lines
