#include "analysis/ManySites.h"
#include "platform/AsciiCase.h"

#include "analysis/SiteLines.h"
#include "analysis/SiteMatcher.h"
#include "platform/CodePage.h"

#include <cstdint>
#include <string_view>

namespace {

// One category of the snapshot as a sweep sees it.
struct TSweptCategory {
    TCategory Category;
    const TCacheAnalyzer::TEntryList& List;
    const TUrlText& Urls; // in the list's order
    TLineRule Rule;
};

// The matching copies of a run of sites, site by site and category by category, in list order.
// A hostile cache can make short sites match nearly every copy, so what it holds is kept under a
// budget: when the matches pass it, the sites at the end of the run are dropped (down to the
// first site, which is always kept) and left for a later run.
class TBatch {
public:
    TBatch(const std::vector<std::string>& sites, std::size_t first, std::size_t budget)
        : FFirst(first), FEnd(sites.size()), FBudget(budget),
          FMatcher(std::vector<std::string>(sites.begin() + static_cast<std::ptrdiff_t>(first),
                                            sites.end())),
          FMatches(kCategoryCount * (sites.size() - first)), FCounts(sites.size() - first) {}

    // Finds the run's sites in every copy of each category; gives where the run ends.
    std::size_t Sweep(const std::vector<TSweptCategory>& categories) {
        for (std::size_t category = 0; category < categories.size(); ++category)
            SweepCategory(category, categories[category].Urls);
        return FEnd;
    }

    std::vector<std::uint32_t>& Matches(std::size_t category, std::size_t site) {
        return FMatches[Slot(category, site - FFirst)];
    }

private:
    std::size_t Slot(std::size_t category, std::size_t offset) const {
        return offset * kCategoryCount + category;
    }

    void SweepCategory(std::size_t category, const TUrlText& urls) {
        urls.ForEachLowerCased([&](std::size_t i, std::string_view url) {
            const auto position = static_cast<std::uint32_t>(i);
            FMatcher.Scan(url, [&](std::int32_t found) {
                const auto offset = static_cast<std::size_t>(found);
                if (FFirst + offset >= FEnd)
                    return;
                std::vector<std::uint32_t>& matches = FMatches[Slot(category, offset)];
                if (!matches.empty() && matches.back() == position) // once per copy
                    return;
                matches.push_back(position);
                ++FCounts[offset];
                if (++FStored > FBudget)
                    Shrink();
            });
        });
    }

    // Keeps the longest run of sites holding at most half the budget so far, so that the run
    // does not shrink again at the very next match.
    void Shrink() {
        std::size_t kept = 1;
        std::size_t stored = FCounts[0];
        while (FFirst + kept < FEnd && stored + FCounts[kept] <= FBudget / 2)
            stored += FCounts[kept++];
        for (std::size_t offset = kept; FFirst + offset < FEnd; ++offset) {
            for (std::size_t category = 0; category < kCategoryCount; ++category)
                std::vector<std::uint32_t>().swap(FMatches[Slot(category, offset)]);
            FCounts[offset] = 0;
        }
        FEnd = FFirst + kept;
        FStored = stored;
        // One site alone holds no more than its own query would; let it through.
        if (kept == 1)
            FBudget = static_cast<std::size_t>(-1);
    }

    std::size_t FFirst;
    std::size_t FEnd;
    std::size_t FBudget;
    std::size_t FStored = 0;
    TSiteMatcher FMatcher;
    std::vector<std::vector<std::uint32_t>> FMatches; // site by site, six categories each
    std::vector<std::size_t> FCounts;                 // matches held per site
};

// The lines that one site's query gives, from the copies already found to match it (or from
// every copy for the empty site).
std::string LinesFor(const TCacheAnalyzer& analyzer, const TSweptCategory& category,
                     const std::string& site, const std::vector<std::uint32_t>& matches,
                     std::int32_t& count) {
    std::vector<std::size_t> given;
    std::string text;
    if (site.empty()) {
        std::vector<std::size_t> every(category.List.size());
        for (std::size_t index = 0; index < every.size(); ++index)
            every[index] = index;
        text = site_lines::LinesOf(analyzer, category.Category, category.Rule, every, given);
    } else {
        text = site_lines::LinesOf(analyzer, category.Category, category.Rule, matches, given);
    }
    count = static_cast<std::int32_t>(given.size());
    return text;
}

} // namespace

std::size_t QueryManySites(TCacheAnalyzer& Analyzer, const std::vector<std::string>& Sites,
                           const TOnSiteTraces& OnSite, std::size_t MatchBudget) {
    std::vector<std::string> sites;
    sites.reserve(Sites.size());
    for (const std::string& site : Sites)
        sites.push_back(platform::AsciiLowerCase(site));

    std::vector<TSweptCategory> categories;
    for (TCategory category : kFillOrder)
        categories.push_back(
            {category, Analyzer.List(category), Analyzer.Urls(category), InfoOf(category).Rule});
    std::size_t sweeps = 0;
    for (std::size_t first = 0; first < sites.size();) {
        TBatch batch(sites, first, MatchBudget);
        const std::size_t end = batch.Sweep(categories);
        ++sweeps;
        for (std::size_t site = first; site < end; ++site) {
            TSiteTraces traces;
            for (std::size_t category = 0; category < categories.size(); ++category) {
                const TSweptCategory& c = categories[category];
                std::int32_t& counter = Analyzer.SiteCount(c.Category);
                counter = 0;
                std::vector<std::uint32_t>& matches = batch.Matches(category, site);
                traces.Texts[c.Category] = LinesFor(Analyzer, c, sites[site], matches, counter);
                // Done with; a long report need not hold them all to the end of the run.
                std::vector<std::uint32_t>().swap(matches);
            }
            OnSite(site, traces);
        }
        first = end;
    }
    return sweeps;
}
