#pragma once
// A multi-pattern matcher over bytes (a trie of the sites with fall-back links): one walk over a
// URL reports every site that occurs in it, wherever and however often. Searching the whole text
// once per site (TUrlText::ForEachHolding) is too slow for thousands of sites.

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class TSiteMatcher {
public:
    explicit TSiteMatcher(const std::vector<std::string>& sites) : FNodes(1) {
        FRootNext.fill(kNone);
        for (std::size_t i = 0; i < sites.size(); ++i)
            if (!sites[i].empty())
                Insert(sites[i], static_cast<std::int32_t>(i));
        LinkFallbacks();
        MakeTable();
    }

    // Calls found(site index) for each site in `text`, once per occurrence.
    template <typename Found> void Scan(std::string_view text, Found&& found) const {
        std::int32_t state = kRoot;
        const bool tabled = !FTable.empty();
        for (char ch : text) {
            const auto c = static_cast<std::uint8_t>(ch);
            state = tabled ? FTable[static_cast<std::size_t>(state) * FClassCount + FClassOf[c]]
                           : Step(state, c);
            for (std::int32_t node = FFirstOutput[static_cast<std::size_t>(state)]; node != kNone;
                 node = FNodes[node].Output)
                for (std::int32_t site : FNodes[node].Sites)
                    found(site);
        }
    }

private:
    static constexpr std::int32_t kRoot = 0;
    static constexpr std::int32_t kNone = -1;

    struct TNode {
        std::int32_t Fallback = kRoot;
        std::int32_t Output = kNone; // nearest node down the fall-back chain that ends sites
        std::vector<std::int32_t> Sites;
        std::vector<std::pair<std::uint8_t, std::int32_t>> Children;
    };

    static std::uint64_t EdgeKey(std::int32_t node, std::uint8_t c) {
        return (static_cast<std::uint64_t>(node) << 8) | c;
    }

    std::int32_t Child(std::int32_t node, std::uint8_t c) const {
        if (node == kRoot)
            return FRootNext[c];
        const auto edge = FEdges.find(EdgeKey(node, c));
        return edge == FEdges.end() ? kNone : edge->second;
    }

    std::int32_t Step(std::int32_t state, std::uint8_t c) const {
        for (;;) {
            const std::int32_t next = Child(state, c);
            if (next != kNone)
                return next;
            if (state == kRoot)
                return kRoot;
            state = FNodes[state].Fallback;
        }
    }

    void Insert(std::string_view site, std::int32_t index) {
        std::int32_t node = kRoot;
        for (char ch : site) {
            const auto c = static_cast<std::uint8_t>(ch);
            std::int32_t next = Child(node, c);
            if (next == kNone) {
                next = static_cast<std::int32_t>(FNodes.size());
                FNodes.emplace_back();
                FNodes[node].Children.emplace_back(c, next);
                if (node == kRoot)
                    FRootNext[c] = next;
                else
                    FEdges.emplace(EdgeKey(node, c), next);
            }
            node = next;
        }
        FNodes[node].Sites.push_back(index);
    }

    // Breadth first, so that every shorter suffix is linked before it is needed.
    void LinkFallbacks() {
        std::deque<std::int32_t> queue;
        for (const auto& [c, child] : FNodes[kRoot].Children)
            queue.push_back(child);
        while (!queue.empty()) {
            const std::int32_t node = queue.front();
            queue.pop_front();
            for (const auto& [c, child] : FNodes[node].Children) {
                const std::int32_t fallback = Step(FNodes[node].Fallback, c);
                FNodes[child].Fallback = fallback;
                FNodes[child].Output =
                    FNodes[fallback].Sites.empty() ? FNodes[fallback].Output : fallback;
                queue.push_back(child);
            }
        }
    }

    // Every state's next state for every byte, the bytes that occur in no site sharing one
    // column: one look-up per byte instead of a walk down the fall-back links with a hash look-up
    // at each step. Left out when the sites are so many that it would pass kMaxTableBytes.
    static constexpr std::size_t kMaxTableBytes = std::size_t{128} << 20;

    void MakeTable() {
        FFirstOutput.resize(FNodes.size());
        for (std::size_t node = 0; node < FNodes.size(); ++node)
            FFirstOutput[node] = FNodes[node].Sites.empty() ? FNodes[node].Output
                                                            : static_cast<std::int32_t>(node);
        FClassOf.fill(0);
        FClassCount = 1;
        for (const TNode& node : FNodes)
            for (const auto& [c, child] : node.Children)
                if (FClassOf[c] == 0)
                    FClassOf[c] = static_cast<std::uint8_t>(FClassCount++);
        if (FNodes.size() * FClassCount * sizeof(std::int32_t) > kMaxTableBytes)
            return;
        // Breadth first: a state's row is its fall-back's row (made before it, as the fall-back
        // is shallower) with its own children put in.
        FTable.resize(FNodes.size() * FClassCount);
        std::deque<std::int32_t> queue{kRoot};
        while (!queue.empty()) {
            const auto node = static_cast<std::size_t>(queue.front());
            queue.pop_front();
            std::int32_t* row = FTable.data() + node * FClassCount;
            if (node == kRoot)
                std::fill(row, row + FClassCount, kRoot);
            else
                std::copy_n(FTable.data() + static_cast<std::size_t>(FNodes[node].Fallback) *
                                                FClassCount,
                            FClassCount, row);
            for (const auto& [c, child] : FNodes[node].Children) {
                row[FClassOf[c]] = child;
                queue.push_back(child);
            }
        }
    }

    std::vector<TNode> FNodes;
    std::vector<std::int32_t> FFirstOutput; // of each state: the first node ending sites, or none
    std::array<std::uint8_t, 256> FClassOf{};
    std::size_t FClassCount = 1;
    std::vector<std::int32_t> FTable;
    std::array<std::int32_t, 256> FRootNext{};
    std::unordered_map<std::uint64_t, std::int32_t> FEdges;
};
