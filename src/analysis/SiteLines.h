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

// Whether entry `index` of a category list gives a line (the address for the history, the local
// file otherwise): not when it is empty, nor for a media file that holds no more than a stub.
// `length` receives the line's length.
inline bool GivesLine(const TCacheAnalyzer& analyzer, TCategory category, std::size_t index,
                      ::TLineRule rule, std::size_t& length) {
    if (rule.HistoryLine) {
        length = analyzer.Url(category, index).size();
        return length != 0;
    }
    const auto [folder, name] = analyzer.LocalFileParts(category, index);
    length = folder.size() + name.size();
    if (length == 0)
        return false;
    return !rule.NeedsMediaSize ||
           GetLocalFileSize(analyzer.LocalFile(category, index)) > kMinMediaFileSize;
}

inline void AppendLineOf(const TCacheAnalyzer& analyzer, TCategory category, std::size_t index,
                         ::TLineRule rule, std::string& text) {
    if (rule.HistoryLine) {
        AppendLine(text, {analyzer.Url(category, index)});
        return;
    }
    const auto [folder, name] = analyzer.LocalFileParts(category, index);
    AppendLine(text, {folder, name});
}

// The lines of `entries` that give one, as CR LF text, made in one block of the right size (a
// site's lines can run to many megabytes); `given` receives the entries behind the lines.
template <typename Entries>
std::string LinesOf(const TCacheAnalyzer& analyzer, TCategory category, ::TLineRule rule,
                    const Entries& entries, std::vector<std::size_t>& given) {
    given.clear();
    std::size_t bytes = 0;
    for (const auto index : entries) {
        std::size_t length = 0;
        if (GivesLine(analyzer, category, index, rule, length)) {
            given.push_back(index);
            bytes += length + 2;
        }
    }
    std::string text;
    text.reserve(bytes);
    for (const std::size_t index : given)
        AppendLineOf(analyzer, category, index, rule, text);
    return text;
}

} // namespace site_lines
