// The site index: which sites the cached-content entries name, each once, in the locale's
// case-insensitive order.

#include "analysis/CacheAnalyzer.h"
#include "analysis/SiteName.h"
#include "analysis/SiteUrls.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// Distinct names in the locale's case-insensitive order. Two names count as one when their
// collation keys are equal; of those the first met stays.
class TSiteNameSet {
public:
    void Add(std::string name) {
        if (name.empty() || !FExactNames.insert(name).second)
            return;
        auto [key, isNew] = FKeys.insert(platform::IgnoreCaseCollationKey(name));
        if (isNew)
            FSites.push_back({&*key, std::move(name)});
    }

    std::string SortedText() {
        std::stable_sort(FSites.begin(), FSites.end(),
                         [](const TSite& a, const TSite& b) { return *a.Key < *b.Key; });
        std::vector<std::string_view> names;
        names.reserve(FSites.size());
        for (const TSite& site : FSites)
            names.push_back(site.Name);
        return JoinLines(names);
    }

private:
    struct TSite {
        const std::string* Key; // into FKeys, whose nodes never move
        std::string Name;
    };
    // Byte-equal names need no collation key; most URLs repeat a site already met.
    std::unordered_set<std::string> FExactNames;
    std::unordered_set<std::string> FKeys;
    std::vector<TSite> FSites;
};

} // namespace

void TCacheAnalyzer::CollectSiteUrl(TObject* /*Sender*/, bool& Cancel) {
    KeepEntry(Cancel, [this] { FSiteUrls->Add(FCache->EntrySourceUrl()); });
}

std::string TCacheAnalyzer::GetSiteList() {
    // Filled by the URL list's reducing thread until Finish() returns; the list goes (and its
    // thread ends) before the set does, whichever way this call ends. Its cache lines are its
    // own, apart from what this thread writes on its stack meanwhile.
    alignas(64) TSiteNameSet sites;

    // The pass borrows the enumerator's handler; whatever happens, the analyzer gets it back.
    struct TBorrowedHandler {
        TCacheAnalyzer& Owner;
        ~TBorrowedHandler() {
            Owner.FSiteUrls.reset();
            Owner.FCache->SetOnEntry([&owner = Owner](TObject* Sender, bool& Cancel) {
                owner.CacheEntry(Sender, Cancel);
            });
        }
    } borrowed{*this};

    StartReading();
    FSiteUrls = std::make_unique<TSiteUrls>(
        [&sites](std::string_view url) { sites.Add(ExtractSiteName(url)); });
    FCache->SetOnEntry([this](TObject* Sender, bool& Cancel) { CollectSiteUrl(Sender, Cancel); });
    FCache->SetSearchPattern(spUrl);
    FCache->RetrieveEntries(0);
    NoteHowThePassEnded();
    FSiteUrls->Finish();
    return sites.SortedText();
}

std::string TCacheAnalyzer::AnalyzeWithSiteList() {
    alignas(64) TSiteNameSet sites; // as in GetSiteList
    struct TForgetSiteUrls {
        TCacheAnalyzer& Owner;
        ~TForgetSiteUrls() { Owner.FSiteUrls.reset(); }
    } forget{*this};
    FSiteUrls = std::make_unique<TSiteUrls>(
        [&sites](std::string_view url) { sites.Add(ExtractSiteName(url)); });
    ReadSnapshot();
    FSiteUrls->Finish();
    return sites.SortedText();
}
