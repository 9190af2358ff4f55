// Per-site queries: what one site has left in each category of the snapshot.

#include "analysis/CacheAnalyzer.h"
#include "analysis/SiteEntries.h"
#include "analysis/SiteLines.h"
#include "platform/AsciiCase.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"

#include <optional>
#include <string>
#include <vector>

namespace {

// The lines of the copies whose URL holds the site, as CR LF text. The counter is 0 until the
// text is complete, so a failure part way leaves it at 0.
std::string QuerySite(const TCacheAnalyzer& analyzer, TCategory category, std::string_view Site,
                      TLineRule rule, std::int32_t& counter, std::vector<std::size_t>* entries) {
    counter = 0;
    if (entries)
        entries->clear();
    const std::string site = platform::AsciiLowerCase(Site);

    std::vector<std::size_t> given;
    std::string text;
    if (const std::vector<std::uint32_t>* known = analyzer.EntriesHolding(category, site)) {
        text = site_lines::LinesOf(analyzer, category, rule, *known, given);
    } else {
        std::vector<std::size_t> matching;
        analyzer.Urls(category).ForEachHolding(
            site, [&](std::size_t index) { matching.push_back(index); });
        text = site_lines::LinesOf(analyzer, category, rule, matching, given);
    }
    counter = static_cast<std::int32_t>(given.size());
    if (entries)
        *entries = std::move(given);
    return text;
}

} // namespace

std::int32_t GetLocalFileSize(std::string_view FileName) {
    const std::optional<std::uint64_t> size = platform::FileSizeOfWindowsPath(FileName);
    if (!size)
        return -1;
    // Only the low 32 bits count, read as signed: a file of 2 to 4 GiB comes out negative.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*size));
}

std::string TCacheAnalyzer::GetSite(TCategory Category, std::string_view Site,
                                    std::vector<std::size_t>* Entries) {
    return QuerySite(*this, Category, Site, InfoOf(Category).Rule, FSiteCounts[Category], Entries);
}

void TCacheAnalyzer::SetSiteEntries(std::shared_ptr<const TSiteEntries> Entries) {
    FSiteEntries = std::move(Entries);
}

const std::vector<std::uint32_t>*
TCacheAnalyzer::EntriesHolding(TCategory Category, std::string_view LowerCaseSite) const {
    return FSiteEntries ? FSiteEntries->Holding(Category, LowerCaseSite) : nullptr;
}
