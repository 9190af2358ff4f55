#include "analysis/SiteEntries.h"

#include "analysis/SiteMatcher.h"
#include "platform/AsciiCase.h"

std::shared_ptr<const TSiteEntries> TSiteEntries::Build(const TCacheAnalyzer& Analyzer,
                                                        const std::vector<std::string>& Sites,
                                                        const std::atomic<bool>* Stop) {
    auto built = std::make_shared<TSiteEntries>();
    std::vector<std::string> sites;
    sites.reserve(Sites.size());
    std::size_t siteBytes = 0;
    for (const std::string& site : Sites) {
        std::string lower = platform::AsciiLowerCase(site);
        // The empty site and a repeated one are answered by the queries' own scan.
        if (lower.empty() || !built->FSites.emplace(lower, sites.size()).second)
            continue;
        siteBytes += lower.size();
        sites.push_back(std::move(lower));
    }
    // A hostile cache can list a site per entry, or short sites that every URL holds: past
    // these the index would cost more memory than the scans it saves, and the queries scan.
    if (siteBytes > kMaxSiteBytes)
        return nullptr;
    std::size_t urls = 0;
    for (const TCategoryInfo& info : kCategories)
        urls += Analyzer.Urls(info.Category).Count();
    const std::size_t maxMatches = kMatchesPerUrl * urls + kSpareMatches;
    std::size_t matches = 0;
    const TSiteMatcher matcher(sites);
    constexpr std::size_t kStopCheckEvery = 4096;
    for (const TCategoryInfo& info : kCategories) {
        std::vector<std::vector<std::uint32_t>>& entries = built->FEntries[info.Category];
        entries.resize(sites.size());
        bool stopped = false;
        Analyzer.Urls(info.Category).ForEachLowerCased([&](std::size_t i, std::string_view url) {
            if (stopped || (i % kStopCheckEvery == 0 && Stop && Stop->load()))
                return void(stopped = true);
            const auto position = static_cast<std::uint32_t>(i);
            matcher.Scan(url, [&](std::int32_t found) {
                std::vector<std::uint32_t>& holding = entries[static_cast<std::size_t>(found)];
                if (!holding.empty() && holding.back() == position) // once per entry
                    return;
                if (++matches > maxMatches) {
                    stopped = true;
                    return;
                }
                holding.push_back(position);
            });
        });
        if (stopped)
            return nullptr;
    }
    return built;
}

const std::vector<std::uint32_t>* TSiteEntries::Holding(TCategory Category,
                                                        std::string_view LowerCaseSite) const {
    const auto site = FSites.find(std::string(LowerCaseSite));
    if (site == FSites.end())
        return nullptr;
    return &FEntries[Category][site->second];
}
