#pragma once
// Which entries of each category hold each listed site, found in one sweep over the snapshot
// (TSiteMatcher). With it a per-site query costs what it shows instead of a scan of every URL;
// it is made once, after the snapshot, away from the window's thread.

#include "analysis/CacheAnalyzer.h"
#include "analysis/Categories.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TSiteEntries {
public:
    // Sweeps the analyzer's lists for `Sites` (any case; lower-cased A to Z as the queries do).
    // The lists must not change meanwhile. Null when `Stop` became true on the way, or past the
    // limits below.
    static std::shared_ptr<const TSiteEntries> Build(const TCacheAnalyzer& Analyzer,
                                                     const std::vector<std::string>& Sites,
                                                     const std::atomic<bool>* Stop = nullptr);

    // The indexes, in list order, of the entries of `Category` whose URL holds `LowerCaseSite`;
    // null for a site that was not listed.
    const std::vector<std::uint32_t>* Holding(TCategory Category,
                                              std::string_view LowerCaseSite) const;

    // Limits past which Build gives up (null) and the queries keep scanning: the sites' bytes,
    // which the matcher holds several times over, and the matches, per URL swept.
    static constexpr std::size_t kMaxSiteBytes = std::size_t{1} << 20;
    static constexpr std::size_t kMatchesPerUrl = 8;
    static constexpr std::size_t kSpareMatches = std::size_t{1} << 20;

private:
    std::unordered_map<std::string, std::uint32_t> FSites; // lower-cased site -> its number
    TPerCategory<std::vector<std::vector<std::uint32_t>>> FEntries; // by site number
};
